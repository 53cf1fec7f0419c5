#pragma once
// One libvlc media player with its current media. Main thread only: every call goes to
// libvlc from the main thread, and libvlc's events, which arrive on libvlc's threads,
// are posted to the main thread through a guard that dies with the wrapper, so that no
// event reaches a destroyed player and libvlc is never called from inside its callback.
// Destruction stops playback and takes the window away before returning. The process's
// end stops it too (VLCWork.h); once that has begun, a new player plays nothing.

#include "platform/vlc/VLCInstance.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

struct libvlc_media_player_t;
struct libvlc_media_t;

namespace platform::vlc {

class WorkScope;

struct PlayerEvent {
    enum Type { Opening, Buffering, Playing, Paused, Stopped, EndReached, EncounteredError,
                TimeChanged, LengthChanged, Vout, MediaParsed, AudioTrackAdded };
    Type type;
    // Milliseconds for TimeChanged and LengthChanged, outputs for Vout, the track's id for
    // AudioTrackAdded (libvlc lists an input's tracks as it finds them).
    qint64 value = 0;
    float cache = 0;     // percent for Buffering
    // Sent by libvlc from inside setTime() itself: its echo of the time asked for, told
    // at once wherever that is, even past the data of a file cut short.
    bool echo = false;
};

// A track as libvlc describes it to a player: its id and name; the first entry of
// each list is "Disable" with id -1.
struct TrackDescription {
    int id;
    QString name;
};

class MediaPlayer {
public:
    using EventHandler = std::function<void(const PlayerEvent& event)>;

    explicit MediaPlayer(std::shared_ptr<Instance> instance);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Runs on the main thread for each event, in the order libvlc sent them.
    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    // An empty URL removes the media. With `startsPaused`, the media's inputs open and then
    // pause before reading anything: play() then resumes one at once.
    void setMedia(const QUrl& url, bool startsPaused = false);
    bool hasMedia() const { return m_media != nullptr; }
    void setXWindow(quint32 window);

    void play();
    void pause();
    void stop();
    bool isPlaying() const;
    // Whether an input runs (opening, buffering, playing or paused): only then does
    // libvlc take a new time.
    bool hasInput() const;

    float rate() const;
    void setRate(float rate);
    // Percent; -1 when there is no audio output yet.
    int volume() const;
    void setVolume(int percent);
    bool isMuted() const;
    void setMuted(bool muted);
    void setSpuDelay(qint64 microseconds);
    qint64 spuDelay() const;
    // Milliseconds.
    qint64 time() const;
    void setTime(qint64 milliseconds);
    QSize videoSize() const;
    // Writes the current picture to a PNG file at its own size (tools); false when
    // there is no picture yet.
    bool takeSnapshot(const QString& path) const;

    QList<TrackDescription> audioTracks() const;
    int audioTrack() const;
    bool setAudioTrack(int id);
    QList<TrackDescription> subtitleTracks() const;
    int subtitleTrack() const;
    bool setSubtitleTrack(int id);
    bool addSubtitleFile(const QString& path);

    enum AdjustOption { Contrast = 1, Brightness, Hue, Saturation, Gamma };
    void setAdjustEnabled(bool enabled);
    // What was last asked for: libvlc itself answers only while an output runs the filter.
    bool isAdjustEnabled() const { return m_adjustEnabled; }
    void setAdjustValue(AdjustOption option, float value);
    float adjustValue(AdjustOption option) const;

    // Internal: what libvlc's threads post events through.
    struct Guard;

private:
    void attachEvents();
    void detachEvents();
    void deliver(const PlayerEvent& event);

    std::shared_ptr<Instance> m_instance;
    std::unique_ptr<WorkScope> m_work; // while the libvlc player lives
    libvlc_media_player_t* m_player = nullptr;
    libvlc_media_t* m_media = nullptr;
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<Guard> m_guard;
    EventHandler m_handler;
    quint32 m_xWindow = 0;
    bool m_adjustEnabled = false;
};

} // namespace platform::vlc
