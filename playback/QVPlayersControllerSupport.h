#pragma once
// Small helpers shared by the players controller's source files: localised texts with
// their "%@" filled in order, and the log tag. Not part of the public interface.

#include "platform/foundation/Bundle.h"

#include <QString>
#include <QStringList>

namespace QVPlayersControllerSupport {

inline constexpr char16_t LogTag[] = u"playerscontroller";

inline QString localized(const QString& english) {
    return platform::Bundle::main().localizedString(english);
}

// The localised `format` with each "%@" replaced, in order, by the next argument.
inline QString format(const QString& english, const QStringList& arguments) {
    const QString text = localized(english);
    QString out;
    qsizetype from = 0;
    qsizetype next = 0;
    for (;;) {
        const qsizetype at = text.indexOf(QStringLiteral("%@"), from);
        if (at < 0 || next >= arguments.size())
            break;
        out += text.mid(from, at - from) + arguments.at(next++);
        from = at + 2;
    }
    return out + text.mid(from);
}

} // namespace QVPlayersControllerSupport
