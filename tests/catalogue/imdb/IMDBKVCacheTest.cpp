#include "catalogue/imdb/IMDBKVCache.h"
#include "catalogue/imdb/IMDBSearch.h"
#include "catalogue/imdb/IMDBURLSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A key-value cache in a temporary folder whose clock the test moves.
class IMDBKVCacheTest : public ::testing::Test {
protected:
    QTemporaryDir folder{qvtest::testRoot() + u"/kv-XXXXXX"_s};
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(1'700'000'000);
    QVKVCache store{folder.filePath(u"kvcache.db"_s), [now = now] { return now->load(); }};
    std::shared_ptr<IMDBKVCache> cache = std::make_shared<IMDBKVCache>(store);
};

TEST_F(IMDBKVCacheTest, ReadsBlockUntilTheStoreAnswersAndHonourExpiry) {
    cache->cacheIMDBData("record", u"GEThttp://h/x"_s, 60);
    EXPECT_EQ(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, false), QByteArray("record"));
    EXPECT_FALSE(cache->cachedIMDBDataWithKey(u"GEThttp://h/other"_s, true));

    now->fetch_add(61);
    EXPECT_FALSE(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, false));
    EXPECT_EQ(cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true), QByteArray("record"));

    // From a worker thread, as the parser reads, and from the store's own queue,
    // where waiting would never end.
    std::atomic<int> answered = 0;
    std::optional<QByteArray> onWorker = QByteArray("unset");
    std::optional<QByteArray> onStoreQueue = QByteArray("unset");
    platform::DispatchQueue::global()->async([&] {
        onWorker = cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true);
        ++answered;
    });
    store.queue()->async([&] {
        onStoreQueue = cache->cachedIMDBDataWithKey(u"GEThttp://h/x"_s, true);
        ++answered;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered == 2; }));
    EXPECT_EQ(onWorker, QByteArray("record"));
    EXPECT_FALSE(onStoreQueue);
}

TEST_F(IMDBKVCacheTest, CatalogueAnswersFromAnExpiredCopyOnceTheServerIsGone) {
    IMDBURLSession::setCache(cache);
    auto server = std::make_unique<qvtest::ScriptedHttpServer>();
    server->setDefaultResponse(
        qvtest::ScriptedHttpServer::Response::withBody(R"([{"id":1234,"type":"movie","title":"Movie"}])"));
    IMDBSearch search(server->url(u"/api/v1/db/item/"_s));
    struct Answer {
        QString imdbId;
        bool failed = true;
    };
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

} // namespace
