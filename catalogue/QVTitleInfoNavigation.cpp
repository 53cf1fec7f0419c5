// Episode order within a title record: neighbours, runs, air order and lookups.

#include "catalogue/QVTitleInfo.h"

#include <algorithm>

// Flattens the seasons in the order they are stored, with no sorting by number. The neighbour and
// run methods below index into this list, so their idea of before and after is the listed order.
QVTitleInfo::EpisodeList QVTitleInfo::allEpisodes() const {
    EpisodeList episodes;
    for (const Season& season : m_seasons)
        episodes.append(season->episodes());
    return episodes;
}

// Finds the episode by pointer, not by content, after following its links up to this record. An
// episode read into another copy of the same record therefore has no position here, even if its
// numbers match. `episodes` is expected to be the list from allEpisodes().
std::optional<qsizetype> QVTitleInfo::positionOfEpisode(const Episode& episode,
                                                        const EpisodeList& episodes) const {
    if (!episode)
        return std::nullopt;
    const Season season = episode->season();
    if (!season || season->title().get() != this || !season->episodes().contains(episode))
        return std::nullopt;
    return episodes.indexOf(episode);
}

// Neighbours are taken in the flat air order, so that a season listed without
// episodes does not break the way from one season to the next.
QVTitleInfo::Episode QVTitleInfo::episodeBeforeEpisode(const Episode& episode) const {
    const EpisodeList episodes = allEpisodes();
    const auto position = positionOfEpisode(episode, episodes);
    // The first episode, at position 0, has nothing before it.
    if (!position || *position < 1)
        return nullptr;
    return episodes.at(*position - 1);
}

QVTitleInfo::Episode QVTitleInfo::episodeAfterEpisode(const Episode& episode) const {
    const EpisodeList episodes = allEpisodes();
    const auto position = positionOfEpisode(episode, episodes);
    // In a list of three the last position is 2, and 2 + 1 >= 3 ends the search.
    if (!position || *position + 1 >= episodes.size())
        return nullptr;
    return episodes.at(*position + 1);
}

// Returns the run nearest first: with E1, E2, E3 listed, asking for E3 gives E2, E1. A null
// episode means the whole record, reversed.
std::optional<QVTitleInfo::EpisodeList> QVTitleInfo::episodesBeforeEpisode(const Episode& episode) const {
    EpisodeList episodes = allEpisodes();
    if (episode) {
        const auto position = positionOfEpisode(episode, episodes);
        // An episode that is not of this record leaves an empty list, which becomes nullopt just
        // as for the first episode; callers cannot tell the two apart.
        episodes = position ? episodes.first(*position) : EpisodeList();
    }
    if (episodes.isEmpty())
        return std::nullopt;
    std::reverse(episodes.begin(), episodes.end());
    return episodes;
}

// Mirrors episodesBeforeEpisode() but keeps the listed order: E1 of three gives E2, E3, and a null
// episode gives the whole record.
std::optional<QVTitleInfo::EpisodeList> QVTitleInfo::episodesAfterEpisode(const Episode& episode) const {
    EpisodeList episodes = allEpisodes();
    if (episode) {
        const auto position = positionOfEpisode(episode, episodes);
        // For the last episode the start equals the list's size, which sliced() accepts and
        // answers with an empty list.
        episodes = position ? episodes.sliced(*position + 1) : EpisodeList();
    }
    if (episodes.isEmpty())
        return std::nullopt;
    return episodes;
}

// Compares by number and matches records by their IMDb id, so episodes from separately loaded
// copies of one record can be ordered. False also means "not comparable", so it does not prove
// that the episode airs later.
bool QVTitleInfo::episodeAirsBeforeEpisode(const QVTitleInfoEpisode& episode,
                                           const QVTitleInfoEpisode& other) const {
    const Season season = episode.season();
    const Season otherSeason = other.season();
    // Without the check for an empty id, records that have none would all match each other.
    if (!season || !otherSeason || m_imdbID.isEmpty())
        return false;
    const auto record = season->title();
    const auto otherRecord = otherSeason->title();
    if (!record || !otherRecord || record->imdbID() != m_imdbID || otherRecord->imdbID() != m_imdbID)
        return false;
    // The season decides first: S1E10 comes before S2E1 although 10 is greater than 1.
    if (season->number() != otherSeason->number())
        return season->number() < otherSeason->number();
    return episode.number() < other.number();
}

// Looks up by the numbers the service gave, not by list position; when a number occurs twice, the
// first one listed wins.
QVTitleInfo::Episode QVTitleInfo::episodeWithSeasonEpisode(qint64 season, qint64 episode) const {
    const Season found = seasonWithSeason(season);
    if (!found)
        return nullptr;
    const auto& episodes = found->episodes();
    const auto it = std::find_if(episodes.cbegin(), episodes.cend(), [episode](const Episode& candidate) {
        return candidate->number() == episode;
    });
    return it == episodes.cend() ? nullptr : *it;
}

QVTitleInfo::Season QVTitleInfo::seasonWithSeason(qint64 season) const {
    const auto it = std::find_if(m_seasons.cbegin(), m_seasons.cend(),
                                 [season](const Season& candidate) { return candidate->number() == season; });
    return it == m_seasons.cend() ? nullptr : *it;
}
