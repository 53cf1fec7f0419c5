#pragma once
// The playback engine over libvlc: decodes and draws into its QVVLCVideoView, renders
// subtitles itself and applies the adjustments with libvlc's adjust filter; reports
// to the player delegate with its playerInstance as the player.
//
// Main thread only. The libvlc instance is the process's kept one for the options the
// engine needs when a media first needs it (caption style, sharpen value and the
// "VLCParams" defaults held then: libvlc 3 takes those only at start-up), shared with the
// media parser and the start-up preload; a new style or sharpen value re-opens the
// playing media in a fresh instance, and a "VLCParams" change applies from the next
// media. libvlc's events reach it on the main thread (platform/vlc); its retries are
// 100 ms timers that die with it.

#include "playback/QVPlayerRenderer.h"
#include "playback/QVPlayerState.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace platform::vlc {
class MediaPlayer;
struct PlayerEvent;
struct TrackDescription;
} // namespace platform::vlc

class QTimer;
class QVVLCVideoView;

class QVVLCPlayer : public QVPlayerRenderer {
public:
    // The options every engine starts libvlc with, before the caption, sharpen and
    // "VLCParams" ones.
    static const QStringList BaseOptions;
    // How long audio and embedded subtitle choices wait between tries.
    static constexpr int RetryIntervalMs = 100;
    // How far before a place sought libvlc may tell a time that counts as reaching it (a
    // time further before is one from before the seek).
    static constexpr double SoughtTimeSlack = 0.05;
    // How long the engine plays, muted, after a seek while paused for libvlc to tell the
    // time of the place shown, before it pauses all the same.
    static constexpr int PeekLimitMs = 2000;

    QVVLCPlayer();
    ~QVVLCPlayer() override;
    QVVLCPlayer(const QVVLCPlayer&) = delete;
    QVVLCPlayer& operator=(const QVVLCPlayer&) = delete;

    bool isPlaying() const { return m_playing; }

    void play() override;
    void pause() override;
    bool canPlayAtRate(float rate) const override { return rate >= 0; }
    // Sets the time and pauses: afterwards the engine is paused (libvlc plays on, muted,
    // until it tells the time of the place, then pauses there), its rate unchanged, and
    // the completion runs on the main queue with no error. Milliseconds are
    // clamped to 0...2^31-1, NaN is 0. Before libvlc has an input the engine starts
    // it and completes once the time is set.
    void seekToTime(double seconds, const ErrorCompletion& completion) override;
    void updateActiveAudio() override;
    void loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) override;

    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override;
    std::optional<double> openedMediaLength() const override;
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_adjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) override;
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_style; }
    // A new style or sharpen value while a media is loaded re-opens it in a new libvlc
    // instance at its time, paused or playing as it was, with its volume, rate, tracks and
    // delays: libvlc 3 takes them only at start-up.
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override;
    bool isSeeking() const override { return m_seeking; }
    void setSeeking(bool seeking) override { m_seeking = seeking; }
    float rate() const override;
    void setRate(float rate) override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    double subtitlesDelay() const override { return m_subtitlesDelay; }
    void setSubtitlesDelay(double seconds) override;
    double backingScaleFactor() const override { return m_backingScaleFactor; }
    void setBackingScaleFactor(double factor) override { m_backingScaleFactor = factor; }
    std::weak_ptr<QVPlayer> playerInstance() const override { return m_playerInstance; }
    void setPlayerInstance(const std::weak_ptr<QVPlayer>& player) override { m_playerInstance = player; }
    std::weak_ptr<QVPlayerDelegate> delegate() const override { return m_delegate; }
    void setDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_delegate = delegate; }
    QWidget* view() const override;

    // The libvlc player, made with the first media; null before (for tests and tools).
    platform::vlc::MediaPlayer* mediaPlayer() const { return m_player.get(); }
    // The options the libvlc instance was (or would now be) started with.
    QStringList instanceOptions() const;

    // Start-up arguments used in place of the "VLCParams" default (for tools and tests).
    void setUserParameters(const QStringList& parameters) { m_userParameters = parameters; }
    // Sees every libvlc event before the engine handles it (for tools that time them).
    void setEventObserver(std::function<void(const platform::vlc::PlayerEvent&)> observer) {
        m_eventObserver = std::move(observer);
    }

    // Reads libvlc's list of audio tracks in place of the libvlc player (for tests that
    // hand the engine a list as a busy libvlc gives it).
    void setAudioTracksReader(std::function<QList<platform::vlc::TrackDescription>()> reader) {
        m_audioTracksReader = std::move(reader);
    }

    // A libvlc event as the engine handles it; public so that tests can script events.
    void handleEvent(const platform::vlc::PlayerEvent& event);

private:
    QStringList desiredOptions() const;
    bool ensurePlayer();
    void applyAdjustments();
    void reportState(QVPlayerState state);
    void reportVideoSize();
    // Reports the end of the input; true when it came before the end of the media.
    bool reportEnd();
    void reportEndedEarly();
    void startPeek();
    bool endPeek();
    void reportFailure();
    void pausePlayer();
    void playPlayer();
    void loadEmbeddedSubtitles(const std::shared_ptr<QVSubtitles>& subtitles);
    void loadExternalSubtitles(const std::shared_ptr<QVSubtitles>& subtitles);
    template <typename F> void retryLater(F&& retry);
    QList<platform::vlc::TrackDescription> audioTracks() const;
    // Sets libvlc's audio track to the media's active one, unless libvlc plays it already.
    void applyActiveAudio();
    void followActiveAudio(const platform::vlc::PlayerEvent& event);
    void attachWindow();
    // Hands the view's window to libvlc when it can: false while libvlc would have to make
    // a window of its own for the picture.
    bool outputHasWindow();
    bool applyPendingSeek();
    void restartIfOptionsChanged();
    bool handleRestoringEvent(const platform::vlc::PlayerEvent& event);
    void openAhead(const QUrl& url);
    bool handleOpeningAheadEvent(const platform::vlc::PlayerEvent& event);
    void finishOpeningAheadSeek();
    void setMediaForNewInput();
    bool finishRestore();
    void finishPendingSeek();

    bool m_playing = false;
    bool m_seeking = false;
    double m_subtitlesDelay = 0;
    double m_backingScaleFactor = 1.0;
    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    std::shared_ptr<QVSubtitlesStyle> m_style;
    std::weak_ptr<QVPlayer> m_playerInstance;
    std::weak_ptr<QVPlayerDelegate> m_delegate;
    QStringList m_instanceOptions;
    std::optional<QStringList> m_userParameters;
    std::function<void(const platform::vlc::PlayerEvent&)> m_eventObserver;
    std::function<QList<platform::vlc::TrackDescription>()> m_audioTracksReader;
    quint32 m_attachedWindow = 0;
    bool m_inputStarted = false; // libvlc has played the current input
    QSize m_reportedSize;
    double m_lastTime = 0; // seconds: the last time libvlc reported for this input
    // The place last sought, until libvlc tells a time from there as it plays (its echo of
    // the time set comes at once, even past the data of a file cut short, and does not
    // count). Until then the time stays with what was played (and so does the position
    // saved), unless the input ends there at its very end.
    std::optional<double> m_soughtUnplayed;
    // Where the data of the input ran out before its end: the place Play goes on from.
    std::optional<double> m_endedEarlyAt;
    // The input ended before its end while nobody wanted it to play: the next Play is told.
    bool m_endUntold = false;
    // After a seek while paused libvlc plays, muted, until it tells the time there.
    bool m_peeking = false;
    std::optional<bool> m_mutedBeforePeek; // the sound as the user left it
    QTimer* m_peekLimit = nullptr;
    double m_length = 0;   // seconds: libvlc's length of the input, 0 unknown
    int m_pausesAsked = 0; // pauses asked of libvlc since it last played, not yet reported
    bool m_pauseAskedLast = false; // the last thing asked of this libvlc player was a pause
    // A seek asked for before libvlc had an input, applied when it first plays.
    std::optional<qint64> m_pendingSeekMs;
    ErrorCompletion m_pendingSeekCompletion;
    // What a new instance restores once it plays, after the options changed.
    struct Restore {
        qint64 timeMs = 0;
        int volume = -1; // percent; -1 unknown
        bool muted = false;
    };
    std::optional<Restore> m_restore;
    // A local file's input is opened as soon as the media is set, paused before it reads
    // anything, so that play() only resumes it: libvlc opens the file while the controller
    // still waits for its probe. Until play() or a seek, the delegate hears nothing of it.
    bool m_openingAhead = false;
    bool m_aheadPausePending = false; // that input has not reported its pause yet
    bool m_mediaStartsPaused = false; // libvlc's media opens its inputs paused
    std::shared_ptr<QVSubtitles> m_loadedSubtitles;
    // An audio track was chosen for this media (updateActiveAudio), and libvlc has not
    // listed it yet: it is set when libvlc lists it, and checked whenever an input plays.
    bool m_audioChosen = false;
    bool m_audioUnlisted = false;
    std::unique_ptr<platform::vlc::MediaPlayer> m_player;
    QPointer<QVVLCVideoView> m_view;
    // Context of the retry timers and the guard of completions from other threads.
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
