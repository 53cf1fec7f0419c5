/*
 * Tests the catalogue's cache on a real key-value store in a temporary folder, with a clock that
 * is moved by hand instead of waiting for records to expire. The first test reads the cache
 * directly; the others install it with IMDBURLSession::setCache and send lookups through a search
 * or a parser to a scripted HTTP server. That setting is static and outlives a test, so a test
 * that installs a cache sets it back to null at its end. CountingCache sits in front of the real
 * cache to show how often it is read.
 */
#include "catalogue/imdb/IMDBKVCache.h"
#include "catalogue/imdb/IMDBParser.h"
#include "catalogue/imdb/IMDBSearch.h"
#include "catalogue/imdb/IMDBURLSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A key-value cache in a temporary folder whose clock the test moves.
class IMDBKVCacheTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: the store keeps its file in this folder and must be
    // gone before the folder is removed.
    QTemporaryDir folder{qvtest::testRoot() + u"/kv-XXXXXX"_s};
    // Counts in seconds. The clock function of the store holds its own pointer to it, and it is
    // atomic because the store may ask for the time on another thread than the test's.
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(1'700'000'000);
    QVKVCache store{folder.filePath(u"kvcache.db"_s), [now = now] { return now->load(); }};
    std::shared_ptr<IMDBKVCache> cache = std::make_shared<IMDBKVCache>(store);
};

TEST_F(IMDBKVCacheTest, ReadsBlockUntilTheStoreAnswersAndHonourExpiry) {
    cache->cacheIMDBData("record", u"GEThttp://h/x"_s, 60);
    // Nothing is flushed between the write and this read, which must see the record all the same.
    EXPECT_EQ(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, false), QByteArray("record"));
    // Allowing stale records does not turn a missing key into an answer.
    EXPECT_FALSE(cache->cachedIMDBDataWithKey(u"GEThttp://h/other"_s, true));

    // One second past the lifetime of 60. The read that wants a fresh record then finds nothing,
    // but it must not remove the record, since the stale read after it still needs it.
    now->fetch_add(61);
    EXPECT_FALSE(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, false));
    EXPECT_EQ(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true), QByteArray("record"));

    // From a worker thread, as the parser reads, and from the store's own queue,
    // where waiting would never end.
    std::atomic<int> answered = 0;
    // Both start with a value that is neither expected result, so a block that never assigned its
    // answer cannot pass.
    std::optional<QByteArray> onWorker = QByteArray("unset");
    std::optional<QByteArray> onStoreQueue = QByteArray("unset");
    platform::DispatchQueue::global()->async([&] {
        onWorker = cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true);
        ++answered;
    });
    // The record is there, yet a read made on this queue has to return nothing: the queue cannot
    // serve the read while it is busy waiting for it.
    store.queue()->async([&] {
        onStoreQueue = cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true);
        ++answered;
    });
    // Each block counts up only after it has stored its answer, so once the count is 2 both
    // answers can be read here.
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered == 2; }));
    EXPECT_EQ(onWorker, QByteArray("record"));
    EXPECT_FALSE(onStoreQueue);
}

TEST_F(IMDBKVCacheTest, CatalogueAnswersFromAnExpiredCopyOnceTheServerIsGone) {
    IMDBURLSession::setCache(cache);
    auto server = std::make_unique<qvtest::ScriptedHttpServer>();
    // The numeric id 1234 is expected back as tt0001234, filled up with zeros to seven digits.
    server->setDefaultResponse(
        qvtest::ScriptedHttpServer::Response::withBody(R"([{"id":1234,"type":"movie","title":"Movie"}])"));
    IMDBSearch search(server->url(u"/api/v1/db/item/"_s));
    struct Answer {
        QString imdbId;
        bool failed = true;
    };
    // Turns the search with its callback into a call that waits. The answer is shared with the
    // callback, so one that arrives after the timeout still writes to live memory; a lookup
    // without any answer counts as failed, the default of Answer.
    const auto lookup = [&search] {
        auto answer = std::make_shared<std::optional<Answer>>();
        search.resultWithQuery(u"Movie"_s, IMDBItem::TypeMovie,
                               [answer](const auto& item, const auto& error) {
                                   *answer = Answer{item ? item->imdbId() : QString(), error.has_value()};
                               });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(Answer{});
    };
    const Answer first = lookup();
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.imdbId, u"tt0001234"_s);
    EXPECT_EQ(server->requestCount(), 1);

    // A day later both records have expired, and nothing listens any more.
    now->fetch_add(IMDBURLSession::CacheLifetime + 1);
    server.reset();
    const Answer stale = lookup();
    EXPECT_FALSE(stale.failed);
    EXPECT_EQ(stale.imdbId, u"tt0001234"_s);
    IMDBURLSession::setCache(nullptr);
}

// Passes everything to the key-value cache and counts the round trips made to it.
class CountingCache : public IMDBCache {
public:
    explicit CountingCache(std::shared_ptr<IMDBCache> inner)
        : m_inner(std::move(inner)) {}
    void cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) override {
        m_inner->cacheIMDBData(data, key, expiresIn);
    }
    std::optional<QByteArray> cachedIMDBDataWithKey(const QString& key, bool allowStale) override {
        ++roundTrips;
        return m_inner->cachedIMDBDataWithKey(key, allowStale);
    }
    QList<std::optional<QByteArray>> cachedIMDBDataWithKeys(const QStringList& keys, bool allowStale) override {
        // Counts calls and not keys: a read of several hundred keys at once is one round trip.
        ++roundTrips;
        return m_inner->cachedIMDBDataWithKeys(keys, allowStale);
    }
    // Atomic, as reads can come from worker threads while the test resets and compares it.
    std::atomic<int> roundTrips = 0;

private:
    std::shared_ptr<IMDBCache> m_inner;
};

// A second parse of a few hundred names, every look-up in the cache (found or not), gets
// the same results without the network and in one read of the cache per stage, not one
// round trip per look-up: that is what lets a large folder's sorted lists show at once.
TEST_F(IMDBKVCacheTest, AParseWhoseLookupsAreAllCachedReadsTheCacheInOneGoPerStage) {
    auto counting = std::make_shared<CountingCache>(cache);
    IMDBURLSession::setCache(counting);
    qvtest::ScriptedHttpServer server;
    // The reply depends on the query alone, so the same name gets the same id in both parses. The
    // id is the hash modulo 100000 plus 1, which keeps it from being 0.
    server.setResponder([](const qvtest::ScriptedHttpServer::Request& request) {
        const QString query = QUrlQuery(QUrl(QString::fromUtf8(request.target)))
                                  .queryItemValue(u"q"_s, QUrl::FullyDecoded);
        const QString type = QUrlQuery(QUrl(QString::fromUtf8(request.target))).queryItemValue(u"t"_s);
        // contains() minds the case: a film query such as "Lost Moon 2001" finds nothing, while a
        // series query, which the parser writes in lower case, is still answered.
        if (query.contains(u"Lost"))
            return qvtest::ScriptedHttpServer::Response::withBody("[]");
        const QByteArray kind = type == u"s" ? "series" : "movie";
        return qvtest::ScriptedHttpServer::Response::withBody(
            R"([{"id":)" + QByteArray::number(qHash(query) % 100000 + 1) + R"(,"type":")" + kind +
            R"(","title":")" + query.toUtf8() + R"("}])");
    });
    IMDBParser parser(std::make_shared<IMDBSearch>(server.url(u"/api/v1/db/item/"_s)));

    const QStringList words{u"Harbour"_s, u"Winter"_s, u"Garden"_s, u"River"_s, u"Golden"_s,
                            u"Station"_s, u"Paper"_s, u"Moon"_s, u"Glass"_s, u"Stone"_s, u"Lost"_s};
    QStringList names;
    // 11 by 11 pairs of words in three forms, a film with a year, an episode and a plain name,
    // make 363 names.
    for (const QString& first : words) {
        for (const QString& second : words) {
            names.append(u"%1.%2.2001.1080p.BluRay.x264-GRP.mkv"_s.arg(first, second));
            names.append(u"%1.%2.S01E02.720p.HDTV.x264-KILLERS.mkv"_s.arg(first, second));
            names.append(u"%1 %2 Harbour.mp4"_s.arg(first, second));
        }
    }
    // reallyParseFilenames has delivered its results by the time it returns, so they can be read
    // right after the call. They are reduced to the id for each name, because the item objects of
    // two parses cannot be compared by their pointers.
    const auto parse = [&] {
        IMDBParser::Results results;
        parser.reallyParseFilenames(names, [&](const IMDBParser::Results& answer) { results = answer; });
        QHash<QString, QString> ids;
        for (auto it = results.cbegin(); it != results.cend(); ++it)
            ids.insert(it.key(), it.value()->item()->imdbId());
        return ids;
    };

    const QHash<QString, QString> first = parse();
    const int asked = server.requestCount();
    ASSERT_GT(asked, 200);
    ASSERT_GT(first.size(), 200);
    ASSERT_LT(first.size(), names.size()); // the lost ones stay unresolved
    // Makes sure that the records of the first parse are in the store before the second one looks
    // for them.
    store.flush();

    // The first parse has read the cache too, so the count starts again for the second.
    counting->roundTrips = 0;
    const QHash<QString, QString> second = parse();
    EXPECT_EQ(second, first);
    EXPECT_EQ(server.requestCount(), asked);
    EXPECT_EQ(counting->roundTrips, 2) << "one read for the series look-ups, one for the films";
    IMDBURLSession::setCache(nullptr);
}

} // namespace
