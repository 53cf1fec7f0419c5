// KDKVCache over a URL cache on a temporary file, with a clock the tests move:
// lifetimes, key escaping, expiry fields it does not understand, a closed cache.

#include "core/kd/KDKVCache.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr double T0 = 1'600'000'000.25;

class KDKVCacheTest : public ::testing::Test {
protected:
    KDKVCacheTest()
        : m_urlCache(std::make_shared<KDURLCache>(m_dir.filePath(u"kdurlcache.db"_s)))
        , m_cache(m_urlCache, [this] { return m_now.load(); }) {}

    QTemporaryDir m_dir;
    std::atomic<double> m_now{T0};
    std::shared_ptr<KDURLCache> m_urlCache;
    KDKVCache m_cache;
};

TEST_F(KDKVCacheTest, AValueLivesForItsLifetimeAndIsRemovedOnTheFirstReadAfter) {
    m_cache.storeData("forever", u"a"_s, 0);
    m_cache.storeData("two seconds", u"b"_s, 2);
    m_cache.storeData("negative", u"c"_s, -5);

    m_now = T0 + 2;
    EXPECT_EQ(m_cache.dataForKey(u"b"_s), QByteArray("two seconds"));
    m_now = T0 + 2.01;
    EXPECT_FALSE(m_cache.dataForKey(u"b"_s));
    EXPECT_FALSE(m_urlCache->hasCachedResponseForURL(KDKVCache::cacheURLWithKey(u"b"_s)));

    m_now = T0 + 1e9;
    EXPECT_EQ(m_cache.dataForKey(u"a"_s), QByteArray("forever"));
    EXPECT_EQ(m_cache.dataForKey(u"c"_s), QByteArray("negative"));
    m_cache.removeDataForKey(u"a"_s);
    EXPECT_FALSE(m_cache.dataForKey(u"a"_s));
}

TEST_F(KDKVCacheTest, KeysAreEscapedIntoDistinctURLs) {
    const QStringList keys{
        u"mh:file:///tmp/a b.mkv"_s, u"a/b"_s, u"a%2Fb"_s, u"a?b"_s, u"a&b"_s, u"a:b"_s, u"a b"_s, u"a+b"_s};
    for (const QString& key : keys)
        m_cache.storeData(key.toUtf8(), key, 0);
    for (const QString& key : keys) {
        const QUrl url = KDKVCache::cacheURLWithKey(key);
        EXPECT_EQ(url.scheme(), u"kv"_s);
        EXPECT_EQ(url.host(), u"key"_s);
        EXPECT_FALSE(url.hasQuery()) << key.toStdString();
        EXPECT_EQ(m_cache.dataForKey(key), key.toUtf8()) << key.toStdString();
    }
    EXPECT_EQ(KDKVCache::cacheURLWithKey(u"mh:file:///tmp/a b.mkv"_s).toEncoded(),
              "kv://key/mh%3Afile%3A%2F%2F%2Ftmp%2Fa%20b.mkv");
}

TEST_F(KDKVCacheTest, AnExpiryFieldThatIsMissingOrNotTextNeverExpires) {
    const QList<std::pair<QString, QVariantMap>> entries{
        {u"missing"_s, {}},
        {u"number"_s, {{QString(KDURLCacheExpirationHeader), T0 - 100}}},
        {u"text"_s, {{QString(KDURLCacheExpirationHeader), QString::number(T0 - 100, 'f')}}},
    };
    for (const auto& [key, fields] : entries) {
        const QUrl url = KDKVCache::cacheURLWithKey(key);
        m_urlCache->storeResponse(KDURLResponse::okResponse(url, fields), key.toUtf8(), QNetworkRequest(url));
    }
    EXPECT_EQ(m_cache.dataForKey(u"missing"_s), QByteArray("missing"));
    EXPECT_EQ(m_cache.dataForKey(u"number"_s), QByteArray("number"));
    EXPECT_FALSE(m_cache.dataForKey(u"text"_s));
}

TEST_F(KDKVCacheTest, AClosedURLCacheStoresNothingAndAnswersNothing) {
    m_cache.storeData("before", u"k"_s, 0);
    m_urlCache->close();
    EXPECT_FALSE(m_cache.dataForKey(u"k"_s));
    m_cache.storeData("while closed", u"other"_s, 0);
    ASSERT_TRUE(m_urlCache->open());
    EXPECT_FALSE(m_cache.dataForKey(u"other"_s));
    EXPECT_EQ(m_cache.dataForKey(u"k"_s), QByteArray("before"));
}

// A store's caller may answer its own caller as soon as the value can be read: reads made
// then, from any thread, find it, and after the store returns the URL cache has it too.
TEST_F(KDKVCacheTest, AValueCanBeReadWhenItsStoreSaysItIsVisible) {
    bool ran = false;
    m_cache.storeData("hash", u"mh:one"_s, 10, [&] {
        ran = true;
        EXPECT_EQ(m_cache.dataForKey(u"mh:one"_s), QByteArray("hash"));
        std::optional<QByteArray> fromAnotherThread;
        std::thread([&] { fromAnotherThread = m_cache.dataForKey(u"mh:one"_s); }).join();
        EXPECT_EQ(fromAnotherThread, QByteArray("hash"));
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(m_urlCache->hasCachedResponseForURL(KDKVCache::cacheURLWithKey(u"mh:one"_s)));
    m_now = T0 + 11;
    EXPECT_FALSE(m_cache.dataForKey(u"mh:one"_s)); // its lifetime holds as for any store

    // A closed cache shows nothing, and still lets the caller go on.
    m_urlCache->close();
    ran = false;
    m_cache.storeData("lost", u"mh:two"_s, 10, [&] {
        ran = true;
        EXPECT_FALSE(m_cache.dataForKey(u"mh:two"_s));
    });
    EXPECT_TRUE(ran);
    ASSERT_TRUE(m_urlCache->open());
    EXPECT_FALSE(m_cache.dataForKey(u"mh:two"_s));
}

// What the answered caller does at once (a removal, a newer value) is not undone by the
// write of the value it was answered with.
TEST_F(KDKVCacheTest, ARemovalOrNewerValueMadeOnceVisibleWinsOverTheWrite) {
    m_cache.storeData("old", u"removed"_s, 0, [&] { m_cache.removeDataForKey(u"removed"_s); });
    m_cache.storeData("old", u"replaced"_s, 0, [&] { m_cache.storeData("new", u"replaced"_s, 0); });
    m_cache.storeData("old", u"twice"_s, 0, [&] { m_cache.storeData("new", u"twice"_s, 0, [] {}); });
    EXPECT_FALSE(m_cache.dataForKey(u"removed"_s));
    EXPECT_FALSE(m_urlCache->hasCachedResponseForURL(KDKVCache::cacheURLWithKey(u"removed"_s)));
    EXPECT_EQ(m_cache.dataForKey(u"replaced"_s), QByteArray("new"));
    EXPECT_EQ(m_cache.dataForKey(u"twice"_s), QByteArray("new"));
    EXPECT_EQ(m_urlCache->cachedDataForURL(KDKVCache::cacheURLWithKey(u"replaced"_s)), QByteArray("new"));
    EXPECT_EQ(m_urlCache->cachedDataForURL(KDKVCache::cacheURLWithKey(u"twice"_s)), QByteArray("new"));
}

} // namespace
