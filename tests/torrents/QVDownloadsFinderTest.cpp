// Download offers and the downloads finder, over a fake torrent site and the real
// release-name parser asking a catalogue that answers from a table.

#include "tests/support/FakeTorrentSite.h"
#include "tests/support/TestHelpers.h"
#include "TorrentsFixtures.h"
#include "TorrentsTestSupport.h"
#include "tests/torrents/TableCatalogue.h"

#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfoSeason.h"
#include "catalogue/imdb/IMDBParser.h"
#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "torrents/QVDownloadsFinder.h"

#include <QTemporaryDir>

using qvtest::FakeTorrentSite;
using namespace torrentstest;

namespace {

// Exercises single offers for an episode, then whole searches from the configured site to the
// torrent kept for each quality. The fixture builds one finder over a temporary cache and
// settings. A search test first configures the site, then serves feed pages under the exact query
// string the finder should send, and then calls find(), which turns the asynchronous completion
// into a returned value. The show built here mixes aired and unaired episodes, so the same title
// info serves both the query and the missing-episode tests.
const QString kImdbID = QStringLiteral("tt0100001");

// Big Show: season 1 with episodes 1 to 8 aired and 9 not yet; season 10 with episode 123, not yet.
std::shared_ptr<QVTitleInfo> bigShow() {
    // The day is 10 plus the episode number, which keeps it at two digits: episode 1 gets 20150111
    // and episode 8 gets 20150118.
    QByteArray episodes;
    for (int number = 1; number <= 8; ++number)
        episodes += "{\"number\":" + QByteArray::number(number) + ",\"released\":\"201501" +
                    QByteArray::number(10 + number) + "\"},";
    // Written outside the loop because the last array element must not end in a comma. Its date
    // lies so far ahead that the episode stays unaired whenever the test runs.
    episodes += "{\"number\":9,\"released\":\"29990101\"}";
    return QVTitleInfo::titleInfoWithJSONData(
        "{\"id\":1,\"imdb_id\":\"tt0100001\",\"title\":\"Big Show\",\"kind\":\"series\",\"seasons\":["
        "{\"number\":1,\"episodes\":[" + episodes + "]},"
        "{\"number\":10,\"episodes\":[{\"number\":123,\"released\":\"29990105\"}]}]}");
}

// Numbers the items from 1 and pads the number to 40 digits, so each item has its own magnet hash
// even when titles or seeds repeat. Titles are inserted without XML escaping, so they must not
// contain an ampersand or an angle bracket.
QByteArray feed(const QList<std::pair<QByteArray, int>>& items) {
    QByteArray body = "<rss xmlns:t='http://xmlns.example.org/torrent/'><channel>";
    int n = 0;
    for (const auto& [title, seeds] : items) {
        body += "<item><title>" + title + "</title><t:magnetURI>magnet:?xt=urn:btih:" +
                QByteArray::number(++n).rightJustified(40, '0') + "</t:magnetURI><t:seeds>" +
                QByteArray::number(seeds) + "</t:seeds></item>";
    }
    return body + "</channel></rss>";
}

class QVDownloadsFinderTest : public ::testing::Test {
protected:
    // Declared first so that it exists before the members that take paths inside it, and is
    // removed only after they are destroyed.
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("settings.defaults"))};
    platform::NotificationCenter center;
    QVSettingsManager settings{defaults, center, QVSettingsManager::Environment{dir.path(), {QStringLiteral("en")}}};
    QVKVCache cache{dir.filePath(QStringLiteral("kvcache.db"))};
    FakeTorrentSite site;
    // The table has the single key "big show", so a release whose title parses to anything else
    // finds no entry and cannot match the show's IMDb id.
    std::shared_ptr<QVDownloadsFinder> finder = std::make_shared<QVDownloadsFinder>(
        cache, settings,
        std::make_shared<IMDBParser>(std::make_shared<TableCatalogue>(QHash<QString, QString>{{"big show", kImdbID}})));
    std::shared_ptr<QVTitleInfo> info = bigShow();

    QString searchTemplate() const { return site.url(QStringLiteral("/search?q={searchTerms}&rss=1")); }

    // One configured site whose template is already cached.
    void configureCachedSite() {
        // The cache key ends in the very string stored in the settings. If the two differed, the
        // finder would miss the cached template and have to ask the site's home page.
        settings.setValue(QStringList{site.bareSite()}, QVSettingsKey::TorrentSearchSites);
        cache.cacheObject(searchTemplate(), QStringLiteral("tkts:") + site.bareSite(), 43200);
    }

    // The query must already be encoded as the finder sends it, with plus signs for spaces,
    // because it is pasted into the page path as it stands.
    void servePage(const QByteArray& query, const QList<std::pair<QByteArray, int>>& items) {
        site.setPage("/search?q=" + query + "&rss=1", FakeTorrentSite::xml(feed(items)));
    }

    // The default values describe a completion that never came: no downloads, no error and not on
    // the main queue.
    struct Found {
        std::optional<QList<QVDownloadPtr>> downloads;
        std::optional<platform::Error> error;
        bool onMain = false;
    };

    Found find(const std::function<void(QVDownloadsFinder::DownloadsCompletion)>& start) {
        // The result lives on the heap and the completion shares ownership, so a completion
        // arriving after the 20 second limit still writes to valid memory.
        auto found = std::make_shared<std::optional<Found>>();
        start([found](const std::optional<QList<QVDownloadPtr>>& downloads, const std::optional<platform::Error>& error) {
            *found = Found{downloads, error, platform::DispatchQueue::main()->isCurrent()};
        });
        EXPECT_TRUE(qvtest::waitUntil([found] { return found->has_value(); }, std::chrono::seconds(20)));
        return found->value_or(Found{});
    }
};

QList<qint64> episodeNumbers(const QList<QVDownloadPtr>& downloads) {
    QList<qint64> numbers;
    for (const auto& download : downloads)
        numbers.append(download->episode()->number());
    return numbers;
}

} // namespace

TEST_F(QVDownloadsFinderTest, OffersAndQueries) {
    ASSERT_TRUE(info);
    QVDownload download(info->episodeWithSeasonEpisode(1, 2));
    // Season and episode are padded to two digits but not cut: 1 and 2 give S01E02, while 10 and
    // 123 give S10E123.
    EXPECT_EQ(download.searchQuery(), QStringLiteral("Big Show S01E02"));
    EXPECT_EQ(QVDownload(info->episodeWithSeasonEpisode(10, 123)).searchQuery(), QStringLiteral("Big Show S10E123"));

    auto make = [](const char* title, qint64 seeds) {
        auto torrent = std::make_shared<TKTorrent>();
        torrent->setTitle(QString::fromUtf8(title));
        torrent->setSeeds(seeds);
        return torrent;
    };
    // Refused for its VOSTFR tag, not for its seeds: the untagged 720p name below is taken with
    // only 10.
    EXPECT_FALSE(download.addTorrentIfNeeded(make("Big.Show.S01E02.VOSTFR.720p", 100)));
    EXPECT_FALSE(download.addTorrentIfNeeded(make("Big.Show.S01E02", 100))); // no quality
    const auto first = make("Big.Show.S01E02.720p.A", 10);
    EXPECT_TRUE(download.addTorrentIfNeeded(first));
    // Equal seeds do not replace the torrent already held, so the earlier of two 10-seed offers
    // stays under quality 2.
    EXPECT_FALSE(download.addTorrentIfNeeded(make("Big.Show.S01E02.720p.B", 10)));
    EXPECT_EQ(download.torrents().value(2), first);
    EXPECT_TRUE(download.addTorrentIfNeeded(make("Big.Show.S01E02.1080p", 3)));
    EXPECT_FALSE(download.isComplete());
    // A seed count of -1 does not bar an offer. The hdtv name fills quality 1, the last gap after
    // 720p (2) and 1080p (3), and so completes the download.
    EXPECT_TRUE(download.addTorrentIfNeeded(make("Big.Show.S01E02.hdtv", -1)));
    EXPECT_EQ(download.qualities(), (QList<qint64>{1, 2, 3}));
    EXPECT_TRUE(download.isComplete());

    auto url = await<std::pair<std::optional<QUrl>, std::optional<platform::Error>>>([&](auto set) {
        QVDownload(info->episodeWithSeasonEpisode(1, 3)).URLWithQuality(
            2, [set](const std::optional<QUrl>& url, const std::optional<platform::Error>& error) { set({url, error}); });
    });
    // The outer optional shows that the completion ran. Inside it, a download without torrents
    // reports neither a URL nor an error.
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->first);
    EXPECT_FALSE(url->second);
}

TEST_F(QVDownloadsFinderTest, NoSiteConfigured) {
    std::optional<platform::Error> error;
    bool called = false;
    // Capturing locals by reference relies on the completion running before this call returns,
    // which the next assertion checks without waiting.
    finder->initializeSearchWithCompletion([&](const std::optional<platform::Error>& e) {
        called = true;
        error = e;
    });
    ASSERT_TRUE(called); // at once, on the caller's thread
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QVErrorDomain);
    EXPECT_EQ(error->code(), 6);
}

TEST_F(QVDownloadsFinderTest, FindsTheBestOfferPerQuality) {
    configureCachedSite();
    // For 1080p the 90-seed name must win although the VOSTFR one has 95, and the "Elsewhere"
    // title is not in the catalogue table. The two 720p offers tie at 10, so the first is kept.
    // The 480p offer then fills the third quality and ends the search.
    servePage("Big+Show+S01E02", {{"Big.Show.S01E02.1080p.BETTER", 90},
                                  {"Big.Show.S01E02.VOSTFR.1080p", 95},
                                  {"Elsewhere.Big.Show.S01E02.1080p", 80},
                                  {"Big.Show.S01E02.720p.HDTV", 10},
                                  {"Big.Show.S01E02.720p.WEB", 10},
                                  {"Big.Show.S01E02.1080p.dead", 0},
                                  {"Big.Show.S01E02.480p", 5},
                                  {"Unheard.Of.Big.Show.S01E02.720p", 1}});
    QStringList lines;
    std::mutex linesMutex;
    // The sink locks because log lines may arrive from a thread other than the test's.
    const QVLogSink saved = QVSetLogSink([&](const QString& line) {
        std::lock_guard lock(linesMutex);
        lines.append(line);
    });
    qputenv("QV_DEBUG", "torrent");
    const Found found = find([&](auto completion) {
        finder->availableDownloadsWithTitleInfoEpisodes(info, {info->episodeWithSeasonEpisode(1, 2)}, completion);
    });
    qunsetenv("QV_DEBUG");
    // The earlier sink goes back before the test ends, since the one installed here refers to
    // local variables.
    QVSetLogSink(saved);

    EXPECT_TRUE(found.onMain);
    EXPECT_FALSE(found.error);
    ASSERT_TRUE(found.downloads);
    ASSERT_EQ(found.downloads->size(), 1);
    const auto torrents = found.downloads->first()->torrents();
    EXPECT_EQ(torrents.value(3)->title(), QStringLiteral("Big.Show.S01E02.1080p.BETTER"));
    EXPECT_EQ(torrents.value(2)->title(), QStringLiteral("Big.Show.S01E02.720p.HDTV"));
    EXPECT_EQ(torrents.value(1)->title(), QStringLiteral("Big.Show.S01E02.480p"));
    // Nothing asked the home page: the template came from the cache.
    for (const auto& request : site.requests())
        EXPECT_TRUE(request.target.startsWith("/search?")) << request.target.constData();
    std::lock_guard lock(linesMutex);
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("searching for torrents matching Big Show S01E02")));
    // The line shows that this offer was examined and then turned down, not merely skipped.
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("Elsewhere.Big.Show.S01E02.1080p")));
    // Complete after the 480p offer: the last result was never looked at.
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("Unheard.Of")));
}

TEST_F(QVDownloadsFinderTest, MissingEpisodesOfAHeldSeries) {
    auto imdbItem = std::make_shared<IMDBItem>();
    imdbItem->setImdbId(kImdbID);
    imdbItem->setType(IMDBItem::TypeSeries);
    auto series = std::make_shared<QVSeriesItem>(imdbItem);
    for (qint64 number : {1, 2, 3, 5})
        series->addEpisode(std::make_shared<QVEpisode>(1, QList<qint64>{number}, nullptr));
    QList<qint64> asked;
    // Held are 1, 2, 3 and 5, and aired are 1 to 8, which leaves 4, 6, 7 and 8. Episode 9 and
    // S10E123 are absent because their dates lie ahead.
    for (const auto& episode : QVDownloadsFinder::missingEpisodes(*series, *info))
        asked.append(episode->number());
    EXPECT_EQ(asked, (QList<qint64>{4, 6, 7, 8}));

    // Each page offers only 720p, so a download is returned even when its other qualities stay
    // empty.
    configureCachedSite();
    for (const char* number : {"08", "04", "07", "06"})
        servePage(QByteArray("Big+Show+S01E") + number, {{QByteArray("Big.Show.S01E") + number + ".720p", 3}});
    const Found found = find([&](auto completion) { finder->availableDownloadsWithSeries(*series, info, completion); });
    ASSERT_TRUE(found.downloads);
    EXPECT_EQ(episodeNumbers(*found.downloads), (QList<qint64>{4, 6, 7, 8}));
}

TEST_F(QVDownloadsFinderTest, DiscoveredTemplatesAreCached) {
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-opensearch.html"))));
    site.setPage("/opensearch.xml", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("opensearch-rss.xml"))));
    // The site is configured by its full URL here, and the cache lookup below must use that same
    // string after the prefix.
    settings.setValue(QStringList{site.url(QStringLiteral("/"))}, QVSettingsKey::TorrentSearchSites);

    auto error = await<std::optional<platform::Error>>([&](auto set) {
        finder->initializeSearchWithCompletion([set](const std::optional<platform::Error>& e) { set(e); });
    });
    // The first check is that the completion came at all, the second that it carried no error.
    ASSERT_TRUE(error);
    EXPECT_FALSE(*error);
    ASSERT_EQ(finder->searchSites().size(), 1);

    struct Entry {
        std::optional<QVariant> value;
        qint64 created;
        qint64 expires;
    };
    auto entry = await<Entry>([&](auto set) {
        cache.cachedObjectForKey(QStringLiteral("tkts:") + site.url(QStringLiteral("/")), false,
                                 [set](const std::optional<QVariant>& value, qint64 created, qint64 expires) {
                                     set(Entry{value, created, expires});
                                 });
    });
    ASSERT_TRUE(entry && entry->value);
    EXPECT_EQ(entry->value->toString(), finder->searchSites().first()->searchTemplate());
    EXPECT_EQ(entry->expires - entry->created, 43200);
}
