#pragma once
// Small helpers shared by the players controller's source files: localised texts with
// their "%@" filled in order, the log tag, and the queued play after a seek. Not part of the
// public interface.

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "playback/QVPlayer.h"
#include "playback/QVPlayerInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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

// Plays `player` on a later turn of the main queue (the engine may still be inside its own
// report), unless a failure was told to the person since `info`'s count read
// `failuresBefore`: that failure stands, and the film does not start again behind its
// alert. `after` runs once it has played. `what` names the step in the log.
inline void playLaterUnlessFailedSince(const std::shared_ptr<QVPlayer>& player, const std::shared_ptr<QVPlayerInfo>& info,
                                       int failuresBefore, const QString& what,
                                       std::function<void(QVPlayer&)> after = {}) {
    std::weak_ptr<QVPlayer> weakPlayer = player;
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    platform::DispatchQueue::main()->async([weakPlayer, weakInfo, failuresBefore, what, after = std::move(after)] {
        const auto player = weakPlayer.lock();
        const auto info = weakInfo.lock();
        if (!player)
            return;
        if (info && info->toldFailures != failuresBefore) {
            QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("no PLAY %1: the engine failed since"), what);
            return;
        }
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("PLAY %1"), what);
        player->play();
        if (after)
            after(*player);
    });
}

} // namespace QVPlayersControllerSupport
