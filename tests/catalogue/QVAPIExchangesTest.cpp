// The play-history exchange end to end (database, client, fake service), title records
// with their cache, file identification and the remote configuration.

#include "APITestSupport.h"

#include "catalogue/QVConfig.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVTitleInfo.h"
#include "libraries/QVFilesystemFile.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/foundation/Json.h"

using namespace Qt::StringLiterals;
using namespace apitest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// A body that does not parse, or whose top level is not an object, gives an empty map. A missing
// number then reads as 0 and a missing list as empty, so a check against 0 or an empty list does
// not by itself show that the field was sent.
QVariantMap bodyOf(const qvtest::ScriptedHttpServer::Request& request) {
    return platform::Json::parse(request.body).value_or(QVariant()).toMap();
}

// Runs one exchange and spins the event loop until its completion has run, since `done` lives on
// this stack frame. The helper returns void because ASSERT_TRUE needs that, and a timeout there
// leaves only the helper, so the calling test goes on.
void exchange(QVDatabase& database, bool onlyWhenChanged = false) {
    bool done = false;
    database.synchronizeIfNeeded(onlyWhenChanged, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
}

TEST_F(APITest, ExchangesSendTheTableThenChangesAndTakeTheServiceEvents) {
    database->markItemAsPlayed(dbtest::movie(u"tt1"_s));
    database->markItemAsNotNew(dbtest::episode(u"tt2"_s, 3, {4}));
    database->drain();
    api = makeClient();
    // The service's clock is kept far from the local one (5000 against 100100), so a body carrying
    // the wrong side's stamp cannot match by chance.
    service.setClock(5000);
    clock = 100100;
    signIn(); // the sign-in's own exchange: the whole table
    // signIn() returns once the request has been recorded, which can be before its reply is
    // handled. The stored stamp shows that the database has finished with the reply; without this
    // wait the next exchange could overlap the first.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return !dbtest::rows(*database, u"SELECT key FROM meta WHERE key = 'sync-local-date'"_s).isEmpty();
    }));
    const QVariantMap first = bodyOf(service.requestsTo(u"/sync"_s)[0]);
    EXPECT_EQ(first.value(u"plays"_s).toList().size(), 2);
    EXPECT_EQ(first.value(u"since"_s).toDouble(), 0);
    EXPECT_EQ(first.value(u"timestamp"_s).toDouble(), 100100);

    // Without a local change the shut-down exchange asks nothing; the periodic one
    // asks with no events and "since" the server's last stamp.
    exchange(*database, true);
    EXPECT_EQ(service.requestsTo(u"/sync"_s).size(), 1);
    // The service moves on to 6000 before the second exchange, yet that request must still carry
    // 5000, the stamp of the last reply taken and not the service's present time.
    service.setClock(6000);
    exchange(*database);
    const QVariantMap second = bodyOf(service.requestsTo(u"/sync"_s)[1]);
    EXPECT_TRUE(second.value(u"plays"_s).toList().isEmpty());
    EXPECT_EQ(second.value(u"since"_s).toDouble(), 5000);

    // A change goes out alone; a 503 keeps the stamps, so it goes out again.
    clock = 100200;
    // The same episode was marked as not new at 100000. The second mark updates that row, so one
    // event goes out below with both flags set.
    database->markItemAsPlayed(dbtest::episode(u"tt2"_s, 3, {4}));
    database->drain();
    clock = 100300;
    service.failPath(u"/sync"_s, {503, "{}", {}, false, 0, 1});
    exchange(*database);
    exchange(*database);
    const auto syncs = service.requestsTo(u"/sync"_s);
    // Four requests: the sign-in's, the periodic one, the one answered with 503 and its
    // repetition. The last two bodies can be equal down to "timestamp" because the clock stays at
    // 100300 for both.
    ASSERT_EQ(syncs.size(), 4);
    EXPECT_EQ(bodyOf(syncs[2]), bodyOf(syncs[3]));
    const QVariantList plays = bodyOf(syncs[3]).value(u"plays"_s).toList();
    ASSERT_EQ(plays.size(), 1);
    // "updated" is the time of the mark, 100200, not that of the exchange, 100300.
    EXPECT_EQ(plays[0].toMap(), (QVariantMap{{u"imdb"_s, u"tt2"_s}, {u"season"_s, 3}, {u"episode"_s, 4},
                                             {u"opened"_s, true}, {u"played"_s, true}, {u"updated"_s, 100200}}));
}

// The service echoes the marks it was sent; a mark made while its reply is under way
// stays and goes out with the next exchange.
TEST_F(APITest, AMarkMadeWhileTheReplyIsUnderWayIsSentNext) {
    api = makeClient();
    signIn();
    // The sign-in's exchange must be over before the marks below, or the count of requests in
    // progress could refer to that exchange.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return !dbtest::rows(*database, u"SELECT key FROM meta WHERE key = 'sync-local-date'"_s).isEmpty();
    }));
    clock = 100010;
    database->markItemAsNotNew(dbtest::movie(u"tt1"_s));
    database->drain();
    clock = 100020;
    service.setClock(2000); // later than the sign-in's exchange, so the service echoes the mark
    // The delay holds the reply back for 300 ms, which leaves time to make the second mark while
    // the exchange is still open.
    service.delayPath(u"/sync"_s, std::chrono::milliseconds(300));
    bool done = false;
    database->synchronizeIfNeeded(false, [&] { done = true; });
    // Once the server has the request, its events are fixed: it carries the mark of 100010 and
    // cannot pick up the one made next.
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.server().requestsInProgress() == 1; }));
    clock = 100030;
    database->markItemAsPlayed(dbtest::movie(u"tt1"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    // The echoed event is dated 100010 and the row 100030, so the newer row wins. Had the echo
    // been written over it, "played" would be lost and the date would go back.
    EXPECT_EQ(dbtest::rows(*database, u"SELECT opened, played, updated FROM played"_s), QStringList{u"1|1|100030"_s});
    service.delayPath(u"/sync"_s, std::chrono::milliseconds(0));
    clock = 100040;
    // Asking only when something changed makes this the real check: if the finished exchange had
    // counted the 100030 mark as sent, no request would follow and the last body would still be
    // the earlier one, without "played".
    exchange(*database, true);
    const auto syncs = service.requestsTo(u"/sync"_s);
    const QVariantList plays = bodyOf(syncs.last()).value(u"plays"_s).toList();
    ASSERT_EQ(plays.size(), 1);
    EXPECT_EQ(plays[0].toMap().value(u"played"_s), true);
}

// With nobody signed in, both kinds of exchange must still call their completion, even with a mark
// waiting, or exchange() would time out.
TEST_F(APITest, NobodySignedInSendsNothing) {
    api = makeClient();
    database->markItemAsPlayed(dbtest::movie(u"tt1"_s));
    exchange(*database);
    exchange(*database, true);
    EXPECT_TRUE(service.requestsTo(u"/sync"_s).isEmpty());
}

TEST_F(APITest, SyncRepliesOfTheWrongShape) {
    api = makeClient();
    signIn();
    // An absent `events` means that no list is handed over, which is not the same as an empty
    // list. A "plays" that is not an array gives no list, and a "timestamp" sent as text reads as
    // 0 rather than 12. In the last case one of five entries survives: the number, the text, the
    // event with an empty identifier and the nested array are dropped without failing the reply.
    const struct {
        const char* body;
        std::optional<int> events;
        double timestamp;
    } cases[] = {
        {R"({"plays":"x","timestamp":"12"})", std::nullopt, 0},
        {R"({"timestamp":12.5})", std::nullopt, 12.5},
        {R"({"plays":[1,"a",{"imdb":"tt1","updated":5},{"imdb":"","updated":5},[[[]]]],"timestamp":3})", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // failPath() also serves to put a chosen body behind a status of 200.
        service.failPath(u"/sync"_s, {200, c.body});
        std::optional<std::pair<std::optional<QList<QVPlayEvent>>, double>> answer;
        // The client is called directly, not through the database, so the test sees what the
        // client hands over.
        api->syncEventsWithEvents({}, 1, 0, [&](const auto& events, double timestamp, const auto& error) {
            EXPECT_FALSE(error.has_value());
            answer = std::pair(events, timestamp);
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->first.has_value(), c.events.has_value());
        if (c.events) {
            EXPECT_EQ(answer->first->size(), *c.events);
        }
        EXPECT_EQ(answer->second, c.timestamp);
    }
    // Nesting past the reader's limit fails the reply instead of the stack.
    service.failPath(u"/sync"_s, {200, R"({"plays":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"});
    // QVAPI::Error is itself optional, so there are two levels here: the outer one tells that the
    // completion ran, the inner one whether it brought an error.
    std::optional<QVAPI::Error> failure;
    api->syncEventsWithEvents({}, 1, 0, [&](const auto& events, double, const auto& error) {
        EXPECT_FALSE(events.has_value());
        failure = error;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return failure.has_value(); }));
    ASSERT_TRUE(failure->has_value());
    EXPECT_EQ((*failure)->code(), 5);
}

// Collects answers in the order they arrive, as one lookup can answer twice: from the cache and
// then from the service.
struct TitleAnswers {
    QList<std::pair<QString, std::optional<int>>> calls; // title, error code
};

// `answers` is captured by reference and must outlive the lookup. Callers may drop the returned
// handle and still get their answers; it is needed only to cancel. A failure is recorded as an
// empty title with its code.
std::shared_ptr<QVAPITitleInfoRequest> lookUp(QVAPI& api, const QString& id, TitleAnswers& answers) {
    return api.titleInfoWithImdbID(id, [&answers](const auto& record, const auto& error) {
        answers.calls.append({record ? record->title() : QString(), error ? std::optional(error->code()) : std::nullopt});
    });
}

TEST_F(APITest, TitleRecordsComeFromTheCacheThenTheService) {
    api = makeClient();
    service.setTitle(u"tt5"_s, {{u"imdb_id"_s, u"tt5"_s}, {u"title"_s, u"Fresh"_s}});
    TitleAnswers answers;
    lookUp(*api, u"tt5"_s, answers);
    ASSERT_TRUE(qvtest::waitUntil([&] { return answers.calls.size() == 1; }));
    EXPECT_EQ(answers.calls[0], std::pair(u"Fresh"_s, std::optional<int>()));
    // The record has to be written before the clock moves, so that it is dated 100000. At 100200
    // it is then 200 s old, inside the limit of 300 s.
    flushCache();

    // Within 300 s: the cached record first, then the fresh one.
    clock = clock + 200;
    // The title changes on the service, so the two answers can be told apart and their order
    // checked.
    service.setTitle(u"tt5"_s, {{u"imdb_id"_s, u"tt5"_s}, {u"title"_s, u"Fresher"_s}});
    answers.calls.clear();
    lookUp(*api, u"tt5"_s, answers);
    ASSERT_TRUE(qvtest::waitUntil([&] { return answers.calls.size() == 2; }));
    EXPECT_EQ(answers.calls[0].first, u"Fresh"_s);
    EXPECT_EQ(answers.calls[1].first, u"Fresher"_s);

    // Older than 300 s and the service unavailable: the old record once, without error.
    flushCache(); // the fresh record's write is queued on the cache with the time it runs at
    clock = clock + 1000;
    service.failPath(u"/info"_s, {503, "{}"});
    answers.calls.clear();
    lookUp(*api, u"tt5"_s, answers);
    ASSERT_TRUE(qvtest::waitUntil([&] { return answers.calls.size() == 1; }));
    // Gives a surplus answer or a late error time to arrive before the list is compared.
    qvtest::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(answers.calls, (QList<std::pair<QString, std::optional<int>>>{{u"Fresher"_s, std::nullopt}}));
}

TEST_F(APITest, TitleRecordFailuresAreNotCached) {
    api = makeClient();
    // Without a `failure` the fake gives its own answer for a title that was never registered with
    // it. A 404 without an error object gives 4, while a 503 and a 200 whose body is no record
    // both give 5.
    const struct {
        const char* name;
        std::optional<Failure> failure;
        int code;
    } cases[] = {
        {"404 with a message", std::nullopt, -99999},
        {"404 without an error object", Failure{404, R"({"status":"missing"})"}, 4},
        {"503", Failure{503, "{}"}, 5},
        {"200 that is no record", Failure{200, "[]"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure set for an earlier case would otherwise still be in place for a case that sets
        // none.
        service.clearFailures();
        if (c.failure)
            service.failPath(u"/info"_s, *c.failure);
        TitleAnswers answers;
        lookUp(*api, u"tt404"_s, answers);
        ASSERT_TRUE(qvtest::waitUntil([&] { return answers.calls.size() == 1; }));
        EXPECT_EQ(answers.calls[0], std::pair(QString(), std::optional(c.code)));
    }
    std::optional<bool> cached;
    // The key has to be the one the client stores title records under. If that changes, change it
    // here too, or this check passes without looking at the right entry.
    cache.cachedDataForKey(u"tti:tt404"_s, true, [&](auto data, qint64, qint64) { cached = data.has_value(); });
    // There is no wait loop here: the test relies on close() to finish the queued read, callback
    // included. If the callback had not run, `cached` would be empty, which does not equal false.
    cache.close();
    EXPECT_EQ(cached, false);
}

TEST_F(APITest, CancelledTitleLookupDeliversNothing) {
    api = makeClient();
    service.setTitle(u"tt5"_s, {{u"imdb_id"_s, u"tt5"_s}});
    // The reply is a valid record, held back for 200 ms, so that without the cancellation it would
    // be delivered.
    service.failPath(u"/info"_s, {200, R"({"imdb_id":"tt5"})", std::chrono::milliseconds(200)});
    TitleAnswers answers;
    auto handle = lookUp(*api, u"tt5"_s, answers);
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.server().requestsInProgress() == 1; }));
    handle->cancel();
    // Waits longer than the 200 ms of the delay, so a reply that slipped past the cancellation
    // would show up.
    qvtest::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_TRUE(answers.calls.isEmpty());
}

// Adds to the base fixture a blocking identify() and the removal of the hash function, which is
// static and would otherwise carry over into later tests.
class IdentifyTest : public APITest {
protected:
    void TearDown() override {
        QVFileServices::setMovieHashFunction(nullptr);
        APITest::TearDown();
    }
    // Absent maps are stored as empty ones, so these fields cannot tell "no map" from "an empty
    // map". A test that needs the difference calls identifyFiles() itself.
    struct Answer {
        QHash<QString, std::shared_ptr<QVTitleInfo>> titles;
        QHash<QString, qint64> seasons;
        QHash<QString, QList<qint64>> episodes;
        QVAPI::Error error;
    };
    Answer identify(const QVAPI::FileList& files) {
        std::optional<Answer> answer;
        api->identifyFiles(files, [&](const auto& titles, const auto& seasons, const auto& episodes, const auto& error) {
            answer = Answer{titles.value_or(QHash<QString, std::shared_ptr<QVTitleInfo>>()),
                            seasons.value_or(QHash<QString, qint64>()),
                            episodes.value_or(QHash<QString, QList<qint64>>()), error};
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        // After a timeout the caller gets an empty answer, so the failed wait is reported without
        // reading an empty optional.
        return answer.value_or(Answer{});
    }
};

TEST_F(IdentifyTest, SendsNamesPathsAndExactHashes) {
    api = makeClient();
    // Each hash completes on a detached thread of its own, so the completion must accept calls
    // from other threads. The lambda takes copies of the name and the completion, because the
    // thread runs on after this function has returned; for late.mkv that is 800 ms against the
    // client's hashWait of 300 ms.
    QVFileServices::setMovieHashFunction([](const auto& file, const auto& completion) {
        const QString name = file->basename();
        std::thread([name, completion] {
            if (name == u"late.mkv"_s)
                std::this_thread::sleep_for(std::chrono::milliseconds(800)); // past the wait
            if (name == u"unreadable.mkv"_s)
                completion(0, 0, platform::Error(u"test"_s, 1));
            else
                completion(18446744073709551557ull, 5368709120ull, std::nullopt);
        }).detach();
    });
    // The hash is 2^64 - 59: too large for a signed 64-bit integer and not exact as a double. The
    // size, 5 GiB, does not fit in 32 bits.
    service.identifyByHash(5368709120ull, 18446744073709551557ull, {{u"imdb_id"_s, u"tt9"_s}, {u"kind"_s, u"movie"_s}});
    service.setEpisodes(u"share.mkv"_s, 2, {3, 4});
    const QVAPI::FileList files = {
        std::make_shared<TestFile>(u"local.mkv"_s, QUrl::fromLocalFile(u"/media/local.mkv"_s)),
        std::make_shared<TestFile>(u"share.mkv"_s, QUrl(u"smb://server/share.mkv"_s)),
        std::make_shared<TestFile>(QString(), QUrl::fromLocalFile(u"/media/noname"_s)),
        std::make_shared<TestFile>(u"late.mkv"_s, QUrl::fromLocalFile(u"/media/late.mkv"_s)),
        std::make_shared<TestFile>(u"unreadable.mkv"_s, QUrl::fromLocalFile(u"/media/unreadable.mkv"_s)),
    };
    const Answer answer = identify(files);
    EXPECT_FALSE(answer.error);
    const auto requests = service.requestsTo(u"/identify"_s);
    ASSERT_EQ(requests.size(), 1);
    const QByteArray body = requests[0].body;
    // The raw bytes are searched because a parsed number may already have been rounded, which
    // would hide a wrong last digit.
    EXPECT_TRUE(body.contains(R"("movie_hash":18446744073709551557)")) << body.toStdString();
    EXPECT_TRUE(body.contains(R"("size":5368709120)"));
    const QVariantList sent = bodyOf(requests[0]).value(u"files"_s).toList();
    // Five files went in and four come out: the one without a name is left out, so index 2 is
    // late.mkv and index 3 is unreadable.mkv.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].toMap().value(u"path"_s), u"/media/local.mkv"_s);
    // A path is sent for local files only; the file on the share goes without one but still gets
    // its hash.
    EXPECT_FALSE(sent[1].toMap().contains(u"path"_s));
    EXPECT_TRUE(sent[1].toMap().contains(u"movie_hash"_s));
    // A QVariantMap keeps its keys sorted, so this compares the exact set of fields, whatever
    // their order in the body.
    EXPECT_EQ(sent[2].toMap().keys(), (QStringList{u"filename"_s, u"path"_s})); // late: no hash
    EXPECT_EQ(sent[3].toMap().keys(), (QStringList{u"filename"_s, u"path"_s})); // unreadable
    EXPECT_EQ(answer.titles.value(u"local.mkv"_s)->imdbID(), u"tt9"_s);
    EXPECT_EQ(answer.seasons.value(u"share.mkv"_s), 2);
    EXPECT_EQ(answer.episodes.value(u"share.mkv"_s), (QList<qint64>{3, 4}));
}

// Local names that are not UTF-8 (an old disk's Latin-1) reach the service as the text
// they were, in "filename" and "path" alike, never with U+FFFD; its answers, keyed by the
// names sent, come back under the names the files show.
TEST_F(IdentifyTest, NamesThatAreNotUtf8AreSentAsLatin1) {
    api = makeClient();
    service.identifyByName(u"Café.Society.2016.720p.mkv"_s, {{u"imdb_id"_s, u"tt4513674"_s}, {u"kind"_s, u"movie"_s}});
    service.setEpisodes(u"Série S02E05"_s, 2, {5});
    const struct {
        // Raw bytes as the disk holds them. In a literal, a \x escape takes in every hex digit
        // that follows, so a new case with a digit or a letter from a to f right after the escape
        // needs the literal split there.
        QByteArray path;
        // The name the file shows, which need not be the last part of its path: in the second case
        // the season comes from the folder "S2" and the episode from "05", giving "S02E05".
        QString filename;
        QString sentPath;
    } cases[] = {
        {"/media/Caf\xE9.Society.2016.720p.mkv", u"Café.Society.2016.720p.mkv"_s, u"/media/Café.Society.2016.720p.mkv"_s},
        {"/media/S\xE9rie S2/05 Pilot.mkv", u"Série S02E05"_s, u"/media/Série S2/05 Pilot.mkv"_s},
        {"/media/d\xE9j\xC3\xA0 vu.mkv", u"déjà vu.mkv"_s, u"/media/déjà vu.mkv"_s}, // part UTF-8
        {"/media/Caf\xC3\xA9.mkv", u"Café.mkv"_s, u"/media/Café.mkv"_s},              // UTF-8 as it was
    };
    QVAPI::FileList files;
    for (const auto& c : cases)
        files.append(std::make_shared<QVFilesystemFile>(c.path, -1));
    const Answer answer = identify(files);
    EXPECT_FALSE(answer.error);
    const auto requests = service.requestsTo(u"/identify"_s);
    ASSERT_EQ(requests.size(), 1);
    // fromUtf8() also turns invalid bytes into U+FFFD, so this catches both a replaced character
    // and a raw Latin-1 byte in the body.
    EXPECT_FALSE(QString::fromUtf8(requests[0].body).contains(QChar(QChar::ReplacementCharacter)))
        << requests[0].body.toStdString();
    const QVariantList sent = bodyOf(requests[0]).value(u"files"_s).toList();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (qsizetype i = 0; i < sent.size(); ++i) {
        // The path is traced in hex because some of these paths are not valid UTF-8.
        SCOPED_TRACE(cases[i].path.toHex().toStdString());
        EXPECT_EQ(sent[i].toMap().value(u"filename"_s).toString(), cases[i].filename);
        EXPECT_EQ(sent[i].toMap().value(u"path"_s).toString(), cases[i].sentPath);
    }
    // The answers are looked up by what basename() returns, the way a caller would do it, and not
    // by the text in the table.
    ASSERT_TRUE(answer.titles.value(files[0]->basename()));
    EXPECT_EQ(answer.titles.value(files[0]->basename())->imdbID(), u"tt4513674"_s);
    EXPECT_EQ(answer.seasons.value(files[1]->basename()), 2);
    EXPECT_EQ(answer.episodes.value(files[1]->basename()), (QList<qint64>{5}));
}

TEST_F(IdentifyTest, WithoutAHasherOrFilesOrService) {
    api = makeClient();
    bool called = false;
    // No event loop runs between this call and the check, so the completion must be called before
    // identifyFiles() returns, with all four arguments absent.
    api->identifyFiles({}, [&](const auto& titles, const auto& seasons, const auto& episodes, const auto& error) {
        called = !titles && !seasons && !episodes && !error;
    });
    EXPECT_TRUE(called); // at once, with nothing
    // An empty episode list and a list with one entry that is not a number are both discarded
    // whole, and the season goes with them: neither the 1 nor the valid 2 is kept.
    service.setEpisodes(u"a.mkv"_s, 1, {});
    service.setEpisodes(u"b.mkv"_s, 1, {2, u"x"_s});
    const Answer answer = identify({std::make_shared<TestFile>(u"a.mkv"_s, QUrl(u"http://host/a.mkv"_s)),
                                    std::make_shared<TestFile>(u"b.mkv"_s, QUrl(u"http://host/b.mkv"_s))});
    EXPECT_TRUE(answer.seasons.isEmpty());
    EXPECT_TRUE(answer.episodes.isEmpty());
    // No hash function is set and the address is not a local file, so the name is the one field
    // left to send.
    EXPECT_EQ(bodyOf(service.requestsTo(u"/identify"_s)[0]).value(u"files"_s).toList()[0].toMap().keys(),
              QStringList{u"filename"_s});
    service.failPath(u"/identify"_s, {500, "{}"});
    const Answer failed = identify({std::make_shared<TestFile>(u"a.mkv"_s, QUrl(u"http://host/a.mkv"_s))});
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 5);
}

TEST_F(APITest, ConfigurationIsTakenOnceAndSetsTheProviderKey) {
    api = makeClient();
    // The key is kept in static preferences, not in the client, so it is cleared here and again at
    // the end to keep tests apart.
    QVSubtitlesPreferences::setKey(QString(), u"OpenSubtitles"_s);
    // A numeric key does not fail the configuration: it counts as taken while the provider's key
    // stays empty. The string key stands last because the key it sets outlives its round, and the
    // cases before it expect an empty one.
    const struct {
        const char* name;
        std::optional<QVariantMap> reply;
        QByteArray raw;
        std::optional<int> errorCode;
        bool taken;
        QString key;
    } cases[] = {
        {"not JSON", std::nullopt, "nonsense", 5, false, {}},
        {"an array", std::nullopt, "[1]", 5, false, {}},
        {"a numeric key", QVariantMap{{u"os-key"_s, 42}}, {}, std::nullopt, true, {}},
        {"a string key", QVariantMap{{u"os-key"_s, u"agent 1.0"_s}}, {}, std::nullopt, true, u"agent 1.0"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            service.setConfigReply(*c.reply);
        else
            service.setRawConfigReply(c.raw);
        // A new object for each case, since one that has taken its configuration would send no
        // further request.
        QVConfig config(api);
        std::optional<QVAPI::Error> result;
        config.update([&](const auto& error) { result = error; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->has_value(), c.errorCode.has_value());
        if (c.errorCode && *result) {
            EXPECT_EQ((*result)->code(), *c.errorCode);
        }
        EXPECT_EQ(config.isTaken(), c.taken);
        // Checked after failures too: a rejected reply must leave the key empty.
        EXPECT_EQ(QVSubtitlesPreferences::keyForProvider(u"OpenSubtitles"_s), c.key);
        if (!c.taken)
            continue;
        // Taken: the next update completes at once and sends nothing.
        const int sent = service.requestsTo(u"/config"_s).size();
        bool immediate = false;
        config.update([&](const auto& error) { immediate = !error; });
        EXPECT_TRUE(immediate);
        // Gives a request sent by mistake time to reach the server before the count is compared.
        qvtest::spinEventLoop(std::chrono::milliseconds(20));
        EXPECT_EQ(service.requestsTo(u"/config"_s).size(), sent);
    }
    // The request was sealed: the fake's own envelope code opens it to the bundle's values.
    const auto opened = qvtest::FakeProductService::openEnvelope(service.requestsTo(u"/config"_s)[0].body);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(platform::Json::parse(*opened)->toMap().contains(u"v"_s));
    QVSubtitlesPreferences::setKey(QString(), u"OpenSubtitles"_s);
}

} // namespace
