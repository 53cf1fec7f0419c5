/*
 * Keeps a media's tracks in one mixed list and derives the lists by type from it on each request.
 * The active video and audio indexes count within such a derived list, and the lookups check
 * ranges when read, not when set. Both ways of replacing the tracks end by telling the observers,
 * once the indexes are in place.
 */
#include "playback/QVMedia.h"

#include "subtitles/QVSubtitles.h"

void QVMedia::setTracks(const TrackList& tracks) {
    m_tracks = tracks;
    if (videoTracks())
        m_activeVideoIndex = 0;
    if (audioTracks())
        m_activeAudioIndex = 0;
    tellTracksObservers();
}

void QVMedia::tellTracksObservers() {
    // A copy: an observer may remove itself.
    const auto observers = m_tracksObservers;
    // An observer removed by an earlier one in this round is still called, since the copy holds
    // it.
    for (const auto& [token, observer] : observers)
        observer();
}

void QVMedia::takeProbeOf(const QVMedia& probed) {
    m_videoSize = probed.m_videoSize;
    m_duration = probed.m_duration;
    m_containerFormat = probed.m_containerFormat;
    m_liveBroadcast = probed.m_liveBroadcast;
    m_AVFoundationSupported = probed.m_AVFoundationSupported;
    m_subtitles = probed.m_subtitles;
    m_activeSubtitlesIndex = probed.m_activeSubtitlesIndex;
    // Copied directly, as setTracks() would put a chosen second track back to index 0 and tell the
    // observers too early.
    m_tracks = probed.m_tracks;
    m_activeVideoIndex = probed.m_activeVideoIndex;
    m_activeAudioIndex = probed.m_activeAudioIndex;
    tellTracksObservers();
}

quint64 QVMedia::addTracksObserver(TracksObserver observer) {
    // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove a
    // newer observer.
    const quint64 token = m_nextObserver++;
    m_tracksObservers.emplace(token, std::move(observer));
    return token;
}

void QVMedia::removeTracksObserver(quint64 token) {
    m_tracksObservers.erase(token);
}

std::optional<QVMedia::TrackList> QVMedia::tracksOfType(qint64 type) const {
    TrackList found;
    for (const auto& track : m_tracks) {
        if (track && track->trackType() == type)
            found.append(track);
    }
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::shared_ptr<QVSubtitles> QVMedia::activeSubtitles() const {
    if (m_activeSubtitlesIndex < 0 || m_activeSubtitlesIndex >= m_subtitles.size())
        return nullptr;
    return m_subtitles.at(m_activeSubtitlesIndex);
}

std::shared_ptr<QVTrack> QVMedia::activeAudio() const {
    const auto audio = audioTracks();
    // With video, audio, audio in the mixed list, index 1 means the third track. An index kept
    // from earlier tracks may be too large here.
    if (!audio || m_activeAudioIndex < 0 || m_activeAudioIndex >= audio->size())
        return nullptr;
    return audio->at(m_activeAudioIndex);
}

std::shared_ptr<QVTrack> QVMedia::textTrackWithEmbeddedTrackId(const std::optional<QString>& embeddedTrackId) const {
    if (!embeddedTrackId || embeddedTrackId->isEmpty())
        return nullptr;
    const auto text = textTracks();
    if (!text)
        return nullptr;
    for (const auto& track : *text) {
        // The track needs no null check: tracksOfType() has dropped null entries.
        if (track->trackId() == *embeddedTrackId)
            return track;
    }
    return nullptr;
}

std::shared_ptr<QVTrack> QVMedia::textTrackWithSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) const {
    if (!subtitles || !subtitles->areEmbedded())
        return nullptr;
    return textTrackWithEmbeddedTrackId(subtitles->embeddedTrackId());
}
