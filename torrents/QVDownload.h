#pragma once
// One wanted episode of a series with the best-seeded torrent offer per quality
// (codes 1 to 3 of QVTraitsParser).
//
// Threads: every member may be called from any thread; the offers are guarded by the
// download's own lock, so answers of several sites may add to one download at once.

#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "platform/foundation/Error.h"
#include "torrents/tk/TKTorrent.h"

#include <QList>
#include <QMap>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVDownload {
public:
    using URLCompletion = std::function<void(const std::optional<QUrl>& url, const std::optional<platform::Error>& error)>;

    // The words of foreign-language releases, which are never offered.
    static const QStringList& foreignReleaseWords();

    explicit QVDownload(std::shared_ptr<QVTitleInfoEpisode> episode);

    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    const std::shared_ptr<QVTitleInfoEpisode>& episode() const { return m_episode; }
    QMap<qint64, TKTorrentPtr> torrents() const;

    // "<title> S01E02"
    QString searchQuery() const;
    // The quality codes with an offer, ascending.
    QList<qint64> qualities() const;
    // More than two qualities have an offer.
    bool isComplete() const;
    bool hasDownloads() const;

    // A result whose title holds a foreign-release word between stop characters is not valid.
    [[nodiscard]] static bool isValidResult(const TKTorrent& torrent);
    // Makes the result the offer of its quality when it is valid, has a quality, and has
    // more seeds than the current offer (on equal seeds the earlier offer stays).
    bool addTorrentIfNeeded(const TKTorrentPtr& torrent);

    // The magnet or torrent URL of the quality's offer, after completing it; without an
    // offer, neither URL nor error. Completes on a global queue (at once without an offer
    // or when nothing needs fetching). Nothing happens without a completion.
    void URLWithQuality(qint64 quality, URLCompletion completion) const;

private:
    const std::shared_ptr<QVTitleInfoEpisode> m_episode;
    const std::shared_ptr<QVTitleInfo> m_titleInfo;
    mutable std::mutex m_mutex;
    QMap<qint64, TKTorrentPtr> m_torrents;
};

using QVDownloadPtr = std::shared_ptr<QVDownload>;
