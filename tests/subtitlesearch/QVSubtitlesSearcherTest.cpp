/*
 * Tests the subtitle search from item to loaded subtitles: a request is built from the item,
 * providers or the cache answer it, file names are parsed to drop results for other titles, and
 * the best remaining file per language is loaded. Some tests run against a fake OpenSubtitles
 * server, others against scripted providers or single static steps. Settings, bundle values,
 * provider keys and the cache are shared by the whole process, so each test that searches sets its
 * languages first, and scripted providers carry different names to keep their cache entries apart.
 */
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include "core/QVKVCache.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFile.h"
#include "platform/foundation/Bundle.h"
#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/subtitlesearch/SearchTestItems.h"
#include "tests/support/FakeOpenSubtitlesServer.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace searchtest;
using qvtest::FakeOpenSubtitlesServer;

namespace {

// One valid cue, used as the content of each file that is meant to load, whether served plain,
// served gzipped or put straight into the cache.
const QByteArray Srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n";

// What one search handed to its completion. onMain records whether the completion ran on the
// application's thread.
struct Found {
    QVSubtitlesSearcher::SubtitlesList subtitles;
    std::optional<platform::Error> error;
    bool onMain = false;
};

// Turns the asynchronous search into a blocking call: the completion stores its arguments and the
// wait ends when they arrive. After 20 seconds without an answer the expectation fails.
Found run(QVSubtitlesSearcher& searcher, const std::shared_ptr<QVItem>& item) {
    subtitlestest::Awaited<Found> found;
    searcher.searchSubtitlesWithItem(item, [&found](const auto& subtitles, const auto& error) {
        found.set({subtitles, error, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    EXPECT_TRUE(found.wait(std::chrono::seconds(20)));
    return found.value();
}

// Reduces the subtitles to language and URL path, so comparisons do not depend on the fake
// server's address. A second entry for a language would replace the first, so this map cannot show
// duplicates.
QMap<QString, QString> byLanguage(const QVSubtitlesSearcher::SubtitlesList& subtitles) {
    QMap<QString, QString> map;
    for (const auto& s : subtitles)
        map.insert(s->language(), s->URL().path());
    return map;
}

// Replaces the real file name parser: it ignores the names it is given and calls the completion
// with the fixed table before returning. Tests thereby decide which title each file name belongs
// to.
QVSubtitlesSearcher::FilenameParser tableParser(IMDBParser::Results table) {
    return [table](const QStringList&, const IMDBParser::Completion& completion) { completion(table); };
}

void setLanguages(const QStringList& languages) {
    QVSettingsManager::sharedManager().setValue(languages, u"subtitles-languages"_s);
}

// A video of 128 KiB whose hash the fake's rows carry.
QString writeVideo(const QTemporaryDir& dir, quint64* hash) {
    // 131072 bytes are exactly two blocks of 65536, so the first and last blocks passed to the
    // hash cover the file without overlapping.
    QByteArray bytes(131072, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so the two blocks differ:
    // byte 0 is 0, while byte 65536 is 175.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    QFile file(dir.filePath(u"The.Movie.2014.1080p.mkv"_s));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The write may still be buffered here. The QFile destructor closes the file on return, so
    // callers find all the bytes on disk.
    file.write(bytes);
    *hash = QVFile::hashWithStartBlock(bytes.left(65536), bytes.right(65536), bytes.size());
    return file.fileName();
}

} // namespace

TEST(QVSubtitlesSearcher, EndToEndThroughOpenSubtitles) {
    FakeOpenSubtitlesServer server;
    QTemporaryDir dir;
    quint64 hash = 0;
    const QString video = writeVideo(dir, &hash);
    // Hexadecimal without padding, the form expected in the query's moviehash below. The cache key
    // writes the same number in decimal.
    const QString hashText = QString::number(hash, 16);
    // All rows share hash, size and film number, so only language, path and file name set them
    // apart. The number 68646 is tt0068646 without its prefix and leading zeros.
    const auto row = [&](const QString& language, const QString& path, const QString& name) {
        return QVariantMap{{u"SubFormat"_s, u"srt"_s},         {u"SubLanguageID"_s, language},
                           {u"SubDownloadLink"_s, server.url(path).toString()},
                           {u"SubFileName"_s, name},           {u"MovieHash"_s, hashText},
                           {u"MovieByteSize"_s, u"131072"_s}, {u"IDMovieImdb"_s, u"68646"_s}};
    };
    // English: the empty file shares the longest prefix but is no subtitles; the 404
    // is skipped; the gzipped one is loaded. Brazilian: one file. French: not asked for.
    server.addRow(row(u"eng"_s, u"/empty.srt"_s, u"The.Movie.2014.1080p.srt"_s));
    server.addRow(row(u"eng"_s, u"/missing.srt"_s, u"The.Movie.2014.1080p.x.srt"_s));
    // Shares 15 characters with the played name ("The.Movie.2014."), against 21 for the two rows
    // above, so it is chosen only because neither of those yields subtitles.
    server.addRow(row(u"eng"_s, u"/good.srt.gz"_s, u"The.Movie.2014.srt"_s));
    // This file would load, but the parser table below gives it tt0000001, which is not the item's
    // film.
    server.addRow(row(u"eng"_s, u"/other.srt"_s, u"Another.Film.srt"_s));
    server.addRow(row(u"pob"_s, u"/pt.srt"_s, u"The.Movie.2014.720p.srt"_s));
    server.addRow(row(u"fre"_s, u"/fr.srt"_s, u"The.Movie.2014.srt"_s));
    server.serveFile(u"/empty.srt"_s, QByteArray());
    server.serveFile(u"/good.srt.gz"_s, subtitlestest::runTool(u"gzip"_s, {u"-c"_s}, Srt));
    server.serveFile(u"/other.srt"_s, Srt);
    server.serveFile(u"/pt.srt"_s, Srt);

    // Endpoint, key and languages are all in place before the searcher is created, so its provider
    // talks to the fake server from the first call.
    platform::Bundle::main().setInfoValue(u"QVOpenSubtitlesURL"_s, server.endpoint().toString());
    QVSubtitlesSearcher::setKey(u"Key 1"_s, u"OpenSubtitles"_s);
    setLanguages({u"en"_s, u"pt_BR"_s});
    auto searcher = QVSubtitlesSearcher::searcher();
    searcher->setFilenameParser(tableParser(parsedTable({
        {u"The.Movie.2014.1080p.srt"_s, u"tt0068646"_s, -1, {}},
        {u"The.Movie.2014.1080p.x.srt"_s, u"tt0068646"_s, -1, {}},
        {u"The.Movie.2014.srt"_s, u"tt0068646"_s, -1, {}},
        {u"Another.Film.srt"_s, u"tt0000001"_s, -1, {}},
        {u"The.Movie.2014.720p.srt"_s, u"tt0068646"_s, -1, {}},
    })));
    auto item = std::make_shared<FileItem>(QUrl::fromLocalFile(video), u"The.Movie.2014.1080p.mkv"_s);
    item->imdbIDValue = u"tt0068646"_s;
    item->imdbTypeValue = 1;

    const Found found = run(*searcher, item);
    EXPECT_TRUE(found.onMain);
    EXPECT_FALSE(found.error);
    EXPECT_EQ(byLanguage(found.subtitles),
              (QMap<QString, QString>{{u"en"_s, u"/good.srt.gz"_s}, {u"pt_BR"_s, u"/pt.srt"_s}}));
    const QList<FakeOpenSubtitlesServer::Call> calls = server.calls();
    // Stops the test here if the login or the search call is missing, since both are indexed
    // below.
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[0].method, u"LogIn"_s);
    // The second parameter holds the list of queries, and the first query is the one by hash and
    // size. The languages keep the order of the setting, with en sent as eng and pt_BR as pob.
    EXPECT_EQ(calls[1].parameters.value(1).toList().first().toMap(),
              (QVariantMap{{u"moviehash"_s, hashText}, {u"moviebytesize"_s, u"131072"_s},
                           {u"sublanguageid"_s, u"eng,pob"_s}}));
    // The key set for OpenSubtitles travels as the user agent of the request.
    EXPECT_EQ(calls[0].userAgent, "Key 1");

    // The same search again: the provider's answer and the files come from the cache.
    const int fileRequests = server.fileRequestCount();
    const qsizetype callCount = server.calls().size();
    EXPECT_EQ(byLanguage(run(*searcher, item).subtitles), byLanguage(found.subtitles));
    // An unchanged count means that not even a new LogIn was sent. The file count below grows by
    // 4: two files that gave nothing, each requested once for both queries.
    EXPECT_EQ(server.calls().size(), callCount);
    // The 404 and the empty file are not cached; both queries found each of them.
    EXPECT_EQ(server.fileRequestCount(), fileRequests + 4);
}

// A film on a share that still answers names and sizes but no longer its bytes (a client
// answering from its caches while the server is quiet): its hash cannot be read, and the
// search goes on by the film's catalogue identity instead of waiting for the server.
TEST(QVSubtitlesSearcher, AFilmWhoseOpeningWaitsIsSearchedWithoutItsHash) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    QTemporaryDir served;
    quint64 hash = 0;
    // Only the name is kept, because the film is opened through the share and not from the served
    // folder. The hash goes unused, as the search must manage without it.
    const QString name = QFileInfo(writeVideo(served, &hash)).fileName();
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(u"share"_s), served.path(),
                                qvtest::StallingMount::Answering::AllButContents);
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    // Should the search wait on the share, the share goes after a while, and the test says so.
    qvtest::ReleaseAfter watchdog(share, std::chrono::seconds(15));

    FakeOpenSubtitlesServer server;
    // The row has no MovieHash or MovieByteSize, just the film's number, so it stands for an
    // answer found by title.
    server.addRow({{u"SubFormat"_s, u"srt"_s},
                   {u"SubLanguageID"_s, u"eng"_s},
                   {u"SubDownloadLink"_s, server.url(u"/by-title.srt"_s).toString()},
                   {u"SubFileName"_s, u"The.Movie.2014.srt"_s},
                   {u"IDMovieImdb"_s, u"68646"_s}});
    server.serveFile(u"/by-title.srt"_s, Srt);
    platform::Bundle::main().setInfoValue(u"QVOpenSubtitlesURL"_s, server.endpoint().toString());
    QVSubtitlesSearcher::setKey(u"Key 1"_s, u"OpenSubtitles"_s);
    setLanguages({u"en"_s});
    auto searcher = QVSubtitlesSearcher::searcher();
    // Limits how long the search waits for the hash. 300 ms keeps a passing run far below the 15
    // seconds after which the watchdog releases the share.
    searcher->setHashWait(std::chrono::milliseconds(300));
    searcher->setFilenameParser(tableParser(parsedTable({{u"The.Movie.2014.srt"_s, u"tt0068646"_s, -1, {}}})));
    auto item = std::make_shared<FileItem>(QUrl::fromLocalFile(share.folder() + u'/' + name), name);
    item->imdbIDValue = u"tt0068646"_s;
    item->imdbTypeValue = 1;

    subtitlestest::Awaited<Found> found;
    // The thread is not examined in this test, so onMain is simply filled with true.
    searcher->searchSubtitlesWithItem(item, [&found](const auto& subtitles, const auto& error) {
        found.set({subtitles, error, true});
    });
    // The wait is longer than the watchdog's 15 seconds, so a search stuck on the share still gets
    // to finish once the share is released. That separates "waited for the bytes" from "never
    // ended".
    const bool told = found.wait(std::chrono::seconds(30));
    // Read before the watchdog is stopped, so that it tells whether the share had already been
    // released when the search ended.
    const bool releasedFirst = share.released();
    watchdog.stop();
    ASSERT_TRUE(told) << "the search never ended";
    EXPECT_FALSE(releasedFirst) << "the search ended only once the share went away: it waited for the film's bytes";
    EXPECT_EQ(byLanguage(found.value().subtitles), (QMap<QString, QString>{{u"en"_s, u"/by-title.srt"_s}}));
    // Looks through every call, the login included. A call whose second parameter is not a list
    // has no queries to check.
    for (const FakeOpenSubtitlesServer::Call& call : server.calls()) {
        for (const QVariant& query : call.parameters.value(1).toList())
            EXPECT_FALSE(query.toMap().contains(u"moviehash"_s)) << "a hash was sent that could not have been read";
    }
}

TEST(QVSubtitlesSearcher, CacheKeyCachedAnswerAndStaleFallback) {
    QVSubtitlesSearchResult::registerArchiveClass();
    setLanguages({u"en"_s});
    auto provider = std::make_shared<ScriptedProvider>(u"Scripted"_s);
    // The provider fails on each call in this test, so any subtitles found must come from the
    // cache.
    provider->error = platform::Error(u"test"_s, 9);
    auto searcher = QVSubtitlesSearcher::searcherWithProviders({provider});
    searcher->setFilenameParser(tableParser(parsedTable({{u"a.srt"_s, u"tt1"_s, -1, {}}})));
    auto item = std::make_shared<AnsweringItem>();
    item->id = u"tt1"_s;
    item->type = 1;

    QVSubtitlesSearchRequest request;
    // The key joins provider name, languages, hash, size and file name. A fresh request gives hash
    // 0, size -1 and "(null)" for the null name, which is also the key this item's searches use
    // below.
    EXPECT_EQ(QVSubtitlesSearcher::cacheKeyWithRequest(request, {u"en"_s, u"fr"_s}, *provider),
              u"ssrq-Scripted:en,fr:0:-1:(null)"_s);
    // The largest 64-bit value shows that the hash is written unsigned; a signed conversion would
    // print -1.
    request.movieHash = 18446744073709551615ULL;
    request.fileSize = 5;
    request.filename = u"x.mkv"_s;
    EXPECT_EQ(QVSubtitlesSearcher::cacheKeyWithRequest(request, {u"en"_s}, *provider),
              u"ssrq-Scripted:en:18446744073709551615:5:x.mkv"_s);

    // Nothing cached and a provider error: that error.
    Found failed = run(*searcher, item);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 9);

    // A stale answer replaces the failure; the file loads from the cache's "subdata:".
    const QUrl url(u"http://127.0.0.1:9/a.srt"_s);
    QVKVCache::sharedCache().cacheObject(QVariant(Srt), u"subdata:"_s + url.toString());
    // The entry is found only if its key matches the item's request exactly. The last argument is
    // its lifetime: with 0.5 the provider is still asked, with 3600 further down it is not.
    QVKVCache::sharedCache().cacheObject(QVariantList{platform::KeyedArchiver::wrap(result(u"en"_s, url, u"a.srt"_s))},
                                         u"ssrq-Scripted:en:0:-1:(null)"_s, 0.5);
    Found stale = run(*searcher, item);
    EXPECT_FALSE(stale.error);
    EXPECT_EQ(byLanguage(stale.subtitles), (QMap<QString, QString>{{u"en"_s, u"/a.srt"_s}}));
    // One call from the failed search and one from this one: the provider was asked again, and its
    // error gave way to the cached list.
    EXPECT_EQ(provider->calls, 2);

    // A fresh entry answers without asking the provider.
    QVKVCache::sharedCache().cacheObject(QVariantList{platform::KeyedArchiver::wrap(result(u"en"_s, url, u"a.srt"_s))},
                                         u"ssrq-Scripted:en:0:-1:(null)"_s, 3600);
    EXPECT_EQ(run(*searcher, item).subtitles.size(), 1);
    EXPECT_EQ(provider->calls, 2);
}

TEST(QVSubtitlesSearcher, NothingFoundAndLateAnswers) {
    setLanguages({u"en"_s});
    auto quiet = std::make_shared<ScriptedProvider>(u"Quiet"_s);
    auto searcher = QVSubtitlesSearcher::searcherWithProviders({quiet});
    searcher->setFilenameParser(tableParser({}));
    // A null item is allowed. It yields the empty request checked below: hash 0, size -1, a null
    // file name and no catalogue item.
    const Found nothing = run(*searcher, nullptr);
    EXPECT_TRUE(nothing.subtitles.isEmpty());
    ASSERT_TRUE(nothing.error);
    EXPECT_EQ(nothing.error->domain(), QVSubtitlesSearchErrorDomain);
    EXPECT_EQ(nothing.error->code(), 2);
    EXPECT_EQ(nothing.error->localizedDescription(), u"No subtitles found."_s);
    QVSubtitlesSearchRequest request = quiet->lastRequest;
    EXPECT_EQ(request.movieHash, 0u);
    EXPECT_EQ(request.fileSize, -1);
    EXPECT_TRUE(request.filename.isNull());
    EXPECT_FALSE(request.imdbItem);

    // A provider that answers after the wait: not used, but cached for next time.
    auto late = std::make_shared<ScriptedProvider>(u"Late"_s);
    // The provider answers after 400 ms but the searcher waits only 50 ms, so the search is over
    // well before the results arrive.
    late->delay = std::chrono::milliseconds(400);
    late->results = QVSubtitlesSearchResultList{result(u"en"_s, QUrl(u"http://127.0.0.1:9/l.srt"_s), u"l.srt"_s)};
    auto impatient = QVSubtitlesSearcher::searcherWithProviders({late});
    impatient->setProviderWait(std::chrono::milliseconds(50));
    impatient->setFilenameParser(tableParser(parsedTable({{u"l.srt"_s, u"tt1"_s, -1, {}}})));
    // Giving up on a slow provider reports the same code 2 as finding nothing.
    EXPECT_EQ(run(*impatient, nullptr).error->code(), 2);
    // The late answer is stored some time after the search has ended, so the cache is polled until
    // its key appears. The lookup is asynchronous too, hence a new Awaited for each attempt.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        subtitlestest::Awaited<bool> cached;
        QVKVCache::sharedCache().cachedObjectForKey(u"ssrq-Late:en:0:-1:(null)"_s,
                                                    [&cached](std::optional<QVariant> object, qint64, qint64) {
                                                        cached.set(object.has_value());
                                                    });
        return cached.wait() && cached.value();
    }));
}

// Covers the rule that ties a parsed file name to the wanted title. An unparsed name is refused,
// and without an item any parsed name passes. Otherwise the ids must match; a movie then ignores
// season and episodes, while an episode needs the same season and a shared episode number.
TEST(QVSubtitlesSearcher, Validation) {
    auto movie = std::make_shared<QVSubtitlesSearcherIMDBItem>();
    movie->setImdbID(u"tt1"_s);
    movie->setImdbType(1);
    auto episode = std::make_shared<QVSubtitlesSearcherIMDBItem>();
    episode->setImdbID(u"tt2"_s);
    episode->setImdbType(3);
    episode->setImdbSeason(1);
    episode->setImdbEpisodes(QList<qint64>{4});
    const auto parsed = [](const QString& id, qint64 season, QList<qint64> episodes) {
        auto item = std::make_shared<IMDBItem>();
        item->setImdbId(id);
        return std::make_shared<IMDBParserResult>(item, season, episodes);
    };
    struct Case {
        const char* name;
        // A plain pointer that does not own the item: movie and episode above keep the objects
        // alive while the cases run.
        const QVIMDBItemProtocol* item;
        std::shared_ptr<IMDBParserResult> parserResult;
        bool valid;
    };
    const Case cases[] = {
        {"not parsed", movie.get(), nullptr, false},
        {"nil item, parsed", nullptr, parsed(u"tt9"_s, 2, {3}), true},
        {"movie, same id, any episode", movie.get(), parsed(u"tt1"_s, 5, {6}), true},
        {"movie, other id", movie.get(), parsed(u"tt3"_s, -1, {}), false},
        {"episode 4 of season 1", episode.get(), parsed(u"tt2"_s, 1, {4, 5}), true},
        {"episode 3 for episode 4", episode.get(), parsed(u"tt2"_s, 1, {3}), false},
        {"other season", episode.get(), parsed(u"tt2"_s, 2, {4}), false},
        {"no episode parsed", episode.get(), parsed(u"tt2"_s, 1, {}), false},
    };
    // Every case uses this same fresh result, so the verdict depends on the item and the parser
    // result alone. For example, parsed episodes 4 and 5 are accepted for wanted episode 4, but an
    // empty list is not.
    const QVSubtitlesSearchResult result;
    for (const Case& c : cases)
        EXPECT_EQ(QVSubtitlesSearcher::resultIsValidForItem(result, c.item, c.parserResult.get()), c.valid) << c.name;
}

TEST(QVSubtitlesSearcher, Ranking) {
    const QString played = u"Show.Name.S01E04.720p.HDTV.x264-GRP.mkv"_s;
    // The confidences run against the prefix lengths, 0.9 for the shorter and 0.1 for the longer,
    // so the comparison with a played name shows that the prefix outranks the confidence.
    const auto twelve = result(u"en"_s, {}, u"show.name.s0-other.srt"_s, 0.9f);
    const auto twenty = result(u"en"_s, {}, u"SHOW.NAME.S01E04.720x.srt"_s, 0.1f);
    // Case is ignored: "Show.Name.S0" matches, then "-" meets "1", which gives 12. The other name
    // matches up to "720", where "x" meets "p", giving 20.
    EXPECT_EQ(QVSubtitlesSearcher::maximumLengthOfPrefix(twelve->filename, played), 12);
    EXPECT_EQ(QVSubtitlesSearcher::maximumLengthOfPrefix(twenty->filename, played), 20);
    EXPECT_TRUE(QVSubtitlesSearcher::resultIsBetterThanResult(*twenty, *twelve, played));
    EXPECT_FALSE(QVSubtitlesSearcher::resultIsBetterThanResult(*twelve, *twenty, played));
    // Without a played name the confidence decides; a tie keeps the earlier result.
    EXPECT_TRUE(QVSubtitlesSearcher::resultIsBetterThanResult(*twelve, *twenty, QString()));
    // Has the same confidence as twelve. Better means strictly better, so an equal result does not
    // displace the one already held.
    const auto same = result(u"en"_s, {}, u"x.srt"_s, 0.9f);
    EXPECT_FALSE(QVSubtitlesSearcher::resultIsBetterThanResult(*same, *twelve, QString()));
    EXPECT_EQ(QVSubtitlesSearcher::maximumLengthOfPrefix(u"\u00e9a"_s, u"\u00c9a"_s), 0); // ASCII folding only
}

TEST(QVSubtitlesSearcher, RequestFromItems) {
    // Waits for the request, which is delivered through a callback, so each check below can use it
    // as a plain value.
    const auto requestFor = [](const std::shared_ptr<QVItem>& item) {
        subtitlestest::Awaited<QVSubtitlesSearchRequest> request;
        QVSubtitlesSearcher::prepareRequestWithItem(item, [&request](const auto& r) { request.set(r); });
        EXPECT_TRUE(request.wait());
        return request.value();
    };
    auto movie = std::make_shared<AnsweringItem>();
    movie->id = u"tt0068646"_s;
    movie->type = 1;
    const QVSubtitlesSearchRequest movieRequest = requestFor(movie);
    EXPECT_EQ(movieRequest.movieHash, 0u);
    EXPECT_EQ(movieRequest.fileSize, -1);
    ASSERT_TRUE(movieRequest.imdbItem);
    EXPECT_EQ(movieRequest.imdbItem->imdbID(), u"tt0068646"_s);
    EXPECT_EQ(movieRequest.imdbItem->imdbSeason(), 0);
    // The same item is changed between requests, and each request reflects its current state. Type
    // 2 with no season or episodes gives no catalogue item; adding season 3 and episode 7 gives
    // one.
    movie->type = 2;
    EXPECT_FALSE(requestFor(movie).imdbItem);
    movie->season = 3;
    movie->episodes = QList<qint64>{7};
    EXPECT_EQ(requestFor(movie).imdbItem->imdbEpisodes(), QList<qint64>{7});

    QTemporaryDir dir;
    quint64 hash = 0;
    const QString video = writeVideo(dir, &hash);
    // The item's name differs from the file's name on disk, which shows that the request takes its
    // filename from the item and not from the URL.
    const QVSubtitlesSearchRequest fileRequest =
        requestFor(std::make_shared<FileItem>(QUrl::fromLocalFile(video), u"name.mkv"_s));
    EXPECT_EQ(fileRequest.movieHash, hash);
    EXPECT_EQ(fileRequest.fileSize, 131072);
    EXPECT_EQ(fileRequest.filename, u"name.mkv"_s);
    ASSERT_TRUE(fileRequest.imdbItem); // a file item that is a catalogue item stands for itself
}

TEST(QVSubtitlesSearcher, ProvidersAndKeys) {
    // The key is stored under the provider's name before such a provider exists, and is handed
    // over once a searcher is created with it.
    QVSubtitlesSearcher::setKey(u"secret"_s, u"Keyed"_s);
    QVSubtitlesSearcher::setKey(QString(), u"Keyed"_s); // ignored
    // Records the key it is given, so the test can see that the stored one arrived and that the
    // null one did not replace it.
    struct Keyed : ScriptedProvider {
        Keyed() : ScriptedProvider(u"Keyed"_s) {}
        bool setKey(const QString& key) override {
            received = key;
            return true;
        }
        QString received;
    };
    auto keyed = std::make_shared<Keyed>();
    // The repeated provider and the null pointer are both dropped, leaving one.
    auto searcher = QVSubtitlesSearcher::searcherWithProviders({keyed, keyed, nullptr});
    EXPECT_EQ(searcher->providers().size(), 1);
    EXPECT_EQ(keyed->received, u"secret"_s);
    EXPECT_EQ(QVSubtitlesSearcher::searcher()->providers().first()->name(), u"OpenSubtitles"_s);
    EXPECT_TRUE(QVSubtitlesSearcher::defaultSearchLanguages().contains(u"en"_s));
}
