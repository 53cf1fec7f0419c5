/*
 * Filters the search results for one episode and keeps, for each quality, the one with the most
 * seeds. A result must pass isValidResult and the quality parser before the lock is taken to
 * compare it with the current offer. Readers take the same lock and get copies, so no caller holds
 * a reference into the shared map. An offer is turned into a link only when URLWithQuality asks
 * for it.
 */
#include "torrents/QVDownload.h"

#include "catalogue/QVTitleInfoSeason.h"
#include "core/StringQV.h"
#include "torrents/QVTraitsParser.h"

namespace {

std::shared_ptr<QVTitleInfo> titleOfEpisode(const std::shared_ptr<QVTitleInfoEpisode>& episode) {
    const auto season = episode ? episode->season() : nullptr;
    return season ? season->title() : nullptr;
}

} // namespace

const QStringList& QVDownload::foreignReleaseWords() {
    static const QStringList words = {QStringLiteral("fastsub"), QStringLiteral("spanish"), QStringLiteral("vostfr"),
                                      QStringLiteral("subtitulado")};
    return words;
}

// m_titleInfo is derived from m_episode, so m_episode must stay declared first in the class:
// members are initialised in declaration order.
QVDownload::QVDownload(std::shared_ptr<QVTitleInfoEpisode> episode)
    : m_episode(std::move(episode))
    , m_titleInfo(titleOfEpisode(m_episode)) {}

QMap<qint64, TKTorrentPtr> QVDownload::torrents() const {
    std::lock_guard lock(m_mutex);
    return m_torrents;
}

QString QVDownload::searchQuery() const {
    // A missing season or episode counts as 0, so without an episode the query ends in "S00E00".
    const auto season = m_episode ? m_episode->season() : nullptr;
    const int seasonNumber = season ? int(season->number()) : 0;
    const int episodeNumber = m_episode ? int(m_episode->number()) : 0;
    const QString title = m_titleInfo ? m_titleInfo->title() : QString();
    return QStringLiteral("%1 S%2E%3")
        .arg(title)
        .arg(seasonNumber, 2, 10, QLatin1Char('0'))
        .arg(episodeNumber, 2, 10, QLatin1Char('0'));
}

QList<qint64> QVDownload::qualities() const {
    std::lock_guard lock(m_mutex);
    return m_torrents.keys(); // QMap keeps its keys ascending
}

bool QVDownload::isComplete() const {
    std::lock_guard lock(m_mutex);
    return m_torrents.size() > 2;
}

bool QVDownload::hasDownloads() const {
    std::lock_guard lock(m_mutex);
    return !m_torrents.isEmpty();
}

bool QVDownload::isValidResult(const TKTorrent& torrent) {
    const QString title = torrent.title();
    for (const QString& word : foreignReleaseWords()) {
        if (StringQV::containsStringSurroundedByStopwords(title, word))
            return false;
    }
    return true;
}

bool QVDownload::addTorrentIfNeeded(const TKTorrentPtr& torrent) {
    if (!torrent || !isValidResult(*torrent))
        return false;
    const qint64 quality = QVTraitsParser::parseQualityWithFilename(torrent->title());
    if (quality == QVTraitsParser::QualityUnknown)
        return false;
    std::lock_guard lock(m_mutex);
    const auto current = m_torrents.constFind(quality);
    // With an offer of 40 seeds held, a result with 40 is refused and one with 41 replaces it.
    if (current != m_torrents.cend() && (*current)->seeds() >= torrent->seeds())
        return false;
    m_torrents.insert(quality, torrent);
    return true;
}

void QVDownload::URLWithQuality(qint64 quality, URLCompletion completion) const {
    if (!completion)
        return;
    TKTorrentPtr torrent;
    {
        // The lock covers only the lookup: the completion may call back into this download, and
        // std::mutex is not recursive.
        std::lock_guard lock(m_mutex);
        torrent = m_torrents.value(quality);
    }
    if (!torrent)
        return completion(std::nullopt, std::nullopt);
    // The captured torrent stays alive until it is prepared, even if a better offer replaces it in
    // the map meanwhile.
    torrent->prepareTorrent([torrent, completion](const std::optional<platform::Error>& error) {
        if (error)
            return completion(std::nullopt, error);
        const QString magnet = torrent->magnetURI();
        completion(magnet.isEmpty() ? torrent->torrentURL() : QUrl(magnet), std::nullopt);
    });
}
