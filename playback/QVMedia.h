#pragma once
// What is known of one opened piece of media: where it comes from, its length,
// picture size, tracks and the active ones, its subtitles, and whether the second
// engine can play it. The media parser fills it on its queue while the caller waits;
// otherwise it is read and written on the main thread. Held by std::shared_ptr.

#include "playback/QVTrack.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QVSubtitles;

class QVMedia {
public:
    using TrackList = QList<std::shared_ptr<QVTrack>>;
    using SubtitlesList = QList<std::shared_ptr<QVSubtitles>>;
    using TracksObserver = std::function<void()>;

    QVMedia() = default;
    QVMedia(const QVMedia&) = delete;
    QVMedia& operator=(const QVMedia&) = delete;

    std::optional<QString> title() const { return m_title; }
    void setTitle(const std::optional<QString>& title) { m_title = title; }
    std::optional<QString> subtitle() const { return m_subtitle; }
    void setSubtitle(const std::optional<QString>& subtitle) { m_subtitle = subtitle; }
    QUrl thumbnailURL() const { return m_thumbnailURL; }
    void setThumbnailURL(const QUrl& url) { m_thumbnailURL = url; }
    QUrl contentURL() const { return m_contentURL; }
    void setContentURL(const QUrl& url) { m_contentURL = url; }

    const TrackList& tracks() const { return m_tracks; }
    // Stores the tracks, then makes the first video and the first audio track active
    // when there are any (an index is left alone when its kind is missing), and only
    // then tells the tracks observers, so that they see the indexes already moved.
    void setTracks(const TrackList& tracks);
    // Called on the thread that sets the tracks, after each setTracks().
    quint64 addTracksObserver(TracksObserver observer);
    void removeTracksObserver(quint64 token);

    // The tracks of a type in their order, or nothing when there is none.
    std::optional<TrackList> tracksOfType(qint64 type) const;
    std::optional<TrackList> videoTracks() const { return tracksOfType(QVTrackTypeVideo); }
    std::optional<TrackList> audioTracks() const { return tracksOfType(QVTrackTypeAudio); }
    std::optional<TrackList> textTracks() const { return tracksOfType(QVTrackTypeText); }

    qint64 activeVideoIndex() const { return m_activeVideoIndex; }
    void setActiveVideoIndex(qint64 index) { m_activeVideoIndex = index; }
    qint64 activeAudioIndex() const { return m_activeAudioIndex; }
    void setActiveAudioIndex(qint64 index) { m_activeAudioIndex = index; }

    const SubtitlesList& subtitles() const { return m_subtitles; }
    void setSubtitles(const SubtitlesList& subtitles) { m_subtitles = subtitles; }
    qint64 activeSubtitlesIndex() const { return m_activeSubtitlesIndex; }
    void setActiveSubtitlesIndex(qint64 index) { m_activeSubtitlesIndex = index; }

    QSizeF videoSize() const { return m_videoSize; }
    void setVideoSize(const QSizeF& size) { m_videoSize = size; }
    // Seconds; -1 when the engine reports an endless length.
    double duration() const { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }
    std::optional<QString> containerFormat() const { return m_containerFormat; }
    void setContainerFormat(const std::optional<QString>& format) { m_containerFormat = format; }
    bool isLiveBroadcast() const { return m_liveBroadcast; }
    void setLiveBroadcast(bool live) { m_liveBroadcast = live; }
    // Whether the second engine can play the media.
    bool AVFoundationSupported() const { return m_AVFoundationSupported; }
    void setAVFoundationSupported(bool supported) { m_AVFoundationSupported = supported; }

    // Takes what a probe of the same content found and what was chosen from it: tracks,
    // subtitles, active indexes, picture size, duration, container and the flags. Title,
    // subtitle and URLs stay. Tracks observers are told once all is in place.
    void takeProbeOf(const QVMedia& probed);

    // The subtitles at activeSubtitlesIndex, or null when it is out of range.
    std::shared_ptr<QVSubtitles> activeSubtitles() const;
    // The audio track at activeAudioIndex, or null when it is out of range.
    std::shared_ptr<QVTrack> activeAudio() const;
    // The text track the subtitles come from: null unless they are embedded, else the
    // first text track whose identifier equals their embedded track identifier.
    std::shared_ptr<QVTrack> textTrackWithSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) const;
    // The first text track whose identifier is `embeddedTrackId`; null for no identifier
    // or an empty one.
    std::shared_ptr<QVTrack> textTrackWithEmbeddedTrackId(const std::optional<QString>& embeddedTrackId) const;

private:
    void tellTracksObservers();

    std::optional<QString> m_title;
    std::optional<QString> m_subtitle;
    QUrl m_thumbnailURL;
    QUrl m_contentURL;
    TrackList m_tracks;
    std::map<quint64, TracksObserver> m_tracksObservers;
    quint64 m_nextObserver = 1;
    qint64 m_activeVideoIndex = -1;
    qint64 m_activeAudioIndex = -1;
    SubtitlesList m_subtitles;
    qint64 m_activeSubtitlesIndex = -1;
    QSizeF m_videoSize{0, 0};
    double m_duration = 0;
    std::optional<QString> m_containerFormat;
    bool m_liveBroadcast = false;
    bool m_AVFoundationSupported = false;
};
