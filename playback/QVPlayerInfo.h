#pragma once
// The players controller's record of one playback session: the window, the item and
// its playable item, what may follow, the probed media, the last state and times,
// the rate and seek flags, and the remote device in use. The controller reads and
// writes its fields directly. Main thread only.

#include "playback/QVPlayerState.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVItem;
class QVMedia;
class QVPlayableItem;
class QVPlayer;
class QVPlayerDevice;
class QVPendingProbe;
class QVSubtitles;

// The saved position of an item, asked for before it is needed: the answer (a fraction of
// the duration) once it has come, and the work waiting for it until then.
class QVSavedPositionLookup {
public:
    void answer(double position);
    void whenDone(std::function<void(double position)> work);

private:
    std::optional<double> m_position;
    std::vector<std::function<void(double)>> m_waiting;
};

class QVPlayerInfo {
public:
    QVPlayerInfo() = default;
    // Asks the sleep manager to stop preventing sleep for the player still held.
    ~QVPlayerInfo();
    QVPlayerInfo(const QVPlayerInfo&) = delete;
    QVPlayerInfo& operator=(const QVPlayerInfo&) = delete;

    QVPlayerState state = QVPlayerStateOpening;
    double duration = 0;
    double currentTime = 0;
    double lastDBSavedTime = 0;
    double estimatedEndTime = 0;
    bool displayTotalTime = false;
    std::unique_ptr<QTimer> playbackRateTimer;
    double playbackRate = 1.0;
    double playbackLastSeekTime = 0;
    bool seeking = false;
    bool wasPlayingBeforeSeek = false;
    bool isPerformingSeek = false;
    double nextSeekValue = 0;
    bool savesPosition = false;

    // Cleared when the window closes, which tells pending completions to stop.
    std::shared_ptr<QVPlayer> player;
    std::shared_ptr<QVItem> item;
    std::shared_ptr<QVPlayableItem> playableItem;
    QList<std::shared_ptr<QVItem>> queue;
    // Objects kept alive for the session (the tabular parent, the torrent file, ...).
    QVariantList parentItems;
    std::shared_ptr<QVMedia> media;
    // The probe of the opened file, started while the file was being identified; taken
    // when playback starts (when the content URL is that file).
    std::shared_ptr<QVPendingProbe> pendingProbe;
    // While that probe runs: the media the window got ahead of it (content URL, side
    // subtitles, the engine its container points to). Its engine gets ready but does not
    // play; a failure of it only means the probe will choose another engine.
    std::shared_ptr<QVMedia> provisionalMedia;
    bool provisionalEngineFailed = false;
    // Set while the probe's bound has passed and that engine's own opening decides: the
    // probe's refusal (told if the engine fails too) and the media's side subtitles. Its
    // timer looks at the engine until it has opened the media, and bounds the wait.
    struct EngineWait {
        platform::Error refusal;
        QList<std::shared_ptr<QVSubtitles>> subtitles;
        std::unique_ptr<QTimer> timer;
    };
    std::optional<EngineWait> engineWait;
    // Counts the engine's failures told to the person: a command issued before one (a
    // jump's "go on playing") must not undo what the failure stopped.
    int toldFailures = 0;
    // `toldFailures` when the slider seek under way began.
    int toldFailuresAtSeekStart = 0;
    // That probe when it is held for the engine's preroll to answer (the engine the window
    // started is the second one, whose preroll reads the same streams); it runs when the
    // preroll cannot tell, the engine fails, or the preroll is late.
    std::shared_ptr<QVPendingProbe> heldProbe;
    // The item's saved position, asked for when its engine started ahead of the probe, so
    // that the database answers while the engine gets ready rather than after the probe.
    std::shared_ptr<QVSavedPositionLookup> savedPosition;
    double initialPlaybackTime = 0;
    bool canMarkAsNewOrPlayed = false;
    bool hasMarkedAsNotNew = false;
    bool hasMarkedAsPlayed = false;
    std::shared_ptr<QVPlayerDevice> activePlayerDevice;
    bool activeDeviceIsPlaying = false;
    bool hasShownNextItem = false;

    // Commands the engine has not reported yet: whether the window last asked to play or
    // to pause, and where the last jump went. Each stands until the engine's reports
    // catch up with it, or for `settle` at most (an engine that never reports it).
    using Clock = std::chrono::steady_clock;
    void noteIntendedPlaying(bool playing) { m_intendedPlaying = {playing, Clock::now()}; }
    std::optional<bool> intendedPlaying(Clock::duration settle) const;
    // The engine reported state `reported`: an intent it fulfils no longer stands.
    void engineReportedState(QVPlayerState reported);
    void noteSoughtTime(double time) { m_soughtTime = {time, Clock::now()}; }
    std::optional<double> soughtTime(Clock::duration settle) const;
    // The engine reported `time`: a jump it has reached (within a second) no longer stands.
    void engineReportedTime(double time);

    std::shared_ptr<QVItem> nextItem() const { return m_nextItem; }
    // Also offers the item in the player (setNextItemInQueue), null clearing the offer.
    void setNextItem(const std::shared_ptr<QVItem>& item);

    bool isPlaying() const { return state == QVPlayerStatePlaying; }
    // duration > 0 and currentTime >= duration - 0.1.
    bool isAtEnd() const { return duration > 0 && currentTime >= duration - 0.1; }
    double currentValue() const { return duration > 0 ? currentTime / duration : 0; }

private:
    template <typename T> struct Standing {
        T value;
        Clock::time_point since;
    };
    std::shared_ptr<QVItem> m_nextItem;
    std::optional<Standing<bool>> m_intendedPlaying;
    std::optional<Standing<double>> m_soughtTime;
};
