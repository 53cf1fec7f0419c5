/*
 * Turns a list of wanted episodes into downloads by asking each configured torrent site about each
 * aired episode. The public entry points reduce their input to an episode list and meet in
 * availableDownloadsWithTitleInfoEpisodes, which has the sites set up and then runs searchEpisodes
 * in the background. That method blocks on a dispatch group while handleAnswer checks the results
 * of one site for one episode. Each enter of the group needs exactly one leave, or the run does
 * not complete. The sites are shared by all runs under m_mutex; the downloads found belong to one
 * run and its own mutex.
 */
#include "torrents/QVDownloadsFinder.h"

#include "catalogue/QVTitleInfoSeason.h"
#include "catalogue/imdb/IMDBParser.h"
#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchGroup.h"

#include <algorithm>

namespace {

const QString kTag = QStringLiteral("torrent");

// Reading and storing a template both build the key here, so the two can't differ; the site "a" is
// kept under "tkts:a".
QString cacheKey(const QString& site) {
    return QStringLiteral("tkts:") + site;
}

// An episode without a season counts as season 0, both when results are matched and when downloads
// are sorted.
qint64 seasonNumber(const QVTitleInfoEpisode& episode) {
    const auto season = episode.season();
    return season ? season->number() : 0;
}

} // namespace

// One run of availableDownloadsWithTitleInfoEpisodes: the group every answer leaves
// and the downloads found so far.
struct QVDownloadsFinder::Search {
    std::shared_ptr<QVTitleInfo> titleInfo;
    // Entered once per searched episode and site; handleAnswer leaves it once for each of them.
    platform::DispatchGroup group;
    // Guards found, because answers of different sites may be handled at the same time.
    std::mutex mutex;
    QList<QVDownloadPtr> found;
};

QVDownloadsFinder::QVDownloadsFinder()
    : QVDownloadsFinder(QVKVCache::sharedCache(), QVSettingsManager::sharedManager(), std::make_shared<IMDBParser>()) {}

QVDownloadsFinder::QVDownloadsFinder(QVKVCache& cache, QVSettingsManager& settings, std::shared_ptr<IMDBParser> parser)
    : m_cache(cache)
    , m_settings(settings)
    , m_parser(std::move(parser)) {}

QList<TKTorrentSearch::Ptr> QVDownloadsFinder::searchSites() const {
    std::lock_guard lock(m_mutex);
    return m_searchSites;
}

void QVDownloadsFinder::torrentSearchWithSite(const QString& site, TKTorrentSearch::Completion completion) {
    // The callbacks hold the finder through self, so it stays alive until the site has answered.
    auto self = shared_from_this();
    m_cache.cachedObjectForKey(
        cacheKey(site), false,
        [self, site, completion](const std::optional<QVariant>& object, qint64, qint64) {
            // A cached value of another type counts as an empty string, and both lead to a new
            // discovery.
            const QString cached = object && object->typeId() == QMetaType::QString ? object->toString() : QString();
            if (!cached.isEmpty()) {
                if (completion)
                    completion(TKTorrentSearch::torrentSearchWithTemplate(cached), std::nullopt);
                return;
            }
            TKTorrentSearch::torrentSearchWithSiteCompletion(
                site, [self, site, completion](const TKTorrentSearch::Ptr& search,
                                               const std::optional<platform::Error>& error) {
                    // Only a non-empty template is stored, so a failed discovery is tried again on
                    // the next call instead of being remembered.
                    if (search && !search->searchTemplate().isEmpty())
                        self->m_cache.cacheObject(search->searchTemplate(), cacheKey(site), TemplateCacheExpiry);
                    if (completion)
                        completion(search, error);
                });
        });
}

void QVDownloadsFinder::initializeSearchWithCompletion(ErrorCompletion completion) {
    // Once the sites are set up, the completion runs at once on the caller's thread and the
    // setting is not read again.
    if (!searchSites().isEmpty())
        return completion(std::nullopt);
    const QStringList sites = m_settings.valueForSetting(QVSettingsKey::TorrentSearchSites).toStringList();
    if (sites.isEmpty())
        return completion(ErrorQV::qvErrorWithCode(QVErrorCodeNoTorrentSearchSites));
    auto self = shared_from_this();
    // The wait for the sites blocks its thread, so it must not happen on the caller's.
    platform::dispatchAsyncGlobal(
        [self, sites, completion] {
            struct SetUp {
                std::mutex mutex;
                QList<TKTorrentSearch::Ptr> list;
                std::optional<platform::Error> firstError;
            };
            auto setUp = std::make_shared<SetUp>();
            // Shared with the answers, so that the last leave() never outlives the group.
            auto group = std::make_shared<platform::DispatchGroup>();
            for (const QString& site : sites) {
                // Entered before the request, because the answer may come before
                // torrentSearchWithSite returns, and a leave must not precede its enter.
                group->enter();
                self->torrentSearchWithSite(site, [setUp, group](const TKTorrentSearch::Ptr& search,
                                                                  const std::optional<platform::Error>& error) {
                    {
                        std::lock_guard lock(setUp->mutex);
                        // One usable site is enough. If two of three sites fail, the setup still
                        // succeeds with the third; the first error to arrive is reported only when
                        // no site is left.
                        if (search)
                            setUp->list.append(search);
                        else if (!setUp->firstError)
                            setUp->firstError = error;
                    }
                    group->leave();
                });
            }
            (void)group->wait();
            std::lock_guard lock(setUp->mutex);
            // An answer may bring neither a search nor an error, so the fallback makes sure that
            // an empty list is still reported as an error.
            if (setUp->list.isEmpty())
                return completion(setUp->firstError ? setUp->firstError
                                                    : ErrorQV::qvErrorWithCode(QVErrorCodeNoTorrentSearchSites));
            {
                std::lock_guard sitesLock(self->m_mutex);
                // Two callers may run the setup at the same time. The first to get here stores its
                // list and the other list is dropped, so the sites don't change once they are set.
                if (self->m_searchSites.isEmpty())
                    self->m_searchSites = setUp->list;
            }
            completion(std::nullopt);
        },
        platform::DispatchPriority::Background);
}

void QVDownloadsFinder::availableDownloadsWithTitleInfoEpisodes(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                                const EpisodeList& episodes,
                                                                DownloadsCompletion completion) {
    if (!completion)
        return;
    auto self = shared_from_this();
    initializeSearchWithCompletion([self, titleInfo, episodes, completion](const std::optional<platform::Error>& error) {
        if (error)
            return completion(std::nullopt, error);
        // The setup may complete directly on the caller's thread, and searchEpisodes blocks, so
        // the search is dispatched anew.
        platform::dispatchAsyncGlobal([self, titleInfo, episodes, completion] {
            self->searchEpisodes(titleInfo, episodes, completion);
        }, platform::DispatchPriority::Background);
    });
}

void QVDownloadsFinder::searchEpisodes(const std::shared_ptr<QVTitleInfo>& titleInfo, const EpisodeList& episodes,
                                       DownloadsCompletion completion) {
    auto search = std::make_shared<Search>();
    search->titleInfo = titleInfo;
    // A copy of the list, so m_mutex is not held while the sites are searched.
    const QList<TKTorrentSearch::Ptr> sites = searchSites();
    auto self = shared_from_this();
    for (const QVTitleInfo::Episode& episode : episodes) {
        // This check covers all entry points, including the gap episodes of missingEpisodes, which
        // are listed there without asking whether they have aired.
        if (!episode || !episode->hasAired())
            continue;
        // One download per episode is shared by the answers of all sites, so offers of different
        // sites compete for the same quality.
        auto download = std::make_shared<QVDownload>(episode);
        const QString query = download->searchQuery();
        QVDebugLog(kTag, QStringLiteral("searching for torrents matching %1"), query);
        for (const TKTorrentSearch::Ptr& site : sites) {
            search->group.enter();
            site->searchWithQuery(query, [self, search, download](const QList<TKTorrentPtr>& torrents,
                                                                  const std::optional<platform::Error>&) {
                // The site's error is dropped on purpose of the group: handleAnswer also leaves it
                // for an empty result list, so a failing site costs only its own results.
                self->handleAnswer(search, download, torrents);
            });
        }
    }
    (void)search->group.wait();
    QList<QVDownloadPtr> found;
    {
        std::lock_guard lock(search->mutex);
        found = search->found;
    }
    // Answers arrive in no fixed order, so the result is put in season and episode order, with
    // S01E10 before S02E01.
    std::stable_sort(found.begin(), found.end(), [](const QVDownloadPtr& a, const QVDownloadPtr& b) {
        const qint64 seasonA = seasonNumber(*a->episode());
        const qint64 seasonB = seasonNumber(*b->episode());
        if (seasonA != seasonB)
            return seasonA < seasonB;
        return a->episode()->number() < b->episode()->number();
    });
    // A run that finds nothing completes with an empty list, not with an error.
    platform::dispatchAsyncMain([completion, found] { completion(found, std::nullopt); });
}

void QVDownloadsFinder::handleAnswer(const std::shared_ptr<Search>& search, const QVDownloadPtr& download,
                                     const QList<TKTorrentPtr>& torrents) {
    QList<TKTorrentPtr> kept;
    QStringList titles;
    for (const TKTorrentPtr& torrent : torrents) {
        // Results without seeds have nobody to download from, so they are dropped before the
        // parser has to look at them.
        if (torrent->seeds() != 0) {
            kept.append(torrent);
            titles.append(torrent->title());
        }
    }
    if (kept.isEmpty()) {
        // This early return has to leave the group too, or searchEpisodes would go on waiting.
        search->group.leave();
        return;
    }
    // All titles go to the parser in one batch, and its results are looked up by title; kept
    // carries the torrents over to that callback.
    m_parser->parseFilenames(titles, [search, download, kept](const IMDBParser::Results& results) {
        const auto& titleInfo = search->titleInfo;
        const QVTitleInfoEpisode& episode = *download->episode();
        const QString query = download->searchQuery();
        for (const TKTorrentPtr& torrent : kept) {
            const QString title = torrent->title();
            const auto result = results.value(title);
            if (!result) {
                QVDebugLog(kTag, QStringLiteral("can't parse %1"), title);
                continue;
            }
            // Without a parsed item or a title to compare with, a match can't be shown, so the
            // result is dropped just like one with a different id.
            if (!result->item() || !titleInfo || result->item()->imdbId() != titleInfo->imdbID()) {
                QVDebugLog(kTag, QStringLiteral("ignoring %1 for %2, imdb id mismatch"), title, query);
                continue;
            }
            // Season and episode matter only for a series; for other title types the matching id
            // is enough.
            if (titleInfo && titleInfo->titleType() == QVTitleInfo::TitleTypeSeries) {
                if (result->season() != seasonNumber(episode)) {
                    QVDebugLog(kTag, QStringLiteral("ignoring %1 for %2, season mismatch"), title, query);
                    continue;
                }
                // A release of several episodes is matched by its first one: a result with
                // episodes 3 and 4 fits a search for 3, but not one for 4.
                if (result->episodes().isEmpty() || result->episodes().first() != episode.number()) {
                    QVDebugLog(kTag, QStringLiteral("ignoring %1 for %2, episode mismatch"), title, query);
                    continue;
                }
            }
            if (download->addTorrentIfNeeded(torrent) && download->isComplete())
                break;
        }
        // Each site's answer for this episode can get here with the same download, so it is listed
        // only if it is not there yet.
        if (download->hasDownloads()) {
            std::lock_guard lock(search->mutex);
            if (!search->found.contains(download))
                search->found.append(download);
        }
        // Left last, because searchEpisodes reads found as soon as the group is empty.
        search->group.leave();
    });
}

void QVDownloadsFinder::availableDownloadsWithTitleInfoAfterEpisode(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                                    const QVTitleInfo::Episode& episode,
                                                                    DownloadsCompletion completion) {
    // Without a title or a list of later episodes the normal path still runs on an empty list, so
    // the completion is called in the usual way.
    const EpisodeList episodes = titleInfo ? titleInfo->episodesAfterEpisode(episode).value_or(EpisodeList())
                                           : EpisodeList();
    availableDownloadsWithTitleInfoEpisodes(titleInfo, episodes, std::move(completion));
}

void QVDownloadsFinder::availableDownloadsWithTitleInfoAfterSeasonEpisode(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                                          qint64 season, qint64 episode,
                                                                          DownloadsCompletion completion) {
    const QVTitleInfo::Episode after = titleInfo ? titleInfo->episodeWithSeasonEpisode(season, episode) : nullptr;
    availableDownloadsWithTitleInfoAfterEpisode(titleInfo, after, std::move(completion));
}

void QVDownloadsFinder::availableDownloadsWithSeries(const QVSeriesItem& series,
                                                     const std::shared_ptr<QVTitleInfo>& titleInfo,
                                                     DownloadsCompletion completion) {
    const EpisodeList episodes = titleInfo ? missingEpisodes(series, *titleInfo) : EpisodeList();
    availableDownloadsWithTitleInfoEpisodes(titleInfo, episodes, std::move(completion));
}

// Collects the aired episodes after the newest held one, then walks the held items from newest to
// oldest and fills the gaps between neighbours. With episodes 2 and 5 held and 6 aired, the list
// starts as 6; then 3 and 4 are prepended in turn, which gives 4, 3, 6. The order within a gap
// does not reach the caller of a search, since searchEpisodes sorts its downloads.
QVDownloadsFinder::EpisodeList QVDownloadsFinder::missingEpisodes(const QVSeriesItem& series,
                                                                  const QVTitleInfo& titleInfo, const QDateTime& now) {
    const QVSeriesItem::EpisodeList held = series.episodesInDescendingOrder();
    // An item may hold several episodes. For one with 3 and 4, the gap below it ends at 3 and the
    // gap above it starts after 4. An item without numbers counts as episode 0.
    auto first = [](const QVEpisode& item) { return item.episodeNumbers().isEmpty() ? 0 : item.episodeNumbers().first(); };
    auto last = [](const QVEpisode& item) { return item.episodeNumbers().isEmpty() ? 0 : item.episodeNumbers().last(); };
    EpisodeList list;
    QVTitleInfo::Episode newest;
    if (!held.isEmpty())
        newest = titleInfo.episodeWithSeasonEpisode(held.first()->season(), last(*held.first()));
    for (const QVTitleInfo::Episode& episode : titleInfo.episodesAfterEpisode(newest).value_or(EpisodeList())) {
        if (episode->hasAired(now))
            list.append(episode);
    }
    if (held.isEmpty())
        return list;
    // The upper end of the current gap: the first episode of the newer neighbour, moved down by
    // one item at the end of each round.
    QVTitleInfo::Episode upper = titleInfo.episodeWithSeasonEpisode(held.first()->season(), first(*held.first()));
    for (qsizetype i = 1; i < held.size(); ++i) {
        const QVEpisode& item = *held.at(i);
        QVTitleInfo::Episode next =
            titleInfo.episodeAfterEpisode(titleInfo.episodeWithSeasonEpisode(item.season(), last(item)));
        // When the upper end is unknown to the title, the gap is skipped, as nothing would mark
        // where the walk has to stop.
        while (next && upper && titleInfo.episodeAirsBeforeEpisode(*next, *upper)) {
            list.prepend(next);
            next = titleInfo.episodeAfterEpisode(next);
        }
        upper = titleInfo.episodeWithSeasonEpisode(item.season(), first(item));
    }
    return list;
}
