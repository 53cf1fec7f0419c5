/*
 * Each overridden call here appends its name to `calls` and most keep their arguments, so a test
 * can check order and values afterwards. A seek's completion and the chooser's choice are posted
 * to the main queue, so a test must let that queue run before it sees their effect; close()
 * instead calls the delegate directly, before it returns.
 */
#include "tests/support/RecordingPlayer.h"

#include "playback/QVPlayerDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

namespace qvtest {

void RecordingPlayer::setSubtitlesDelay(double seconds) {
    calls << QStringLiteral("setSubtitlesDelay");
    delays << seconds;
}

void RecordingPlayer::close() {
    calls << QStringLiteral("close");
    // A closed window stays closed: a second close() (the controller closes a window
    // that reported its own closing) does nothing.
    if (closeCount > 0)
        return;
    // Counted before the delegate is told, so a close() made from inside its callbacks returns at
    // the check above.
    ++closeCount;
    auto self = shared_from_this();
    if (auto delegate = m_delegate.lock()) {
        delegate->playerWillClose(self);
        delegate->playerDidClose(self);
    }
}

void RecordingPlayer::setTitle(const std::optional<QString>& t, const std::optional<QString>& s) {
    calls << QStringLiteral("setTitle");
    title = t;
    subtitle = s;
}

void RecordingPlayer::seekToValue(double value, double time, const ErrorCompletion& completion) {
    calls << QStringLiteral("seek");
    seeks << Seek{value, time};
    if (holdSeeks) {
        m_heldSeeks << completion;
        return;
    }
    // `seekError` is copied as the seek arrives; a held seek gets the value at its release.
    platform::DispatchQueue::main()->async([completion, error = seekError] {
        if (completion)
            completion(error);
    });
}

void RecordingPlayer::completeSeeks() {
    const auto held = m_heldSeeks;
    // Emptied before posting, so a second call completes none of these again.
    m_heldSeeks.clear();
    for (const auto& completion : held) {
        platform::DispatchQueue::main()->async([completion, error = seekError] {
            if (completion)
                completion(error);
        });
    }
}

void RecordingPlayer::showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) {
    calls << QStringLiteral("showChooser");
    chooserItems = items;
    const QVariant choice = chooser ? chooser(items) : QVariant();
    platform::DispatchQueue::main()->async([completion, choice] { completion(choice); });
}

void RecordingPlayer::setMedia(const std::shared_ptr<QVMedia>& media) {
    // Null media is recorded under a name of its own.
    calls << (media ? QStringLiteral("setMedia") : QStringLiteral("clearMedia"));
    m_media = media;
}

} // namespace qvtest
