/*
 * Exercises the cached HTTP layer from its parts up to whole requests: escaping, cache keys,
 * status ranges, the binary record holding a response with its body, then tasks against a scripted
 * server. A JSON task can leave two entries, the raw record under the request's key and the parsed
 * value under that key with a json: prefix, and tests look for both in the fake cache. Tasks
 * answer asynchronously, so the helpers wait for the callback. The installed cache is static state
 * shared by all requests, and the server's request count tells a cached answer from a fetched one.
 */
#include "catalogue/imdb/IMDBURLSession.h"
#include "catalogue/imdb/IMDBNetworkThread.h"
#include "catalogue/imdb/IMDBResponseRecord.h"
#include "tests/catalogue/imdb/FakeIMDBCache.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

// Each test starts with a fresh cache installed, and leaves none behind.
class IMDBURLSessionTest : public ::testing::Test {
protected:
    void SetUp() override { IMDBURLSession::setCache(cache); }
    void TearDown() override { IMDBURLSession::setCache(nullptr); }

    // The parts are independent: a damaged cached record can produce an answer in which all three
    // are empty, so a missing error does not promise data.
    struct DataAnswer {
        std::optional<QByteArray> data;
        IMDBURLSession::Response response;
        std::optional<platform::Error> error;
    };

    // Sends `request` and waits for its answer.
    DataAnswer send(const IMDBURLRequest& request) {
        // Owned jointly with the callback, so a late callback does not write into a stack frame
        // that is gone.
        auto answer = std::make_shared<std::optional<DataAnswer>>();
        IMDBURLSession::dataTaskWithRequest(
            request, [answer](const auto& data, const auto& response, const auto& error) {
                *answer = DataAnswer{data, response, error};
            });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(DataAnswer{});
    }

    // The JSON counterpart of send, going through the parsed entry as well as the raw record.
    // Value and error can both be empty.
    std::pair<std::optional<QVariant>, std::optional<platform::Error>> json(const QUrl& url,
                                                                            const QVariantMap& parameters) {
        using Answer = std::pair<std::optional<QVariant>, std::optional<platform::Error>>;
        auto answer = std::make_shared<std::optional<Answer>>();
        IMDBURLSession::JSONTaskWithURL(url, parameters, [answer](const auto& object, const auto& error) {
            *answer = {object, error};
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(Answer{});
    }

    std::shared_ptr<FakeIMDBCache> cache = std::make_shared<FakeIMDBCache>();
};

// Builds the four-byte length that starts a record, most significant byte first, so tests can
// forge records that claim any size.
QByteArray bigEndian(quint32 value) {
    const quint32 be = qToBigEndian(value);
    return QByteArray(reinterpret_cast<const char*>(&be), 4);
}

TEST_F(IMDBURLSessionTest, EscapesReservedCharactersAndBuildsQueries) {
    // Escaping works on UTF-8 bytes, so é becomes %C3%A9. Hyphen, dot and tilde are escaped too,
    // while quote, colon, semicolon and underscore pass through.
    const std::pair<QString, QString> escapes[] = {
        {u"show name"_s, u"show%20name"_s},
        {u"a/b%c&d=e?f$g#h+i-j~k@l"_s, u"a%2Fb%25c%26d%3De%3Ff%24g%23h%2Bi%2Dj%7Ek%40l"_s},
        {u"<>|\\*,.()[]{}^!"_s, u"%3C%3E%7C%5C%2A%2C%2E%28%29%5B%5D%7B%7D%5E%21"_s},
        {u"it's:fine;_ok"_s, u"it's:fine;_ok"_s},
        {u"Amélie 東京"_s, u"Am%C3%A9lie%20%E6%9D%B1%E4%BA%AC"_s},
    };
    for (const auto& [raw, escaped] : escapes)
        EXPECT_EQ(IMDBURLSession::stringByURLEscapingString(raw), escaped) << raw.toStdString();

    // No parameters give no query string, as opposed to an empty one, and the last check below
    // shows that the address then gets no trailing question mark.
    EXPECT_FALSE(IMDBURLSession::queryStringFromDictionary({}).has_value());
    EXPECT_EQ(IMDBURLSession::queryStringFromDictionary({{u"q"_s, u"a b"_s}, {u"t"_s, u"s"_s}}),
              u"q=a%20b&t=s"_s);

    const QVariantMap parameters{{u"q"_s, u"x"_s}};
    EXPECT_EQ(IMDBURLSession::requestWithURL(QUrl(u"http://h/p/"_s), parameters).url,
              QUrl(u"http://h/p/?q=x"_s));
    // An address that already has a query is extended with & and keeps its own parameters in
    // front.
    EXPECT_EQ(IMDBURLSession::requestWithURL(QUrl(u"http://h/p?a=1"_s), parameters).url,
              QUrl(u"http://h/p?a=1&q=x"_s));
    EXPECT_EQ(IMDBURLSession::requestWithURL(QUrl(u"http://h/p"_s), {}).url, QUrl(u"http://h/p"_s));
}

TEST_F(IMDBURLSessionTest, OnlyGetAndHeadHaveCacheKeysAndOnlyWhileACacheIsSet) {
    IMDBURLRequest request{"GET", QUrl(u"http://h/p?q=1"_s), {}};
    // The key is the method joined directly to the full address, which keeps GET and HEAD records
    // of one address apart. An empty key marks a request that is not cached.
    EXPECT_EQ(IMDBURLSession::cacheKeyWithRequest(request), u"GEThttp://h/p?q=1"_s);
    request.method = "HEAD";
    EXPECT_EQ(IMDBURLSession::cacheKeyWithRequest(request), u"HEADhttp://h/p?q=1"_s);
    request.method = "POST";
    EXPECT_TRUE(IMDBURLSession::cacheKeyWithRequest(request).isEmpty());
    IMDBURLSession::setCache(nullptr);
    request.method = "GET";
    EXPECT_TRUE(IMDBURLSession::cacheKeyWithRequest(request).isEmpty());
}

TEST_F(IMDBURLSessionTest, GoodStatusesRunFrom200To300) {
    // Both ends of the range are good, so 300 passes and 301 does not. A response without a status
    // is not good, and neither is a missing response.
    const std::pair<std::optional<int>, bool> statuses[] = {{199, false}, {200, true},          {204, true},
                                                            {300, true},  {301, false},         {404, false},
                                                            {500, false}, {std::nullopt, false}};
    for (const auto& [status, ok] : statuses) {
        EXPECT_EQ(IMDBURLSession::httpResponseIsOK(KDURLResponse(QUrl(u"http://h/"_s), status)), ok)
            << status.value_or(-1);
    }
    EXPECT_FALSE(IMDBURLSession::httpResponseIsOK(std::nullopt));
}

TEST_F(IMDBURLSessionTest, RecordsRoundTripAndShortRecordsReadWhatTheyHold) {
    const KDURLResponse response(QUrl(u"http://h/x"_s), 203, u"HTTP/1.1"_s,
                                 {{u"Content-Type"_s, u"application/json"_s}});
    const QByteArray full = IMDBResponseRecord::write(response, "[1]");
    const auto read = IMDBResponseRecord::read(full);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->response, response);
    EXPECT_EQ(read->body, QByteArray("[1]"));

    EXPECT_FALSE(IMDBResponseRecord::read(std::nullopt));
    // A length of zero reads as no record at all, unlike the oversized length below.
    EXPECT_FALSE(IMDBResponseRecord::read(bigEndian(0)));

    // The length claims 1000 bytes but one follows. The read still yields a record, with both
    // parts empty, so callers must test each part before using it.
    const auto oversized = IMDBResponseRecord::read(bigEndian(1000) + "x");
    ASSERT_TRUE(oversized);
    EXPECT_FALSE(oversized->response);
    EXPECT_FALSE(oversized->body);

    // The body's length claims more than the record holds: the response alone is read.
    const QByteArray truncated = full.left(full.size() - 1);
    const auto partial = IMDBResponseRecord::read(truncated);
    ASSERT_TRUE(partial && partial->response);
    EXPECT_FALSE(partial->body);
}

TEST_F(IMDBURLSessionTest, ShortCachedRecordIsAHitWithNeitherBodyNorResponse) {
    ScriptedHttpServer server;
    const IMDBURLRequest request = IMDBURLSession::requestWithURL(server.url(u"/x"_s), {});
    // The forged record goes in under the key the request itself produces, otherwise the lookup
    // would miss it and go to the server.
    cache->cacheIMDBData(bigEndian(1000) + "x", IMDBURLSession::cacheKeyWithRequest(request), 60);

    const DataAnswer answer = send(request);
    EXPECT_FALSE(answer.data);
    EXPECT_FALSE(answer.response);
    EXPECT_FALSE(answer.error);
    // An unreadable record still counts as a hit and does not lead to a fetch.
    EXPECT_EQ(server.requestCount(), 0);

    // No json: entry was planted, so this task falls back to the same raw record and ends with
    // neither value nor error.
    const auto [object, error] = json(server.url(u"/x"_s), {});
    EXPECT_FALSE(object);
    EXPECT_FALSE(error);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(IMDBURLSessionTest, StoresGoodRepliesOnlyAndAnswersFromThemForADay) {
    ScriptedHttpServer server;
    server.setResponder(
        [](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
            if (request.path() == "/ok")
                return ScriptedHttpServer::Response::withBody("[1]");
            if (request.path() == "/choices")
                return ScriptedHttpServer::Response::withBody("[2]", "application/json", 300);
            if (request.path() == "/missing")
                return ScriptedHttpServer::Response::withBody(R"({"error":"none"})", "application/json", 404);
            return ScriptedHttpServer::Response::withBody("not json");
        });
    struct Case {
        QString path;
        bool recordKept;
        bool jsonKept;
    };
    // The raw record depends on the status alone, the JSON entry also on the body parsing. So
    // /garbage keeps its bytes but no value, and /missing keeps nothing although its body is valid
    // JSON.
    const Case cases[] = {{u"/ok"_s, true, true},
                          {u"/choices"_s, true, true},
                          {u"/missing"_s, false, false},
                          {u"/garbage"_s, true, false}};
    for (const Case& c : cases) {
        const QString key =
            IMDBURLSession::cacheKeyWithRequest(IMDBURLSession::requestWithURL(server.url(c.path), {}));
        (void)json(server.url(c.path), {});
        const auto entries = cache->entries();
        EXPECT_EQ(entries.contains(key), c.recordKept) << c.path.toStdString();
        EXPECT_EQ(entries.contains(u"json:"_s + key), c.jsonKept) << c.path.toStdString();
        // Entries pile up over the loop, so those of earlier cases are checked again here.
        for (const auto& entry : entries)
            EXPECT_EQ(entry.expiresIn, IMDBURLSession::CacheLifetime);
    }

    // The loop has already reached the server, so the repeat is measured against this count and
    // not against zero.
    const int before = server.requestCount();
    const auto [object, error] = json(server.url(u"/ok"_s), {});
    EXPECT_EQ(object, QVariant(QVariantList{qint64(1)}));
    EXPECT_EQ(server.requestCount(), before); // answered from the JSON record
}

TEST_F(IMDBURLSessionTest, ExpiredCopyAnswersWhenTheNetworkFailsAndIsKeptAgain) {
    // Held by pointer so that it can be destroyed halfway through the test while its address stays
    // in use.
    auto server = std::make_unique<ScriptedHttpServer>();
    server->setDefaultResponse(ScriptedHttpServer::Response::withBody(R"([{"id":7}])"));
    const QUrl url = server->url(u"/api/v1/db/item/"_s);
    const QVariantMap parameters{{u"q"_s, u"show"_s}};
    // This first success fills the cache; without it there would be no copy to fall back on.
    ASSERT_TRUE(json(url, parameters).first);

    // Expiry has to come before the failing request, since a fresh copy would answer without
    // trying the network and the fallback would go untested.
    cache->expireAll();
    server.reset(); // nothing listens any more
    const auto [object, error] = json(url, parameters);
    EXPECT_FALSE(error);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->toList().value(0).toMap().value(u"id"_s), QVariant(qint64(7)));
    const QString jsonKey =
        u"json:"_s + IMDBURLSession::cacheKeyWithRequest(IMDBURLSession::requestWithURL(url, parameters));
    // Using the stale copy stores it again, so it no longer counts as expired.
    EXPECT_FALSE(cache->entries().value(jsonKey).expired);

    // Without any record the failure reaches the caller.
    const auto [none, failure] = json(url, {{u"q"_s, u"other"_s}});
    EXPECT_FALSE(none);
    ASSERT_TRUE(failure);
}

TEST_F(IMDBURLSessionTest, NothingIsStoredOrReadWithoutACacheOrForAPost) {
    ScriptedHttpServer server;
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("[1]"));
    EXPECT_EQ(send({"POST", server.url(u"/p"_s), "body"}).data, QByteArray("[1]"));
    // Repeated on purpose: a cached POST would be answered locally and leave the count at 1.
    EXPECT_EQ(send({"POST", server.url(u"/p"_s), "body"}).data, QByteArray("[1]"));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().value(0).body, QByteArray("body"));
    EXPECT_TRUE(cache->entries().isEmpty());

    IMDBURLSession::setCache(nullptr);
    (void)json(server.url(u"/g"_s), {});
    (void)json(server.url(u"/g"_s), {});
    // Two POSTs and two GETs: without a cache the repeated GET costs a request of its own.
    EXPECT_EQ(server.requestCount(), 4);
    // The fixture still owns the uninstalled cache, so it can be checked for stray writes.
    EXPECT_TRUE(cache->entries().isEmpty());
}

TEST_F(IMDBURLSessionTest, HeadRequestsAreCachedAndAnsweredWithTheirResponse) {
    ScriptedHttpServer server;
    // 204 lies in the good range, so the reply is stored although it has no body.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody({}, "text/plain", 204));
    const IMDBURLRequest request{"HEAD", server.url(u"/h"_s), {}};
    const DataAnswer first = send(request);
    ASSERT_TRUE(first.response);
    EXPECT_EQ(first.response->statusCode(), 204);
    const DataAnswer second = send(request);
    ASSERT_TRUE(second.response);
    EXPECT_EQ(second.response->statusCode(), 204);
    // A stored empty body comes back as data that is present but empty, which differs from the
    // missing data of a damaged record.
    EXPECT_EQ(second.data, QByteArray());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().value(0).method, QByteArray("HEAD"));
}

TEST_F(IMDBURLSessionTest, OversizedReplyIsAbandonedAndNotStored) {
    ScriptedHttpServer server;
    // One byte over the limit, the smallest body that must be refused.
    server.setDefaultResponse(
        ScriptedHttpServer::Response::withBody(QByteArray(IMDBNetworkThread::MaximumBodySize + 1, '[')));
    const DataAnswer answer = send(IMDBURLSession::requestWithURL(server.url(u"/huge"_s), {}));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), IMDBNetworkThread::ErrorDataLengthExceedsMaximum);
    // The part received before the limit was passed is not handed to the caller.
    EXPECT_FALSE(answer.data);
    EXPECT_TRUE(cache->entries().isEmpty());
}

} // namespace
