// Times and durations, the window's time texts, the estimate of where the content ends
// and the saved play position.

#include "playback/QVPlayersController.h"

#include "playback/QVMedia.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"

#include "catalogue/QVDatabase.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "subtitles/QVCaption.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include <cmath>
#include <mutex>

using namespace QVPlayersControllerSupport;

namespace {

// Engines and devices may report 0, negative, NaN or infinite values.
double finiteOrZero(double value) {
    // Negative values pass through unchanged, so code using these fields tests for > 0 rather than
    // for != 0.
    return std::isfinite(value) ? value : 0;
}

} // namespace

// A report from a player without a record is dropped, as it is for times below.
void QVPlayersController::playerDidUpdateDuration(const PlayerPtr& player, double duration) {
    if (const auto info = infoWithPlayer(player))
        updateDurationWithInfo(info, duration);
}

void QVPlayersController::playerDidUpdateTime(const PlayerPtr& player, double time) {
    if (const auto info = infoWithPlayer(player))
        updateCurrentTimeWithInfo(info, time);
}

void QVPlayersController::updateDurationWithInfo(const InfoPtr& info, double duration) {
    // From here on a duration of 0 means unknown, and later divisions are guarded by duration > 0.
    info->duration = finiteOrZero(duration);
    updateDisplayedTimeWithInfo(info);
}

void QVPlayersController::updateCurrentTimeWithInfo(const InfoPtr& info, double currentTime) {
    info->currentTime = finiteOrZero(currentTime);
    info->engineReportedTime(info->currentTime);
    // An estimate of 0 means not known yet and keeps this branch off. The flag is set even when
    // the queue is empty, so later time reports don't come back here while it stays set.
    if (info->estimatedEndTime > 0 && info->currentTime >= info->estimatedEndTime && !info->nextItem()
        && !info->hasShownNextItem) {
        info->hasShownNextItem = true;
        if (!info->queue.isEmpty())
            info->setNextItem(info->queue.first());
    }
    updateDisplayedTimeWithInfo(info);
    // Runs on each time report, after the new time is stored, because the saving code reads it
    // from the record.
    savePositionIfNeededWithInfo(info, QVPositionSaveTriggerUpdate);
}

void QVPlayersController::updateDisplayedTimeWithInfo(const InfoPtr& info) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    // Time 0 shows no left text at all rather than "00:00".
    player->setLeftTimeText(info->currentTime != 0 ? std::optional<QString>(stringWithTimeInterval(info->currentTime))
                                                   : std::nullopt);
    // -1 stands for no known progress and stays when the duration is unknown.
    double progress = -1;
    if (info->duration > 0) {
        // The remaining time is deliberately negative, which gives the text its minus sign: at 60
        // of 100 seconds the value is -40, shown as "-00:40".
        player->setRightTimeText(stringWithTimeInterval(info->displayTotalTime ? info->duration
                                                                                : info->currentTime - info->duration));
        progress = info->currentTime / info->duration;
    } else {
        player->setRightTimeText(std::nullopt);
    }
    // During a slider drag the texts still follow the engine but the slider doesn't, otherwise it
    // would be pulled from under the hand moving it.
    if (!info->seeking)
        player->setTimeProgressValue(progress);
}

QString QVPlayersController::stringWithTimeInterval(double seconds) {
    // Rounding comes before the sign is taken, so -0.4 becomes 0 and shows "00:00" without a
    // minus.
    const qint64 n = std::isfinite(seconds) ? qint64(std::round(seconds)) : 0;
    const char* sign = n < 0 ? "-" : "";
    const qint64 a = n < 0 ? -n : n;
    // Exactly one hour still uses the short form: 3600 gives "60:00" and 3601 gives "1:00:01".
    if (a <= 3600)
        return QString::asprintf("%s%02lld:%02lld", sign, a / 60, a % 60);
    return QString::asprintf("%s%01lld:%02lld:%02lld", sign, a / 3600, (a / 60) % 60, a % 60);
}

// A positive caption end wins. Otherwise a fixed share of the duration is taken, smaller for long
// media: 7200 seconds gives 6624, and 1800 gives 1773.
double QVPlayersController::estimatedEndWithDuration(double duration, double lastCaptionEnd) {
    double e = lastCaptionEnd;
    if (!(e > 0))
        e = duration * (duration > 3600 ? 0.92 : 0.985);
    return std::max(e, 0.0);
}

namespace {

// The end of the last caption with text that ends within the duration; -1 when none.
double lastCaptionEnd(const QVCaptionList& decoded, double duration) {
    // Unwanted captions go first, since one placed after the real dialogue would push the estimate
    // too late.
    const QVCaptionList captions = QVSubtitlesParser::captionsByRemovingUndesirableCaptions(decoded);
    // Walks back in list order and stops at the first match, so the list is expected in time
    // order. Captions ending past the duration, as with subtitles made for a longer cut, are
    // skipped rather than clamped.
    for (auto it = captions.crbegin(); it != captions.crend(); ++it) {
        const QString text = it->text() ? it->text()->string().trimmed() : QString();
        if (it->end() <= duration && !text.isEmpty())
            return it->end();
    }
    return -1;
}

} // namespace

// Decoding runs on the background queue, which holds the record; the estimate is
// stored back on the main queue.
void QVPlayersController::calculateEstimatedEndWithInfo(const InfoPtr& info) {
    const double duration = info->duration;
    // Without a duration there is nothing to estimate from. Storing 0 turns off both the next item
    // offer and the played mark, which require a positive threshold.
    if (!(std::isfinite(duration) && duration > 0)) {
        info->estimatedEndTime = 0;
        return;
    }
    QVMedia::SubtitlesList files;
    if (info->media) {
        for (const auto& subtitles : info->media->subtitles()) {
            if (subtitles->areValid() && !subtitles->areEmbedded())
                files << subtitles;
        }
    }
    // Copied now so that the background task doesn't need the controller.
    const auto wait = m_c.intervals.estimatedEndWait;
    // The task holds the record until it hands it back to the main queue with the
    // estimate, so that the record is never released on the background thread.
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([info, files, duration, wait]() mutable {
        // These are shared because the wait below can time out while decoders are still running.
        // Their late callbacks then still find a live group, lock and list.
        auto group = std::make_shared<platform::DispatchGroup>();
        auto lock = std::make_shared<std::mutex>();
        auto ends = std::make_shared<QList<double>>();
        auto parser = std::make_shared<QVSubtitlesParser>();
        for (const auto& subtitles : files) {
            // Entered before decoding starts, so the wait can't finish ahead of a decoder already
            // asked for.
            group->enter();
            parser->decodeSubtitlesInBackground(subtitles, [parser, group, lock, ends, duration](const std::optional<QVCaptionList>& captions,
                                                                                      const std::optional<platform::Error>& error) {
                if (!error && captions && !captions->isEmpty()) {
                    const double end = lastCaptionEnd(*captions, duration);
                    std::lock_guard guard(*lock);
                    // This may be -1 for a file without usable captions, which the maximum below
                    // ignores.
                    ends->append(end);
                }
                // Reached on failure too, otherwise one bad file would hold the task for the full
                // wait.
                group->leave();
            });
        }
        (void)group->wait(wait);
        // The latest end among the files wins: 5400 and -1 give 5400. If no file answered in time,
        // -1 remains and the estimate falls back to a share of the duration.
        double e = -1;
        {
            std::lock_guard guard(*lock);
            for (double end : *ends)
                e = std::max(e, end);
        }
        const double estimate = estimatedEndWithDuration(duration, e);
        // The move needs the enclosing lambda to be mutable. With a const capture it would copy,
        // leaving a reference on the background thread.
        platform::DispatchQueue::main()->async([info = std::move(info), estimate, duration] {
            info->estimatedEndTime = estimate;
            QVDebugLog(QString::fromUtf16(LogTag),
                       QStringLiteral("media estimated end at %1 - %2% (duration is %3, remaining time is %4)"),
                       stringWithTimeInterval(estimate), QString::asprintf("%.02f", estimate / duration * 100),
                       stringWithTimeInterval(duration), stringWithTimeInterval(duration - estimate));
        });
    });
}

void QVPlayersController::savePositionIfNeededWithInfo(const InfoPtr& info, QVPositionSaveTrigger trigger) {
    if (!info->savesPosition)
        return;
    const double time = info->currentTime;
    const double duration = info->duration;
    // Stays 0 when the time or the duration is unusable, which blocks saving below.
    const double f = time > 0 && duration > 0 ? time / duration : 0;
    double threshold = info->estimatedEndTime;
    if (trigger == QVPositionSaveTriggerLeave)
        threshold = 2 * info->estimatedEndTime - duration;
    if (threshold > 0 && time > threshold) {
        // Past the threshold the item counts as finished: its position is removed so that it won't
        // resume near the end, and the return keeps it from being saved again. The mark is guarded
        // by a flag because this branch can run on many time reports.
        database().deletePositionWithItem(info->item);
        if (info->canMarkAsNewOrPlayed && !info->hasMarkedAsPlayed) {
            info->hasMarkedAsPlayed = true;
            database().markItemAsPlayed(info->item);
        }
        return;
    }
    // Limits database writes to moves of at least one second in either direction: after a save at
    // 10.0, 10.7 is skipped and 11.0 is saved.
    if (f > 0 && std::fabs(time - info->lastDBSavedTime) >= 1.0) {
        info->lastDBSavedTime = time;
        database().savePositionWithItem(info->item, time, duration);
    }
}
