#include "catalogue/imdb/IMDBKVCache.h"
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
        qvtest::ScriptedHttpServer::Response::withBody(R"([{"id":1,"type":"movie"}])"));
    const QUrl url = server->url(u"/api/v1/db/item/"_s);
    const auto fetch = [&] {
        auto answer = std::make_shared<std::optional<std::pair<QVariant, bool>>>();
        IMDBURLSession::JSONTaskWithURL(
            url, {{u"q"_s, u"Movie"_s}}, [answer](const auto& object, const auto& error) {
                *answer = std::pair(object.value_or(QVariant()), error.has_value());
            });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(std::pair(QVariant(), true));
    };
    const auto first = fetch();
    EXPECT_FALSE(first.second);
    EXPECT_EQ(server->requestCount(), 1);

    now->fetch_add(IMDBURLSession::CacheLifetime + 1);
    server.reset();
    const auto stale = fetch();
    EXPECT_FALSE(stale.second);
    EXPECT_EQ(stale.first, first.first);
    IMDBURLSession::setCache(nullptr);
}

} // namespace
