#pragma once
// The localised texts of the catalogue classes, with their "%@" and "%02d"
// placeholders filled in. The English text is the localisation key. Safe on any thread.

#include "platform/foundation/Bundle.h"

#include <QString>

namespace QVLocalizedText {

inline QString localized(const QString& english) {
    return platform::Bundle::main().localizedString(english);
}

// The localised `format` with its "%@" replaced by `text`.
inline QString withObject(const QString& format, const QString& text) {
    return localized(format).replace(QStringLiteral("%@"), text);
}

// The localised `format` with its "%02d" replaced by `number`, at least two digits.
inline QString withTwoDigits(const QString& format, qint64 number) {
    return localized(format).replace(QStringLiteral("%02d"),
                                     QStringLiteral("%1").arg(number, 2, 10, QChar(u'0')));
}

} // namespace QVLocalizedText
