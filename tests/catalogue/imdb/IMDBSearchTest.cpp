/*
 * Runs the title search against a scripted HTTP server and checks the request it sends, which JSON
 * objects count as titles, and what the caller receives for good, odd and failed replies. Each
 * lookup starts an asynchronous search and waits for its callback, so the tests read as sequential
 * code. Replies must be set up on the server before the lookup that uses them. Conversion of
 * single objects is tested without the network.
 */
#include "catalogue/imdb/IMDBSearch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "tests/catalogue/imdb/FakeIMDBCache.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

// Text that does not parse, or is not an object, gives an empty map instead of stopping the test.
QVariantMap object(const QByteArray& json) {
    return platform::Json::parse(json).value_or(QVariant()).toMap();
}

// A search against a scripted catalogue, with a cache installed.
class IMDBSearchTest : public ::testing::Test {
protected:
    void SetUp() override { IMDBURLSession::setCache(cache); }
    // The cache setting is static and outlives the fixture, so it is cleared to keep records from
    // reaching the next test.
    void TearDown() override { IMDBURLSession::setCache(nullptr); }

    struct Answer {
        std::shared_ptr<IMDBItem> item;
        std::optional<platform::Error> error;
    };

    // The callback shares ownership of the answer, so it still writes to live memory if it arrives
    // after the wait has given up. In that case the expectation fails and an empty Answer is
    // returned.
    Answer lookup(const QString& query, qint64 type) {
        auto answer = std::make_shared<std::optional<Answer>>();
        search.resultWithQuery(query, type, [answer](const auto& item, const auto& error) {
            *answer = Answer{item, error};
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(Answer{});
    }

    std::shared_ptr<FakeIMDBCache> cache = std::make_shared<FakeIMDBCache>();
    // Must stay above the search, which takes its address from the server while the members are
    // initialised in order.
    ScriptedHttpServer server;
    IMDBSearch search{server.url(u"/api/v1/db/item/"_s)};
};

TEST_F(IMDBSearchTest, SendsTheQueryAndTheKindAsQAndT) {
    IMDBURLSession::setCache(nullptr); // every lookup reaches the server
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("[]"));
    // For kinds outside 1 to 3 the t parameter must be absent, not empty.
    const std::pair<qint64, std::optional<QString>> kinds[] = {
        {1, u"m"_s}, {2, u"s"_s}, {3, u"e"_s}, {0, std::nullopt}, {7, std::nullopt}};
    for (const auto& [type, t] : kinds)
        (void)lookup(u"show & co/2"_s, type);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[i].path(), QByteArray("/api/v1/db/item/"));
        // The raw target is parsed to test escaping too: the & and / of the text must arrive
        // inside q.
        const QUrlQuery query(
            QString::fromLatin1(requests[i].target.mid(requests[i].target.indexOf('?') + 1)));
        EXPECT_EQ(query.queryItemValue(u"q"_s, QUrl::FullyDecoded), u"show & co/2"_s);
        EXPECT_EQ(query.hasQueryItem(u"t"_s), kinds[i].second.has_value());
        EXPECT_EQ(query.queryItemValue(u"t"_s), kinds[i].second.value_or(QString()));
    }
}

TEST_F(IMDBSearchTest, TitleObjectsBecomeItems) {
    struct Case {
        QByteArray json;
        QString imdbId; // empty: no item
        qint64 type = 0;
    };
    // An id of 7.9 is cut to 7 and padded to seven digits, while an eight-digit id keeps them all.
    // A number in quotes is not accepted as an id.
    const Case cases[] = {
        {R"({"id":1234,"type":"movie"})", u"tt0001234"_s, 1},
        {R"({"id":12345678,"type":"series"})", u"tt12345678"_s, 2},
        {R"({"id":7.9,"type":"episode"})", u"tt0000007"_s, 3},
        {R"({"id":0,"type":"movie"})", {}},
        {R"({"id":-3,"type":"movie"})", {}},
        {R"({"id":"1234","type":"movie"})", {}},
        {R"({"id":true,"type":"movie"})", {}},
        {R"({"type":"movie"})", {}},
        {R"({"id":5,"type":"film"})", {}},
        {R"({"id":5,"type":1})", {}},
        {R"({"id":5})", {}},
    };
    for (const Case& c : cases) {
        const auto item = IMDBSearch::itemFromResult(object(c.json));
        EXPECT_EQ(item ? item->imdbId() : QString(), c.imdbId) << c.json.toStdString();
        if (item) {
            EXPECT_EQ(item->type(), c.type) << c.json.toStdString();
        }
    }

    const auto full = IMDBSearch::itemFromResult(object(
        R"({"id":1,"type":"series","title":"Show","year":2001,"end_year":2009,"countries":["US",3,"GB"],)"
        R"("score":7.5,"votes":12000,"image":"http://img/p.jpg"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title(), u"Show"_s);
    EXPECT_EQ(full->year(), 2001);
    EXPECT_EQ(full->endYear(), 2009);
    EXPECT_EQ(full->countries(), QStringList({u"US"_s, u"GB"_s}));
    EXPECT_FLOAT_EQ(full->score(), 7.5f);
    EXPECT_EQ(full->votes(), 12000);
    EXPECT_EQ(full->imageURL(), u"http://img/p.jpg"_s);
    EXPECT_FALSE(full->released().isValid());

    // Optional fields of the wrong kind fall back to empty or 0 and do not reject the title.
    const auto sparse = IMDBSearch::itemFromResult(object(
        R"({"id":1,"type":"movie","title":null,"year":"2001","countries":[],"image":"","score":1e300})"));
    ASSERT_TRUE(sparse);
    EXPECT_TRUE(sparse->title().isEmpty());
    EXPECT_EQ(sparse->year(), 0);
    EXPECT_EQ(sparse->endYear(), 0);
    EXPECT_TRUE(sparse->countries().isEmpty());
    EXPECT_TRUE(sparse->imageURL().isEmpty());
    EXPECT_EQ(sparse->score(), std::numeric_limits<float>::max()); // saturated, not infinite
}

TEST_F(IMDBSearchTest, AnswersTheFirstUsableTitleOfTheReply) {
    struct Case {
        QByteArray reply;
        QString imdbId; // empty: no item
        bool error = false;
    };
    // Entries are tried in order: 0 and the string "9" are unusable, so 42 is answered and 43
    // ignored. Valid JSON without a usable title gives neither item nor error, while truncated or
    // empty text gives an error.
    const Case cases[] = {
        {R"([{"id":0,"type":"movie"},{"id":"9","type":"movie"},{"id":42,"type":"movie"},{"id":43,"type":"movie"}])",
         u"tt0000042"_s},
        {R"([1,"x",null,[],{"id":5,"type":"movie"}])", u"tt0000005"_s},
        {R"([{"id":0,"type":"movie"}])", {}},
        {R"([])", {}},
        {R"({"id":5,"type":"movie"})", {}},
        {R"({"results":[{"id":5,"type":"movie"}]})", {}},
        {"[{\"id\":5,", {}, true},
        {"", {}, true},
    };
    int query = 0;
    for (const Case& c : cases) {
        server.enqueue(ScriptedHttpServer::Response::withBody(c.reply));
        // A new query text per case means a new cache key, so an earlier reply cannot answer a
        // later case.
        const Answer answer = lookup(u"q%1"_s.arg(++query), 1);
        EXPECT_EQ(answer.item ? answer.item->imdbId() : QString(), c.imdbId) << c.reply.toStdString();
        EXPECT_EQ(answer.error.has_value(), c.error) << c.reply.toStdString();
    }
}

TEST_F(IMDBSearchTest, FailureWithoutACopyIsPassedOn) {
    ScriptedHttpServer::Response hangUp;
    hangUp.closeWithoutAnswer = true;
    server.enqueue(hangUp);
    const Answer answer = lookup(u"gone"_s, 2);
    EXPECT_FALSE(answer.item);
    EXPECT_TRUE(answer.error);
}

TEST_F(IMDBSearchTest, DefaultAddressIsTheServiceHostOverPlainHttp) {
    // The override sits in the shared main bundle and must be reset. The check is an EXPECT, so
    // the reset runs even after a mismatch.
    platform::Bundle::main().setInfoValue(u"QVServiceURL"_s, u"https://svc.example.org:8443/api/v1"_s);
    EXPECT_EQ(IMDBSearch::defaultCatalogueURL(), QUrl(u"http://svc.example.org:8443/api/v1/db/item/"_s));
    platform::Bundle::main().resetInfoOverrides();
}

} // namespace
