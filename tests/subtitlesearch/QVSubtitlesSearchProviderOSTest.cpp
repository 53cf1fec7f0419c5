/*
 * Runs the OpenSubtitles search provider against a fake server and checks both what it sends and
 * what it makes of the answers. The static conversions of languages, hashes and identifiers and
 * the row filter are tested without a server. The other tests go through
 * searchSubtitlesWithRequest, which signs in when it has no usable session, sends a hash query and
 * a catalogue query as far as the request allows, and reports results or an error to a callback. A
 * clock passed in by the test decides when a session expires, so no test has to wait for that.
 */
#include "subtitlesearch/QVSubtitlesSearchProviderOS.h"

#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/FakeOpenSubtitlesServer.h"

#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeOpenSubtitlesServer;

namespace {

using Answer = std::pair<std::optional<QVSubtitlesSearchResultList>, std::optional<platform::Error>>;

// Time the test can move by hand. The returned function shares ownership of the value, so it stays
// valid after this struct is gone, and the atomic lets a provider read it on another thread while
// the test changes it.
struct Clock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
    QVSubtitlesSearchProviderOS::Clock function() const {
        return [now = now] { return now->load(); };
    }
};

// A list of episodes makes the item type 2, its absence type 1. The list is moved from last, after
// that choice has been made.
std::shared_ptr<QVIMDBItemProtocol> catalogueItem(const QString& id, qint64 season, std::optional<QList<qint64>> episodes) {
    auto item = std::make_shared<QVSubtitlesSearcherIMDBItem>();
    item->setImdbID(id);
    item->setImdbType(episodes ? 2 : 1);
    item->setImdbSeason(season);
    item->setImdbEpisodes(std::move(episodes));
    return item;
}

// A row that passes the filter, which tests then change in one place. The release name has spaces
// around it to show trimming, and the hash and size are those that QueriesSignInAndSession asks
// for.
QVariantMap row(const QString& language, const QString& link, const QString& name) {
    return {{u"SubFormat"_s, u"srt"_s},     {u"SubLanguageID"_s, language}, {u"SubDownloadLink"_s, link},
            {u"SubFileName"_s, name},        {u"MovieReleaseName"_s, u" Release "_s},
            {u"IDMovieImdb"_s, u"68646"_s},  {u"MovieHash"_s, u"ab"_s},      {u"MovieByteSize"_s, u"131072"_s},
            {u"SubRating"_s, u"8.0"_s}};
}

// Turns the callback interface into a blocking call. The wait spins the main event loop, so work
// that depends on that loop can still proceed.
Answer search(QVSubtitlesSearchProviderOS& provider, const QVSubtitlesSearchRequest& request,
              const QStringList& languages) {
    subtitlestest::Awaited<Answer> answer;
    provider.searchSubtitlesWithRequest(request, languages,
                                        [&answer](const std::optional<QVSubtitlesSearchResultList>& results,
                                                  const std::optional<platform::Error>& error) {
                                            answer.set({results, error});
                                        });
    EXPECT_TRUE(answer.wait());
    return answer.value();
}

} // namespace

TEST(QVSubtitlesSearchProviderOS, CodesAndIdentifiers) {
    EXPECT_EQ(QVSubtitlesSearchProviderOS::availableLanguages().size(), 66);
    EXPECT_EQ(QVSubtitlesSearchProviderOS::stringWithLanguages({u"en"_s, u"pt_BR"_s}), u"eng,pob"_s);
    // Letter case is ignored, so "EL" gives ell, and the unknown "xx" is left out without
    // disturbing the others. If nothing is known, as in the next line, the text is empty.
    EXPECT_EQ(QVSubtitlesSearchProviderOS::stringWithLanguages({u"EL"_s, u"xx"_s, u"sr"_s}), u"ell,scc"_s);
    EXPECT_EQ(QVSubtitlesSearchProviderOS::stringWithLanguages({u"xx"_s}), QString());
    EXPECT_EQ(QVSubtitlesSearchProviderOS::isoLanguageWithOSLanguage(u"POB"_s), u"pt_BR"_s);
    EXPECT_EQ(QVSubtitlesSearchProviderOS::isoLanguageWithOSLanguage(u"xxx"_s), QString());
    EXPECT_EQ(QVSubtitlesSearchProviderOS::isoLanguageWithOSLanguage(QString()), QString());
    // The hash is lower-case hex without padding: 0xab is "ab", not sixteen digits.
    EXPECT_EQ(QVSubtitlesSearchProviderOS::stringWithMovieHash(0xab), u"ab"_s);
    EXPECT_EQ(QVSubtitlesSearchProviderOS::stringWithMovieHash(0xFFFFFFFFFFFFFFFFULL), u"ffffffffffffffff"_s);
    // Numbers are padded to seven digits, so 123 becomes tt0000123, and longer ones are kept
    // whole. Zero, negative numbers and text that is no number give no identifier.
    const std::pair<QString, QString> ids[] = {{u"123"_s, u"tt0000123"_s},
                                               {u"12345678"_s, u"tt12345678"_s},
                                               {u"0"_s, QString()},
                                               {u"-5"_s, QString()},
                                               {u"abc"_s, QString()},
                                               {QString(), QString()}};
    for (const auto& [text, id] : ids)
        EXPECT_EQ(QVSubtitlesSearchProviderOS::imdbIDStringWithString(text), id) << text.toStdString();
}

TEST(QVSubtitlesSearchProviderOS, RowFilter) {
    // The row also has its own IDMovieImdb, 68646, but the expected result is tt0000123: the
    // series parent wins. Season is a string and episode an integer here, and both forms are read.
    QVariantMap episode = row(u"eng"_s, u"http://h/e.srt"_s, u"  ep.srt "_s);
    episode.insert(u"SeriesIMDBParent"_s, u"123"_s);
    episode.insert(u"SeriesSeason"_s, u"2"_s);
    episode.insert(u"SeriesEpisode"_s, qint64(5));
    // A usable row with two fields of the wrong type. It must be kept with those fields empty
    // rather than dropped as a whole.
    QVariantMap wrongKinds = row(u"fre"_s, u"https://h/w.srt"_s, u"w.srt"_s);
    wrongKinds.insert(u"IDMovieImdb"_s, qint64(68646));
    wrongKinds.insert(u"MovieReleaseName"_s, QVariantList());
    const QVariantList rows{
        row(u"eng"_s, u"http://h/a.srt"_s, u"a.srt"_s),
        QVariantMap{{u"SubFormat"_s, u"SRT"_s}},               // not exactly "srt"
        row(u"xxx"_s, u"http://h/b.srt"_s, u"b.srt"_s),         // unknown language
        row(u"eng"_s, QString(), u"c.srt"_s),                   // no link
        row(u"eng"_s, u"file:///etc/passwd"_s, u"d.srt"_s),     // not a web link
        row(u"eng"_s, u"file:///dev/zero"_s, u"d2.srt"_s),
        episode,
        wrongKinds,
        u"not a row"_s,
    };
    const QVSubtitlesSearchResultList results =
        QVSubtitlesSearchProviderOS::resultsWithObjects({QVariantMap{{u"data"_s, rows}}});
    // Three of the nine rows remain, in their original order: the plain one, the episode and the
    // one with wrong types.
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0]->URL, QUrl(u"http://h/a.srt"_s));
    EXPECT_EQ(results[0]->videoFilename, u"Release"_s);
    EXPECT_EQ(results[0]->imdbID, u"tt0068646"_s);
    EXPECT_EQ(results[0]->format, 1);
    // -1 stands for a row without a season.
    EXPECT_EQ(results[0]->season, -1);
    EXPECT_EQ(results[1]->filename, u"ep.srt"_s);
    EXPECT_EQ(results[1]->imdbID, u"tt0000123"_s);
    EXPECT_EQ(results[1]->season, 2);
    EXPECT_EQ(results[1]->episode, 5);
    EXPECT_EQ(results[2]->language, u"fr"_s);
    EXPECT_EQ(results[2]->imdbID, QString()); // a number where a string belongs is ignored
    EXPECT_EQ(results[2]->videoFilename, QString());
    // A "data" value that is false instead of a list counts as no rows.
    EXPECT_TRUE(QVSubtitlesSearchProviderOS::resultsWithObjects({QVariantMap{{u"data"_s, false}}}).isEmpty());
    EXPECT_TRUE(QVSubtitlesSearchProviderOS::resultsWithObjects({}).isEmpty());
}

TEST(QVSubtitlesSearchProviderOS, QueriesSignInAndSession) {
    FakeOpenSubtitlesServer server;
    server.addRow(row(u"eng"_s, server.url(u"/a.srt"_s).toString(), u"a.srt"_s));
    QVariantMap brazilian = row(u"pob"_s, server.url(u"/b.srt"_s).toString(), u"b.srt"_s);
    // The other hash keeps this row out of the hash query's answer, while the catalogue query
    // still finds it by identifier. That is why the expected names are a, a, b, with the repeated
    // row kept.
    brazilian.insert(u"MovieHash"_s, u"ffff"_s);
    server.addRow(brazilian);
    Clock clock;
    auto provider = std::make_shared<QVSubtitlesSearchProviderOS>(server.endpoint(), clock.function());
    provider->setKey(u"QuenvoKey v1"_s);
    QVSubtitlesSearchRequest request;
    request.movieHash = 0xab;
    request.fileSize = 131072;
    request.filename = u"Movie.mkv"_s;
    request.imdbItem = catalogueItem(u"tt0068646"_s, -1, std::nullopt);
    const Answer first = search(*provider, request, {u"en"_s, u"pt_BR"_s});
    EXPECT_FALSE(first.second);
    ASSERT_TRUE(first.first);
    // The hash query's row first, then the catalogue query's rows (the same row again and b).
    QStringList names;
    for (const auto& result : *first.first)
        names << result->filename;
    EXPECT_EQ(names, (QStringList{u"a.srt"_s, u"a.srt"_s, u"b.srt"_s}));

    const QList<FakeOpenSubtitlesServer::Call> calls = server.calls();
    // One sign-in, one hash query and one catalogue query, in this order. The calls below are told
    // apart by position.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].method, u"LogIn"_s);
    // The sign-in carries two empty strings, a language and the key.
    EXPECT_EQ(calls[0].parameters, (QVariantList{QString(), QString(), u"en"_s, u"QuenvoKey v1"_s}));
    for (const auto& call : calls)
        EXPECT_EQ(call.userAgent, "QuenvoKey v1");
    // The token from the sign-in is the first parameter of the queries that follow, and the second
    // is a list whose first entry holds the search fields.
    EXPECT_EQ(calls[1].parameters.value(0), QVariant(u"token-1"_s));
    EXPECT_EQ(calls[1].parameters.value(1).toList().first().toMap(),
              (QVariantMap{{u"moviehash"_s, u"ab"_s}, {u"moviebytesize"_s, u"131072"_s}, {u"sublanguageid"_s, u"eng,pob"_s}}));
    // The identifier loses its "tt" and leading zeros, so tt0068646 is sent as 68646.
    EXPECT_EQ(calls[2].parameters.value(1).toList().first().toMap(),
              (QVariantMap{{u"imdbid"_s, u"68646"_s}, {u"sublanguageid"_s, u"eng,pob"_s}}));

    // An episode sends season and episode as strings; within 300 s no new sign-in.
    clock.now->store(1000.0 + 299.9);
    // A hash of 0 means there is none, so this search adds a single call, the fourth.
    request.movieHash = 0;
    request.imdbItem = catalogueItem(u"tt0068646"_s, 3, QList<qint64>{4, 5});
    (void)search(*provider, request, {u"en"_s});
    ASSERT_EQ(server.calls().size(), 4);
    // The item lists episodes 4 and 5, and the query names the first.
    EXPECT_EQ(server.calls()[3].parameters.value(1).toList().first().toMap(),
              (QVariantMap{{u"imdbid"_s, u"68646"_s}, {u"season"_s, u"3"_s}, {u"episode"_s, u"4"_s}, {u"sublanguageid"_s, u"eng"_s}}));
    EXPECT_EQ(server.callCount(u"LogIn"_s), 1);
    // The session ends at exactly 300 s after sign-in. The search at 299.9 s did not extend it,
    // otherwise no second sign-in would follow here.
    clock.now->store(1000.0 + 300.0);
    (void)search(*provider, request, {u"en"_s});
    EXPECT_EQ(server.callCount(u"LogIn"_s), 2);
    EXPECT_EQ(server.calls().last().parameters.value(0), QVariant(u"token-2"_s));
}

TEST(QVSubtitlesSearchProviderOS, AKeyWithALineBreakAddsNoHeader) {
    // The key is also every request's User-Agent: its line break goes on the wire as a
    // space, while the XML-RPC body keeps the key as it was given.
    FakeOpenSubtitlesServer server;
    server.addRow(row(u"eng"_s, server.url(u"/a.srt"_s).toString(), u"a.srt"_s));
    auto provider = std::make_shared<QVSubtitlesSearchProviderOS>(server.endpoint());
    const QString key = u"QuenvoKey v1\r\nX-Injected: 1"_s;
    provider->setKey(key);
    QVSubtitlesSearchRequest request;
    request.imdbItem = catalogueItem(u"tt0068646"_s, -1, std::nullopt);
    const Answer answer = search(*provider, request, {u"en"_s});
    EXPECT_FALSE(answer.second);
    ASSERT_TRUE(answer.first);
    EXPECT_EQ(answer.first->size(), 1);
    ASSERT_EQ(server.callCount(u"LogIn"_s), 1);
    // (An XML reader sees the body's CR LF as LF.)
    EXPECT_EQ(server.calls().first().parameters.value(3), QVariant(u"QuenvoKey v1\nX-Injected: 1"_s));
    const QList<qvtest::ScriptedHttpServer::Request> requests = server.http().requests();
    // One sign-in and one query. Both are checked, as each request carries the header.
    ASSERT_EQ(requests.size(), 2);
    for (const auto& sent : requests) {
        EXPECT_TRUE(sent.header("X-Injected").isNull());
        // CR and LF are replaced one by one, hence two spaces.
        EXPECT_EQ(sent.header("User-Agent"), "QuenvoKey v1  X-Injected: 1");
    }
}

TEST(QVSubtitlesSearchProviderOS, NothingToAskAndFailures) {
    FakeOpenSubtitlesServer server;
    auto provider = std::make_shared<QVSubtitlesSearchProviderOS>(server.endpoint());
    // No hash and no catalogue item: no call, an empty list and no error.
    const Answer nothing = search(*provider, QVSubtitlesSearchRequest{}, {u"en"_s});
    // An empty result list is an answer, so it has to be present and not merely missing along with
    // the error.
    EXPECT_TRUE(nothing.first && nothing.first->isEmpty());
    EXPECT_FALSE(nothing.second);
    EXPECT_TRUE(server.calls().isEmpty());

    QVSubtitlesSearchRequest request;
    request.imdbItem = catalogueItem(QString(), -1, std::nullopt); // a missing identifier sends "0"
    // The provider has no key yet, which is reported with code 1 in the search error domain.
    const Answer noKey = search(*provider, request, {u"en"_s});
    ASSERT_TRUE(noKey.second);
    EXPECT_EQ(noKey.second->domain(), QVSubtitlesSearchErrorDomain);
    EXPECT_EQ(noKey.second->code(), 1);
    EXPECT_EQ(noKey.second->localizedDescription(), u"Invalid OpenSubtitles configuration"_s);

    provider->setKey(u"k"_s);
    server.setRefuseLogIn(true);
    // A refused sign-in has code 0, which separates it from the missing key above and from HTTP
    // failures below.
    const Answer refused = search(*provider, request, {u"en"_s});
    ASSERT_TRUE(refused.second);
    EXPECT_EQ(refused.second->code(), 0);
    EXPECT_EQ(refused.second->localizedDescription(), u"OpenSubtitles is currently unavailable."_s);

    server.setRefuseLogIn(false);
    // The provider is the same as before, so a failed sign-in does not block the next attempt. No
    // rows were added yet, and finding nothing is not an error.
    const Answer found = search(*provider, request, {u"en"_s});
    EXPECT_FALSE(found.second);
    EXPECT_EQ(server.calls().last().parameters.value(1).toList().first().toMap().value(u"imdbid"_s),
              QVariant(u"0"_s));

    // Untyped row values give no results; an HTTP failure of the catalogue query is reported.
    server.addRow(row(u"eng"_s, server.url(u"/a.srt"_s).toString(), u"a.srt"_s));
    request.imdbItem = catalogueItem(u"tt0068646"_s, -1, std::nullopt);
    server.setUntypedValues(true);
    EXPECT_TRUE(search(*provider, request, {u"en"_s}).first->isEmpty());
    server.setUntypedValues(false);
    server.setHTTPStatus(503);
    // The session from the earlier search is still valid, so the status hits the query itself. The
    // error code is the HTTP status negated: 503 gives -503.
    const Answer unavailable = search(*provider, request, {u"en"_s});
    ASSERT_TRUE(unavailable.second);
    EXPECT_EQ(unavailable.second->code(), -503);
}

// Starts two searches so that the second needs a session while the first is still signing in. The
// main thread must stay responsive meanwhile, and both searches must succeed with one sign-in
// between them.
TEST(QVSubtitlesSearchProviderOS, SecondSignInOnMainKeepsTheLoopTurning) {
    FakeOpenSubtitlesServer server;
    // The delay has to be well above the 500 ms limits below, otherwise a call that blocked until
    // the answer came could still pass them.
    server.setDelay(std::chrono::milliseconds(1500));
    auto provider = std::make_shared<QVSubtitlesSearchProviderOS>(server.endpoint());
    provider->setKey(u"k"_s);
    QVSubtitlesSearchRequest request;
    request.imdbItem = catalogueItem(u"tt0068646"_s, -1, std::nullopt);
    subtitlestest::Awaited<bool> first;
    subtitlestest::Awaited<bool> second;
    provider->searchSubtitlesWithRequest(request, {u"en"_s}, [&first](const auto&, const auto& error) {
        first.set(!error);
    });
    // Waiting for the request to reach the server makes sure that the second search really meets a
    // sign-in in progress.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.http().requestsInProgress() == 1; }));
    // Started on the main thread while the sign-in runs: the wait happens elsewhere.
    const auto started = std::chrono::steady_clock::now();
    provider->searchSubtitlesWithRequest(request, {u"en"_s}, [&second](const auto&, const auto& error) {
        second.set(!error);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    bool ticked = false;
    // The timer can fire only if the main event loop is running, so the tick shows that the
    // pending sign-in does not hold it up.
    QTimer::singleShot(10, [&ticked] { ticked = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return ticked; }, std::chrono::milliseconds(500)));
    // Neither search has finished yet, which confirms that the tick came during the sign-in and
    // not after it.
    EXPECT_EQ(first.count() + second.count(), 0);
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    // The second search used the session of the first instead of signing in again.
    EXPECT_EQ(server.callCount(u"LogIn"_s), 1);
}
