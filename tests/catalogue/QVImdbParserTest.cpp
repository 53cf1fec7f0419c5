// File identification: the offline parse, the service's identification and their merge.

#include "APITestSupport.h"

#include "catalogue/QVImdbParser.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTabularItem.h"
#include "catalogue/imdb/IMDBSearch.h"
#include "libraries/QVFilesystemFile.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/ProcessSetup.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/ProcessOfItsOwn.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QRandomGenerator>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace apitest;

namespace {

class QVImdbParserTest : public APITest {
protected:
    struct Outcome {
        QList<std::shared_ptr<QVMovieItem>> movies;
        QList<std::shared_ptr<QVSeriesItem>> series;
        QList<std::shared_ptr<QVItem>> files;
        bool onMainThread = false;
    };

    // With `early`, the early answer is kept there; it must come before the completion.
    // What the answers fill outlives a wait that gave up: they may still come after it.
    Outcome parse(const QVImdbParser::FileList& files, std::optional<Outcome>* early = nullptr,
                  std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto outcome = std::make_shared<std::optional<Outcome>>();
        auto earlyAnswer = std::make_shared<std::optional<Outcome>>();
        auto earlyFirst = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        parser->parseFiles(
            files,
            [outcome, done](const auto& movies, const auto& series, const auto& unidentified) {
                *outcome = Outcome{movies, series, unidentified, platform::DispatchQueue::main()->isCurrent()};
                *done = true;
            },
            {},
            early ? QVImdbParser::EarlyAnswer([earlyAnswer, earlyFirst, done](const auto& movies, const auto& series,
                                                                              const auto& unidentified) {
                *earlyAnswer = Outcome{movies, series, unidentified, false};
                *earlyFirst = !*done;
            })
                  : QVImdbParser::EarlyAnswer());
        EXPECT_TRUE(qvtest::waitUntil([&] { return outcome->has_value(); }, wait));
        if (early) {
            EXPECT_TRUE(*earlyFirst);
            *early = *earlyAnswer;
        }
        return outcome->value_or(Outcome{});
    }

    static std::shared_ptr<QVFileProtocol> file(const QString& name) {
        return std::make_shared<TestFile>(name, QUrl::fromLocalFile(u"/media/"_s + name));
    }

    std::shared_ptr<dbtest::StubCatalogue> catalogue = std::make_shared<dbtest::StubCatalogue>(
        QHash<QString, std::pair<QString, qint64>>{{u"the show"_s, {u"tt0100000"_s, 2}},
                                                   {u"some film 2010"_s, {u"tt0200000"_s, 1}}});
    std::shared_ptr<QVImdbParser> parser;
};

TEST_F(QVImdbParserTest, EmptyBatchCompletesOnTheMainQueueWithoutARequest) {
    api = makeClient();
    parser = std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(catalogue), api);
    const Outcome outcome = parse({});
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_TRUE(outcome.movies.isEmpty() && outcome.series.isEmpty() && outcome.files.isEmpty());
    EXPECT_TRUE(service.requestsTo(u"/identify"_s).isEmpty());
}

// The series a batch builds is its own until the batch completes: nobody can be watching
// it, so its episodes are not announced one by one on the main thread.
TEST_F(QVImdbParserTest, TenEpisodesMakeOneSeriesWithoutARequest) {
    api = makeClient();
    parser = std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(catalogue), api);
    QVImdbParser::FileList files;
    for (int episode = 1; episode <= 10; ++episode)
        files.append(file(u"The.Show.S01E%1.720p.mkv"_s.arg(episode, 2, 10, QLatin1Char('0'))));
    const qvtest::NotificationRecorder announcements({QString(QVTabularItemDidAddItemNotification)});
    const Outcome outcome = parse(files);
    EXPECT_EQ(announcements.count(QString(QVTabularItemDidAddItemNotification)), 0);
    ASSERT_EQ(outcome.series.size(), 1);
    EXPECT_EQ(outcome.series[0]->episodes().size(), 10);
    EXPECT_EQ(outcome.series[0]->imdbID(), u"tt0100000"_s);
    EXPECT_TRUE(outcome.movies.isEmpty());
    EXPECT_TRUE(outcome.files.isEmpty());
    EXPECT_TRUE(service.requestsTo(u"/identify"_s).isEmpty());
}

// A mixed batch: local movie and episode, a server movie and a server episode of the
// local series, and files nothing identifies; each file lands exactly once.
TEST_F(QVImdbParserTest, MixedBatchMergesLocalAndServerResults) {
    api = makeClient();
    parser = std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(catalogue), api);
    service.identifyByName(u"unknown-movie.mkv"_s,
                           {{u"imdb_id"_s, u"tt0300000"_s}, {u"kind"_s, u"movie"_s}, {u"title"_s, u"Found"_s}});
    service.identifyByName(u"show-special.mkv"_s, {{u"imdb_id"_s, u"tt0100000"_s}, {u"kind"_s, u"series"_s}});
    service.setEpisodes(u"show-special.mkv"_s, 1, {5});
    const QVImdbParser::FileList files = {
        file(u"Some.Film.2010.mkv"_s),  file(u"The.Show.S01E01.mkv"_s), file(u"unknown-movie.mkv"_s),
        file(u"show-special.mkv"_s),    file(u"nothing-here.mkv"_s),    std::make_shared<TestFile>(QString(), QUrl()),
    };
    std::optional<Outcome> early;
    const Outcome outcome = parse(files, &early);
    ASSERT_EQ(outcome.movies.size(), 2);
    ASSERT_EQ(outcome.series.size(), 1);
    EXPECT_EQ(outcome.series[0]->episodes().size(), 2);
    EXPECT_EQ(outcome.files.size(), 2);
    // Before the service was asked: what the offline parse placed, the rest in question.
    // The early series is a series of its own, which the server's episode did not join.
    ASSERT_TRUE(early);
    ASSERT_EQ(early->movies.size(), 1);
    EXPECT_EQ(early->movies[0]->imdbID(), u"tt0200000"_s);
    ASSERT_EQ(early->series.size(), 1);
    EXPECT_NE(early->series[0], outcome.series[0]);
    EXPECT_EQ(early->series[0]->imdbID(), u"tt0100000"_s);
    ASSERT_EQ(early->series[0]->episodes().size(), 1);
    EXPECT_EQ(early->series[0]->episodes()[0]->series(), early->series[0]);
    EXPECT_EQ(early->files.size(), 4);
    const auto found = std::find_if(outcome.movies.cbegin(), outcome.movies.cend(),
                                    [](const auto& movie) { return movie->imdbID() == u"tt0300000"_s; });
    ASSERT_NE(found, outcome.movies.cend());
    EXPECT_EQ((*found)->title(), u"Found"_s);

    QList<const QVFileProtocol*> placed;
    for (const auto& movie : outcome.movies)
        placed.append(movie->item()->file().get());
    for (const auto& episode : outcome.series[0]->episodes())
        placed.append(episode->item()->file().get());
    for (const auto& item : outcome.files)
        placed.append(item->file().get());
    QList<const QVFileProtocol*> given;
    for (const auto& f : files)
        given.append(f.get());
    std::sort(placed.begin(), placed.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(placed, given);
    // The server was asked once, for the files the offline parse could not place.
    const auto requests = service.requestsTo(u"/identify"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(platform::Json::parse(requests[0].body)->toMap().value(u"files"_s).toList().size(), 3);
}

// A first start over a large folder looks up every name in the catalogue and sends what
// it does not know to be identified: thousands of requests and answers on the network
// thread, merges on the workers. What they freed stayed with the process for the rest of
// its life (the program's first start over 2,000 films kept about 30 MiB of it); once the
// batch has completed, the heap must give it back. In a process of its own, since the
// measure is of the whole process's heap.
TEST_F(QVImdbParserTest, WhatALargeBatchFreedGoesBackOnceItHasCompleted) {
    if (qvtest::heapNotMeasurable)
        GTEST_SKIP() << qvtest::heapNotMeasurable;
    qvtest::inAProcessOfItsOwn([&] {
        qvtest::ScriptedHttpServer lookups; // the catalogue knows none of the names
        lookups.setResponder(
            [](const qvtest::ScriptedHttpServer::Request&) { return qvtest::ScriptedHttpServer::Response::withBody("[]"); });
        api = makeClient();
        parser = std::make_shared<QVImdbParser>(
            std::make_shared<IMDBParser>(std::make_shared<IMDBSearch>(lookups.url(u"/api/v1/db/item/"_s))), api);
        const QStringList words = u"Arrival Harbour Winter Garden Silent River Golden Hour Broken Lights Northern "
                                  "Station Paper Moon Glass City Last Summer Iron Heart Blue Valley"_s.split(u' ');
        QRandomGenerator random(61);
        QSet<QString> names;
        while (names.size() < 2000) {
            const QString title = u"%1.%2.%3"_s.arg(words[random.bounded(words.size())], words[random.bounded(words.size())],
                                                    words[random.bounded(words.size())]);
            names.insert(random.bounded(2) ? u"%1.%2.1080p.BluRay.x264-GRP.mkv"_s.arg(title).arg(random.bounded(1950, 2024))
                                           : u"%1.S%2E%3.720p.HDTV.x264-KILLERS.mp4"_s.arg(title)
                                                 .arg(random.bounded(1, 9), 2, 10, QChar(u'0'))
                                                 .arg(random.bounded(1, 24), 2, 10, QChar(u'0')));
        }
        QVImdbParser::FileList files;
        for (const QString& name : names)
            files.append(file(name));
        const auto anonymous = [] { return qvtest::processStatusSize("RssAnon"); };
        platform::returnFreedMemory();
        const unsigned long long before = anonymous();
        // 2,000 look-ups take a while on a busy machine.
        const Outcome outcome = parse(files, nullptr, std::chrono::minutes(2));
        ASSERT_EQ(outcome.files.size(), files.size());
        EXPECT_GE(lookups.requestCount(), 2000);
        constexpr unsigned long long MiB = 1024 * 1024;
        // What the outcome holds (2,000 items, about 6 MiB) is kept; what the work freed is not.
        if (!qvtest::waitUntil([&] { return anonymous() <= before + 12 * MiB; }, std::chrono::seconds(10)))
            qvtest::failAloud(u"the batch has completed, yet %1 MiB more anonymous memory than before it is still held"_s
                                  .arg((anonymous() - before) / MiB));
    });
}

TEST_F(QVImdbParserTest, ParseFileOfAnUnknownFileGivesItsFileItem) {
    api = makeClient();
    parser = std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(catalogue), api);
    service.failPath(u"/identify"_s, {503, "{}"});
    const auto unknown = file(u"nothing-here.mkv"_s);
    std::shared_ptr<QVItem> item;
    bool called = false;
    parser->parseFile(unknown, [&](const auto& answer) {
        item = answer;
        called = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return called; }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->file(), unknown);
    EXPECT_EQ(item->basename(), u"nothing-here.mkv"_s);
}

// A local name that is not UTF-8 (an old disk's Latin-1) is searched in the catalogue as
// the text it was, as identification sends it, never with U+FFFD: the search finds it.
TEST_F(QVImdbParserTest, NameThatIsNotUtf8IsSearchedAsLatin1) {
    api = makeClient();
    const QUrl catalogueURL(service.baseURL().toString() + u"/db/item/"_s);
    parser = std::make_shared<QVImdbParser>(
        std::make_shared<IMDBParser>(std::make_shared<IMDBSearch>(catalogueURL)), api);
    service.setCatalogueResults(u"café society 2016"_s,
                                R"([{"id":4513674,"type":"movie","title":"Café Society","year":2016}])");
    const Outcome outcome =
        parse({std::make_shared<QVFilesystemFile>(QByteArray("/media/Caf\xE9.Society.2016.720p.mkv"), -1)});
    const auto searches = service.requestsTo(u"/db/item/"_s);
    ASSERT_FALSE(searches.isEmpty());
    for (const auto& search : searches) {
        EXPECT_FALSE(queryOf(search).value(u"q"_s).toString().contains(QChar(QChar::ReplacementCharacter)))
            << search.target.toStdString();
    }
    ASSERT_EQ(outcome.movies.size(), 1);
    EXPECT_EQ(outcome.movies[0]->imdbID(), u"tt4513674"_s);
    EXPECT_TRUE(outcome.files.isEmpty());
}

} // namespace
