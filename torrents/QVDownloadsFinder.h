#pragma once
// Finds torrent offers for episodes of a series on every torrent site the user
// configured: discovers (or reads from the key-value cache) each site's search template,
// searches each aired episode on each site, keeps the results that the release-name
// parser identifies as exactly that title, season and episode, and gathers them per
// episode in a QVDownload.
//
// Held by std::shared_ptr (make it with std::make_shared); every member may be called
// from any thread. Searches wait on dispatch groups on background global queues. Found
// downloads complete on the main queue; errors on the thread that found them.

#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"
#include "torrents/QVDownload.h"
#include "torrents/tk/TKTorrentSearch.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class IMDBParser;
class QVKVCache;
class QVSettingsManager;

class QVDownloadsFinder : public std::enable_shared_from_this<QVDownloadsFinder> {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    using DownloadsCompletion = std::function<void(const std::optional<QList<QVDownloadPtr>>& downloads,
                                                   const std::optional<platform::Error>& error)>;
    using EpisodeList = QVTitleInfo::EpisodeList;

    // Discovered templates are kept this long under "tkts:<site>".
    static constexpr double TemplateCacheExpiry = 43200;

    // The shared key-value cache and settings, and a parser of its own.
    QVDownloadsFinder();
    // The cache and settings must outlive the finder.
    QVDownloadsFinder(QVKVCache& cache, QVSettingsManager& settings, std::shared_ptr<IMDBParser> parser);

    QList<TKTorrentSearch::Ptr> searchSites() const;
    const std::shared_ptr<IMDBParser>& parser() const { return m_parser; }

    // The search of a site: from its cached template, else discovered (and cached).
    void torrentSearchWithSite(const QString& site, TKTorrentSearch::Completion completion);
    // Sets up the configured sites once.
    void initializeSearchWithCompletion(ErrorCompletion completion);

    void availableDownloadsWithTitleInfoEpisodes(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                 const EpisodeList& episodes, DownloadsCompletion completion);
    void availableDownloadsWithTitleInfoAfterEpisode(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                     const QVTitleInfo::Episode& episode,
                                                     DownloadsCompletion completion);
    void availableDownloadsWithTitleInfoAfterSeasonEpisode(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                           qint64 season, qint64 episode,
                                                           DownloadsCompletion completion);
    // The aired episodes after the newest one held, and those missing between held ones.
    void availableDownloadsWithSeries(const QVSeriesItem& series, const std::shared_ptr<QVTitleInfo>& titleInfo,
                                      DownloadsCompletion completion);
    // The episodes that availableDownloadsWithSeries asks for.
    [[nodiscard]] static EpisodeList missingEpisodes(const QVSeriesItem& series, const QVTitleInfo& titleInfo,
                                                     const QDateTime& now = QDateTime::currentDateTime());

private:
    struct Search;
    void searchEpisodes(const std::shared_ptr<QVTitleInfo>& titleInfo, const EpisodeList& episodes,
                        DownloadsCompletion completion);
    void handleAnswer(const std::shared_ptr<Search>& search, const QVDownloadPtr& download,
                      const QList<TKTorrentPtr>& torrents);

    QVKVCache& m_cache;
    QVSettingsManager& m_settings;
    const std::shared_ptr<IMDBParser> m_parser;
    mutable std::mutex m_mutex;
    QList<TKTorrentSearch::Ptr> m_searchSites;
};
