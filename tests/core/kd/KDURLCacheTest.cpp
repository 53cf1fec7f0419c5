// KDURLCache on a temporary file: entry keys, stored responses, data types and
// usage, batched last uses, trimming, closing, and files that are not a cache.
// The tests read the file through a second SQLite connection.

#include "core/kd/KDURLCache.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The start of the tests' clock, in whole seconds since the epoch, the unit trimToDate is tested
// with. Tests move m_now by offsets from here and look for the same offsets in the lu column.
constexpr qint64 T0 = 1'600'000'000;

// Nothing is fetched from these URLs. They only serve as names for entries, one key for each
// index.
QUrl entryURL(int index) {
    return QUrl(u"http://127.0.0.1/entry/%1"_s.arg(index));
}

// A null content type gives a response with no headers at all, which is not the same case as a
// header with an empty value.
KDURLResponse responseWithType(const QUrl& url, const QString& contentType) {
    return KDURLResponse::okResponse(
        url, contentType.isNull() ? QVariantMap() : QVariantMap{{u"Content-Type"_s, contentType}});
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and the
// clock at T0. The caches are locals of the tests and go before the fixture, which they need
// because their clock reads m_now through it.
class KDURLCacheTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(u"kdurlcache.db"_s); }

    std::shared_ptr<KDURLCache> makeCache(const QString& at = {}) {
        // The clock is passed as a function that reads m_now at each call, so a test can move the
        // time under a cache that is already open.
        return std::make_shared<KDURLCache>(at.isEmpty() ? path() : at, [this] { return m_now.load(); });
    }

    // Waits until the cache's queue has run everything queued so far.
    static void drain(KDURLCache& cache) {
        (void)cache.hasCachedResponseForURL(QUrl(u"http://127.0.0.1/none"_s));
    }

    // The integers of one column of a query, read through a second connection.
    QList<qint64> column(const QString& sql) const {
        // A connection of its own for each query sees only what the cache has committed to the
        // file, not what it still holds in memory. That is why tests drain the queue before they
        // look.
        sqlite3* db = nullptr;
        sqlite3_open(path().toUtf8().constData(), &db);
        sqlite3_stmt* statement = nullptr;
        // If the statement can't be prepared, as when the table is missing, it stays null, the
        // loop is skipped and the result is empty. No test expects an empty list, so such a
        // failure shows.
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
        QList<qint64> values;
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            values.append(sqlite3_column_int64(statement, 0));
        // The statement has to be finalized first, since sqlite3_close refuses to close a
        // connection that still has one. Finalizing a null statement does nothing.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return values;
    }

    // Changes the file behind the cache's back, for states the tests don't reach through its
    // interface. Opening creates a missing file, which the test of foreign databases uses to make
    // its own.
    void execute(const QString& sql) const {
        sqlite3* db = nullptr;
        sqlite3_open(path().toUtf8().constData(), &db);
        // EXPECT rather than ASSERT, so that the connection is closed after a failure too. No busy
        // timeout is set, so a lock held by the cache would fail this at once; drain first.
        EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql.toStdString();
        sqlite3_close(db);
    }

    // The key goes into the SQL as a signed decimal and may be negative. A missing row gives -1,
    // which can't be mistaken for a time near T0.
    qint64 lastUse(const QUrl& url) const {
        return column(u"SELECT lu FROM cache WHERE h = %1"_s.arg(KDURLCache::cacheKeyWithURL(url)))
            .value(0, -1);
    }

    // Hands the trim a completion and waits until it was called. ASSERT_TRUE needs a function
    // returning void, and on a timeout it leaves only this function, not the test that called it.
    static void waitFor(const std::function<void(KDURLCache::Completion)>& trim) {
        bool done = false;
        trim([&] { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    }

    // Deleted with its contents when the fixture goes, including any files SQLite put beside the
    // database.
    QTemporaryDir m_dir;
    // Atomic because the test's thread sets it while the cache may be reading it on its queue.
    std::atomic<qint64> m_now{T0};
};

// Two of the expected keys are negative because the eight bytes are read as a signed number: byte
// 7 is the highest, and its top bit is the sign. Keys are stored in files, so a change to any of
// these values would make existing entries unreachable.
TEST_F(KDURLCacheTest, KeysMatchIndependentlyComputedVectors) {
    // MD5 of the URL text; byte 0 XOR byte 1 in place of byte 0; bytes 0-7 little-endian.
    const QList<std::pair<QByteArray, qint64>> vectors{
        {"http://example.com/image.png", -6198739784214644697},
        {"http://example.com/image.png?size=large", 8078525053031694573},
        {"kv://key/mh%3Afile%3A%2F%2F%2Ftmp%2Fa.mkv", 4649085060783162889},
        {"https://127.0.0.1:8080/a/b?c=d&e=f", -478822900943326175},
        {"", 338333539836370377},
    };
    // fromEncoded takes the text as already escaped, so the %3A and %2F of the third vector are
    // part of what is hashed.
    for (const auto& [url, key] : vectors)
        EXPECT_EQ(KDURLCache::cacheKeyWithURL(QUrl::fromEncoded(url)), key) << url.toStdString();
}

TEST_F(KDURLCacheTest, StoredResponsesComeBackWithTheirBodiesAndAStoreReplacesTheEntry) {
    auto cache = makeCache();
    ASSERT_TRUE(cache->isOpen());
    const QUrl url = entryURL(1);
    // Status 201 and an ETag differ from what okResponse gives, so the comparison below shows that
    // status and headers were stored and not filled in on reading.
    const KDURLResponse first(url, 201, u"HTTP/1.1"_s,
                              {{u"Content-Type"_s, u"text/plain"_s}, {u"ETag"_s, u"x"_s}});
    cache->storeResponse(first, "first body", QNetworkRequest(url));

    EXPECT_TRUE(cache->hasCachedResponseForRequest(QNetworkRequest(url)));
    const auto cached = cache->cachedResponseForURL(url);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->response, first);
    EXPECT_EQ(cached->data, "first body");

    // The first store must have run at T0 before the clock moves. Only then does T0 + 50 in the lu
    // column prove that the second store renewed the time.
    drain(*cache);
    m_now = T0 + 50;
    cache->storeCachedData("second", url);
    EXPECT_EQ(cache->cachedDataForURL(url), QByteArray("second"));
    // Storing bare data replaces the response as well: the 201 and the ETag are gone, and a plain
    // OK response stands in their place.
    EXPECT_EQ(cache->cachedResponseForURL(url)->response, KDURLResponse::okResponse(url));
    drain(*cache);
    // One row, not two: the second store took over the row of the first, since both have the same
    // key.
    EXPECT_EQ(column(u"SELECT COUNT(*) FROM cache"_s), QList<qint64>{1});
    EXPECT_EQ(lastUse(url), T0 + 50);

    cache->deleteCachedResponseForRequest(QNetworkRequest(url));
    EXPECT_FALSE(cache->hasCachedResponseForURL(url));
    EXPECT_FALSE(cache->cachedDataForURL(url));
    // This entry was never stored, so a miss for an unknown key looks the same as one for a
    // deleted key.
    EXPECT_FALSE(cache->cachedDataForURL(entryURL(2)));
}

// Stores made while the queue is busy are written together; a delete or a trim made
// between them still lands between them.
TEST_F(KDURLCacheTest, StoresQueuedTogetherKeepTheirOrderWithDeletesAndTrims) {
    auto cache = makeCache();
    ASSERT_TRUE(cache->isOpen());
    platform::DispatchSemaphore held(0), release(0);
    // The callback runs on the cache's queue and blocks it until release is signalled, so all the
    // calls below pile up behind it.
    cache->diskUsage([&](const auto&) {
        held.signal();
        (void)release.wait();
    });
    // Without this wait the first stores could run before the queue is held, and would not be part
    // of the pile.
    ASSERT_TRUE(held.wait(std::chrono::seconds(5)));
    for (int i = 0; i < 50; ++i)
        cache->storeCachedData(QByteArray::number(i), entryURL(i));
    // Entry 0 is stored twice, 1 stored and deleted, 2 stored twice and deleted, and 3 stored,
    // deleted, stored, deleted and stored again. A batch that moved a store past a delete of its
    // key would bring back a deleted entry or lose a later one.
    cache->storeCachedData("replaced", entryURL(0));
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(1)));
    cache->storeCachedData("after the delete", entryURL(2));
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(2)));
    cache->storeCachedData("back again", entryURL(3));
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(3)));
    cache->storeCachedData("back again", entryURL(3));
    bool trimmed = false;
    // Lands after all the stores above, so none of them may survive it. The entries have no expiry
    // that would keep them.
    cache->trimToSize(0, [&] { trimmed = true; });
    cache->storeCachedData("after the trim", entryURL(4));
    release.signal();

    // Entry 4 held "4" from the loop. Finding the new text shows that this store ran after the
    // trim: had it been batched with the earlier ones, the trim would have deleted it.
    EXPECT_EQ(cache->cachedDataForURL(entryURL(4)), QByteArray("after the trim"));
    for (int i : {0, 1, 2, 3, 5, 49})
        EXPECT_FALSE(cache->hasCachedResponseForURL(entryURL(i))) << i;
    // The completion writes to a local variable, so the test waits for it before going on.
    EXPECT_TRUE(qvtest::waitUntil([&] { return trimmed; }));

    // The same rules without a held queue: of two stores to one key the later wins, and a delete
    // of another key leaves it alone.
    cache->storeCachedData("one", entryURL(7));
    cache->storeCachedData("two", entryURL(7));
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(4)));
    EXPECT_EQ(cache->cachedDataForURL(entryURL(7)), QByteArray("two"));
    EXPECT_FALSE(cache->hasCachedResponseForURL(entryURL(4)));
}

// The sizes are chosen so that each sum shows which entries went into it; a wrongly sorted entry
// would change two sums.
TEST_F(KDURLCacheTest, ContentTypesSetTheDataTypesThatUsageIsCountedBy) {
    auto cache = makeCache();
    struct Case {
        QString contentType;
        qint64 size;
    };
    // image 2, video 3, html 1, anything else or nothing 0.
    const QList<Case> cases{
        {u"image/jpeg"_s, 1},          {u"video/mp4"_s, 10}, {u"text/html; charset=utf-8"_s, 100},
        {u"application/json"_s, 1000}, {QString(), 10000},   {u"application/xhtml+xml"_s, 20000}};
    for (int i = 0; i < cases.size(); ++i) {
        const QUrl url = entryURL(i);
        cache->storeResponse(responseWithType(url, cases[i].contentType), QByteArray(cases[i].size, 'x'),
                             QNetworkRequest(url));
    }
    // A response that did not come over HTTP has no content type to go by.
    const QUrl file(u"file:///tmp/a.png"_s);
    // The URL ends in .png, yet the five bytes count as type 0: the name of the file is not used
    // to find the type.
    cache->storeResponse(KDURLResponse(file, std::nullopt), QByteArray(5, 'f'), QNetworkRequest(file));

    // A separate flag tells that the answer came, because the usage itself may be absent, as it is
    // for a closed cache.
    std::optional<QMap<int, qint64>> usage;
    bool answered = false;
    cache->diskUsage([&](const std::optional<QMap<int, qint64>>& result) {
        usage = result;
        answered = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
    // Type 0 gets 1000 + 10000 + 5 = 11005 from JSON, no type and the file; type 1 gets 100 +
    // 20000 = 20100 from HTML and XHTML, with the charset after the semicolon ignored.
    const QMap<int, qint64> expected{{0, 11005}, {1, 20100}, {2, 1}, {3, 10}};
    EXPECT_EQ(usage, expected);
}

TEST_F(KDURLCacheTest, UsageAddsUpBeyondThirtyTwoBits) {
    auto cache = makeCache();
    cache->storeResponse(responseWithType(entryURL(1), u"video/mp4"_s), "a", QNetworkRequest(entryURL(1)));
    cache->storeResponse(responseWithType(entryURL(2), u"video/mp4"_s), "b", QNetworkRequest(entryURL(2)));
    // The rows must be in the file before the UPDATE, or it would change nothing.
    drain(*cache);
    // Sizes are set by hand to avoid storing gigabytes. One value of 3,000,000,000 is already past
    // a signed 32-bit number, and the sum of 6,000,000,000 is past an unsigned one, so both
    // reading and adding are tested.
    execute(u"UPDATE cache SET s = 3000000000"_s);

    std::optional<QMap<int, qint64>> usage;
    cache->diskUsage([&](const std::optional<QMap<int, qint64>>& result) {
        // An absent answer becomes an empty map, so the wait ends and the check below fails with 0
        // instead of a timeout.
        usage = result.value_or(QMap<int, qint64>());
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return usage.has_value(); }));
    EXPECT_EQ(usage->value(3), 6'000'000'000);
}

// Uses are collected in memory by key and written in one go when the number of distinct keys
// reaches the limit. This spares a write for each lookup.
TEST_F(KDURLCacheTest, LastUsesAreWrittenOnceAHundredDistinctKeysWereUsed) {
    auto cache = makeCache();
    for (int i = 0; i < KDURLCache::PendingLRUUpdateLimit; ++i)
        cache->storeCachedData("data", entryURL(i));
    drain(*cache); // stores take their time on the queue
    m_now = T0 + 10;
    // Two rounds over one key fewer than the limit: with a limit of 100 that is 198 lookups but 99
    // keys. Counting lookups instead of keys would write in the second round.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i + 1 < KDURLCache::PendingLRUUpdateLimit; ++i)
            ASSERT_TRUE(cache->cachedDataForURL(entryURL(i)));
    }
    drain(*cache);
    // One distinct value means that all rows still have the time of their store.
    EXPECT_EQ(column(u"SELECT DISTINCT lu FROM cache"_s), QList<qint64>{T0});

    // The last missing key completes the set, and all rows move to T0 + 10 together, including
    // those read earlier.
    ASSERT_TRUE(cache->cachedResponseForURL(entryURL(KDURLCache::PendingLRUUpdateLimit - 1)));
    drain(*cache);
    EXPECT_EQ(column(u"SELECT DISTINCT lu FROM cache"_s), QList<qint64>{T0 + 10});
}

TEST_F(KDURLCacheTest, PendingLastUsesAreWrittenWhenTheApplicationResignsActiveAndOnClose) {
    auto cache = makeCache();
    for (int i = 0; i < 3; ++i)
        cache->storeCachedData("data", entryURL(i));
    drain(*cache);
    m_now = T0 + 10;
    ASSERT_TRUE(cache->cachedDataForURL(entryURL(0)));
    drain(*cache);
    // One pending use is far from the limit, so the file still has the old time. This makes the
    // next change attributable to the signal.
    EXPECT_EQ(lastUse(entryURL(0)), T0);

    // The signal is emitted by hand, so no window has to lose focus. The cache listens to the
    // application itself and needs no call from its owner.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    drain(*cache);
    EXPECT_EQ(lastUse(entryURL(0)), T0 + 10);
    EXPECT_EQ(lastUse(entryURL(1)), T0);

    m_now = T0 + 20;
    ASSERT_TRUE(cache->cachedDataForURL(entryURL(1)));
    // The time is read from the file right after this call without a drain, so the pending use has
    // to be written before it returns.
    cache->applicationWillTerminate();
    EXPECT_FALSE(cache->isOpen());
    EXPECT_EQ(lastUse(entryURL(1)), T0 + 20);
}

// Last uses end up in the order 1, 2, 3, 0. Of 400 bytes, deleting entry 1 leaves 300, still over
// 250; deleting entry 2 leaves 200, and the trim stops there.
TEST_F(KDURLCacheTest, TrimmingToASizeDeletesTheLeastRecentlyUsedEntriesFirst) {
    auto cache = makeCache();
    for (int i = 0; i < 4; ++i) {
        m_now = T0 + i;
        cache->storeCachedData(QByteArray(100, 'x'), entryURL(i));
        // Each store has to run before the clock moves on, or several entries could get the same
        // time and the order would be open.
        drain(*cache);
    }
    m_now = T0 + 10;
    ASSERT_TRUE(cache->cachedDataForURL(entryURL(0))); // now the most recently used
    // Closing writes the pending use of entry 0 to the file, and the reopened cache trims by what
    // it finds there.
    cache->close();
    ASSERT_TRUE(cache->open());

    waitFor([&](auto done) { cache->trimToSize(250, done); });
    for (int i : {1, 2})
        EXPECT_FALSE(cache->hasCachedResponseForURL(entryURL(i))) << i;
    for (int i : {0, 3})
        EXPECT_TRUE(cache->hasCachedResponseForURL(entryURL(i))) << i;
}

TEST_F(KDURLCacheTest, TrimmingToZeroKeepsOnlyEntriesWithAFutureExpiry) {
    auto cache = makeCache();
    // An empty body adds nothing to the total size, so a trim that stopped as soon as the total
    // reached zero would leave it behind.
    cache->storeCachedData(QByteArray(), entryURL(0)); // an empty body goes too
    cache->storeCachedData("expired", entryURL(1));
    cache->storeCachedData("kept", entryURL(2));
    drain(*cache);
    // The me column holds the expiry. With the clock at T0, a value of T0 - 1 has passed and T0 +
    // 99 is still to come; entry 0 keeps what the store gave it.
    execute(
        u"UPDATE cache SET me = %1 WHERE h = %2"_s.arg(T0 - 1).arg(KDURLCache::cacheKeyWithURL(entryURL(1))));
    execute(u"UPDATE cache SET me = %1 WHERE h = %2"_s.arg(T0 + 99).arg(
        KDURLCache::cacheKeyWithURL(entryURL(2))));

    // Made before the call because the first notification is posted before clear() returns, as the
    // count right after it shows. The second comes once the trim is done.
    qvtest::NotificationRecorder recorder(
        {KDURLCacheBeganClearingNotification, KDURLCacheFinishedClearingNotification});
    cache->clear();
    EXPECT_EQ(recorder.count(KDURLCacheBeganClearingNotification), 1);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder.count(KDURLCacheFinishedClearingNotification) == 1; }));
    EXPECT_EQ(recorder.last(KDURLCacheFinishedClearingNotification)->sender, cache.get());
    EXPECT_EQ(column(u"SELECT h FROM cache"_s), QList<qint64>{KDURLCache::cacheKeyWithURL(entryURL(2))});
}

// Ten entries of 4000 bytes remain, 40,000 in all and far below the size asked for. The pages
// freed by the 30 deletes still have to be given back.
TEST_F(KDURLCacheTest, TrimmingToALargerSizeDeletesNothingButStillVacuums) {
    auto cache = makeCache();
    for (int i = 0; i < 40; ++i)
        cache->storeCachedData(QByteArray(4000, 'x'), entryURL(i));
    for (int i = 0; i < 30; ++i)
        cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(i)));
    drain(*cache);
    // Makes sure there are free pages to begin with; otherwise the zero at the end would prove
    // nothing.
    ASSERT_GT(column(u"PRAGMA freelist_count"_s).value(0), 0);

    waitFor([&](auto done) { cache->trimToSize(1'000'000, done); });
    drain(*cache);
    EXPECT_EQ(column(u"SELECT COUNT(*) FROM cache"_s), QList<qint64>{10});
    EXPECT_EQ(column(u"PRAGMA freelist_count"_s), QList<qint64>{0});
}

TEST_F(KDURLCacheTest, TrimmingToADateDeletesEntriesLastUsedBeforeIt) {
    auto cache = makeCache();
    for (int i = 0; i < 3; ++i) {
        m_now = T0 + 100 * i;
        cache->storeCachedData("data", entryURL(i));
        drain(*cache);
    }
    // The entries were last used at T0, T0 + 100 and T0 + 200. The one used exactly at the given
    // date stays, so the comparison is strictly "before".
    waitFor([&](auto done) { cache->trimToDate(QDateTime::fromSecsSinceEpoch(T0 + 100), done); });
    EXPECT_FALSE(cache->hasCachedResponseForURL(entryURL(0)));
    EXPECT_TRUE(cache->hasCachedResponseForURL(entryURL(1)));
    EXPECT_TRUE(cache->hasCachedResponseForURL(entryURL(2)));
}

TEST_F(KDURLCacheTest, AClosedCacheMissesIgnoresStoresAndCompletesAtOnce) {
    auto cache = makeCache();
    cache->storeCachedData("before", entryURL(0));
    cache->close();
    EXPECT_FALSE(cache->cachedDataForURL(entryURL(0)));
    EXPECT_FALSE(cache->cachedResponseForURL(entryURL(0)));
    cache->storeCachedData("while closed", entryURL(1));

    bool trimmed = false;
    // The completion runs within the call, as the check on the next line has no wait. A caller
    // that waits for it therefore doesn't hang on a closed cache.
    cache->trimToSize(0, [&] { trimmed = true; });
    EXPECT_TRUE(trimmed);
    bool answered = false;
    // An absent usage, rather than an empty map, tells a closed cache from one with no entries.
    cache->diskUsage([&](const std::optional<QMap<int, qint64>>& usage) { answered = !usage.has_value(); });
    EXPECT_TRUE(answered);

    ASSERT_TRUE(cache->open());
    EXPECT_EQ(cache->cachedDataForURL(entryURL(0)), QByteArray("before"));
    // A store made while closed is dropped for good, not kept for the next opening.
    EXPECT_FALSE(cache->hasCachedResponseForURL(entryURL(1)));
}

TEST_F(KDURLCacheTest, AFileThatIsNotACacheIsMadeAnew) {
    // Each function writes one kind of file at the path. They return void and use ASSERT, which
    // leaves only the function itself.
    const QList<std::pair<const char*, std::function<void()>>> files{
        {"garbage",
         [&] {
             QFile file(path());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, '\x5a'));
         }},
        {"empty", [&] { ASSERT_TRUE(QFile(path()).open(QIODevice::WriteOnly)); }},
        {"cut short",
         [&] {
             {
                 // This cache closes at the end of the block, so the file is complete when its
                 // size is checked and it is cut.
                 auto filled = makeCache();
                 for (int i = 0; i < 40; ++i)
                     filled->storeCachedData(QByteArray(20000, char('a' + i % 26)), entryURL(i));
             }
             QFile file(path());
             // Forty bodies of 20,000 bytes make 800,000, so half the file is certain to lose many
             // of them.
             ASSERT_GT(file.size(), 500'000);
             ASSERT_TRUE(file.resize(file.size() / 2));
         }},
    };
    for (const auto& [name, write] : files) {
        SCOPED_TRACE(name);
        QFile::remove(path());
        write();
        auto cache = makeCache();
        ASSERT_TRUE(cache->isOpen());
        // The results don't matter here. The lookups are there to run into the missing pages of
        // the shortened file, after which stores must work again.
        for (int i = 30; i < 40; ++i)
            (void)cache->cachedDataForURL(entryURL(i));
        cache->storeCachedData("fresh", entryURL(7));
        cache->storeCachedData("new", entryURL(1000));
        EXPECT_EQ(cache->cachedDataForURL(entryURL(7)), QByteArray("fresh"));
        EXPECT_EQ(cache->cachedDataForURL(entryURL(1000)), QByteArray("new"));
    }
}

// A database that is sound but not (yet) a cache, as while another process is creating it,
// is left alone: only SQLite's "not a database" and "damaged" make a file go.
TEST_F(KDURLCacheTest, ASoundDatabaseWithoutTheCacheTableIsKept) {
    for (const QString& sql : {u"CREATE TABLE cache (key TEXT, value BLOB)"_s, u"CREATE TABLE other (x)"_s}) {
        SCOPED_TRACE(sql.toStdString());
        QFile::remove(path());
        execute(sql);
        // A marker for telling that the file found afterwards is the one made here and not a
        // replacement.
        execute(u"PRAGMA user_version = 7"_s);
        auto cache = makeCache();
        EXPECT_FALSE(cache->isOpen());
        // Has to come before the query below, because opening the second connection would itself
        // create a missing file.
        ASSERT_TRUE(QFileInfo::exists(path()));
        EXPECT_EQ(column(u"PRAGMA user_version"_s), QList<qint64>{7});
    }
}

TEST_F(KDURLCacheTest, AFileFoundDamagedWhileInUseIsMadeAnew) {
    {
        auto filled = makeCache();
        for (int i = 0; i < 40; ++i)
            filled->storeCachedData(QByteArray(20000, char('a' + i % 26)), entryURL(i));
    }
    // Pages in the middle of the file are overwritten; its head and schema stay intact.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(file.size() / 2));
    // 64 KiB of a file of over 800,000 bytes: opening succeeds, and the damage is met only when an
    // entry is read from those pages.
    file.write(QByteArray(64 * 1024, '\xff'));
    file.close();

    auto cache = makeCache();
    ASSERT_TRUE(cache->isOpen());
    // All entries are read so that the damaged part is certain to be reached, wherever each of
    // them lies.
    for (int i = 0; i < 40; ++i)
        (void)cache->cachedDataForURL(entryURL(i));
    EXPECT_TRUE(cache->isOpen());
    cache->storeCachedData("new", entryURL(1000));
    EXPECT_EQ(cache->cachedDataForURL(entryURL(1000)), QByteArray("new"));
    // Only the new entry is left. The file was replaced as a whole, so entries on intact pages
    // went too.
    EXPECT_EQ(column(u"SELECT COUNT(*) FROM cache"_s), QList<qint64>{1});
}

// A small entry read once is answered from memory afterwards; every change made through the
// cache after that read is seen by the next lookup, never the entry read before it.
TEST_F(KDURLCacheTest, AnEntryReadLatelyFollowsEveryChangeMadeAfterTheRead) {
    const QUrl url = entryURL(7);
    // Each row makes one change to an entry that was just read. Storing no response counts as a
    // delete, and the "clear" row goes on without waiting for the clearing to finish.
    const struct {
        const char* change;
        std::function<void(KDURLCache&)> apply;
        std::optional<QByteArray> expected;
    } rows[] = {
        {"store", [&](KDURLCache& cache) { cache.storeCachedData("newer", url); }, QByteArray("newer")},
        {"store none", [&](KDURLCache& cache) { cache.storeCachedResponse(std::nullopt, QNetworkRequest(url)); },
         std::nullopt},
        {"delete", [&](KDURLCache& cache) { cache.deleteCachedResponseForRequest(QNetworkRequest(url)); },
         std::nullopt},
        {"trim", [&](KDURLCache& cache) { waitFor([&](auto done) { cache.trimToSize(0, done); }); }, std::nullopt},
        {"clear", [&](KDURLCache& cache) { cache.clear(); }, std::nullopt},
        {"close", [&](KDURLCache& cache) { cache.close(); }, std::nullopt},
    };
    for (const auto& row : rows) {
        QFile::remove(path());
        // SQLite keeps its write-ahead log and shared memory in files beside the database. They
        // belong to the database just removed and must not meet the new one.
        QFile::remove(path() + u"-wal"_s);
        QFile::remove(path() + u"-shm"_s);
        auto cache = makeCache();
        cache->storeCachedData("older", url);
        ASSERT_EQ(cache->cachedDataForURL(url), QByteArray("older")) << row.change;
        ASSERT_EQ(cache->cachedResponseForURL(url)->data, QByteArray("older")) << row.change;
        row.apply(*cache);
        EXPECT_EQ(cache->cachedDataForURL(url), row.expected) << row.change;
        const auto response = cache->cachedResponseForURL(url);
        // Turns a missing response into an absent body, so that one expected value serves both
        // kinds of lookup.
        EXPECT_EQ(response ? std::optional(response->data) : std::nullopt, row.expected) << row.change;
        EXPECT_EQ(cache->hasCachedResponseForURL(url), row.expected.has_value()) << row.change;
    }
}

// The keys the file holds are known in memory: a lookup of a key that no entry has (never
// stored, or deleted) answers while the queue is busy, and every other lookup still waits
// for the queue and finds what the writes queued before it left in the file.
TEST_F(KDURLCacheTest, OnlyAKeyTheFileCannotHoldIsAnsweredWithoutWaitingForTheQueue) {
    // The temporary cache closes at the end of this statement, which puts the entry in the file
    // before the next cache opens it.
    makeCache()->storeCachedData("kept", entryURL(1)); // read back by the next cache, at its opening
    auto cache = makeCache();
    ASSERT_EQ(cache->cachedDataForURL(entryURL(1)), QByteArray("kept"));
    cache->storeCachedData("older", entryURL(3));
    drain(*cache);

    platform::DispatchSemaphore release(0);
    cache->diskUsage([&release](const auto&) { (void)release.wait(); }); // holds the queue
    // Behind the held queue, entry 1 is due to be deleted and 2 was never stored, so both are
    // known absent. Entry 3 is due to be replaced and 4 was stored, deleted and stored again, so
    // both must wait for their last write.
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(1)));
    cache->storeCachedData("newer", entryURL(3));
    cache->storeCachedData("new", entryURL(4));
    cache->deleteCachedResponseForRequest(QNetworkRequest(entryURL(4)));
    cache->storeCachedData("again", entryURL(4));

    std::atomic<int> absentAnswered = 0;
    std::thread absent([&] {
        // Each entry adds one if both lookups miss, so the count reaches 2 only when all four have
        // answered.
        for (const int index : {1, 2})
            absentAnswered += !cache->cachedDataForURL(entryURL(index)) && !cache->cachedResponseForURL(entryURL(index));
    });
    std::atomic<bool> waitingAnswered = false;
    std::optional<QByteArray> waited[2];
    std::thread waiting([&] {
        waited[0] = cache->cachedDataForURL(entryURL(3));
        waited[1] = cache->cachedDataForURL(entryURL(4));
        waitingAnswered = true;
    });
    const bool answeredWhileHeld = qvtest::waitUntil([&] { return absentAnswered == 2; });
    // Has to be read before the release, since afterwards the waiting lookups may finish at any
    // moment.
    const bool waitedWhileHeld = !waitingAnswered;
    // Released whatever the results were, and checked only after both joins: leaving early would
    // destroy running threads, which ends the program, or wait for a queue nobody frees.
    release.signal();
    absent.join();
    waiting.join();
    EXPECT_TRUE(answeredWhileHeld);
    EXPECT_TRUE(waitedWhileHeld);
    EXPECT_EQ(waited[0], QByteArray("newer"));
    EXPECT_EQ(waited[1], QByteArray("again"));
    EXPECT_EQ(column(u"SELECT COUNT(*) FROM cache WHERE h = %1"_s.arg(KDURLCache::cacheKeyWithURL(entryURL(1)))),
              QList<qint64>{0});
}

// A store made later is found at once, and its write, which waits to be batched, lands in
// the order of the calls: whatever is queued or closes the cache after it writes it first,
// and a reopened cache reads it back.
TEST_F(KDURLCacheTest, AStoreMadeLaterIsFoundAtOnceAndKeepsItsPlaceAmongTheCalls) {
    const QUrl url = entryURL(1);
    const auto later = [&](KDURLCache& cache, const QByteArray& data) {
        cache.storeResponseLater(KDURLResponse::okResponse(url), data, url);
    };
    // Each row is checked three times: in the same cache from another thread, by the key alone,
    // and in a new cache on the same file. A store kept only in memory would fail the last.
    const struct {
        const char* calls;
        std::function<void(KDURLCache&)> apply;
        std::optional<QByteArray> expected;
    } rows[] = {
        {"alone", [&](KDURLCache& cache) { later(cache, "older"); }, QByteArray("older")},
        {"then a delete",
         [&](KDURLCache& cache) {
             later(cache, "older");
             cache.deleteCachedResponseForRequest(QNetworkRequest(url));
         },
         std::nullopt},
        {"then a store",
         [&](KDURLCache& cache) {
             later(cache, "older");
             cache.storeCachedData("newer", url);
         },
         QByteArray("newer")},
        {"after a store",
         [&](KDURLCache& cache) {
             cache.storeCachedData("older", url);
             later(cache, "newer");
         },
         QByteArray("newer")},
        {"then a trim",
         [&](KDURLCache& cache) {
             later(cache, "older");
             waitFor([&](auto done) { cache.trimToSize(0, done); });
         },
         std::nullopt},
        {"then a close and an open",
         [&](KDURLCache& cache) {
             later(cache, "older");
             cache.close();
             ASSERT_TRUE(cache.open());
         },
         QByteArray("older")},
        {"while closed",
         [&](KDURLCache& cache) {
             cache.close();
             later(cache, "lost");
             ASSERT_TRUE(cache.open());
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        QFile::remove(path());
        QFile::remove(path() + u"-wal"_s);
        QFile::remove(path() + u"-shm"_s);
        auto cache = makeCache();
        row.apply(*cache);
        std::optional<QByteArray> fromAnotherThread;
        // The lookup runs on a thread of its own, so what was stored must be visible beyond the
        // thread that stored it.
        std::thread([&] { fromAnotherThread = cache->cachedDataForURL(url); }).join();
        EXPECT_EQ(fromAnotherThread, row.expected) << row.calls;
        EXPECT_EQ(cache->hasCachedResponseForURL(url), row.expected.has_value()) << row.calls;
        cache.reset(); // closes, with a delayed write still due
        EXPECT_EQ(makeCache()->cachedDataForURL(url), row.expected) << row.calls;
    }
}

// Stores made later in a burst are all written by themselves, together, without any other
// call to the cache.
TEST_F(KDURLCacheTest, StoresMadeLaterInABurstAreWrittenByThemselves) {
    auto cache = makeCache();
    for (int i = 0; i < 20; ++i)
        cache->storeResponseLater(KDURLResponse::okResponse(entryURL(i)), QByteArray::number(i), entryURL(i));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(cache->cachedDataForURL(entryURL(i)), QByteArray::number(i)) << i;
    // Counts through the second connection and not after a drain, because a call queued on the
    // cache would itself cause the waiting stores to be written.
    EXPECT_TRUE(qvtest::waitUntil([&] { return column(u"SELECT COUNT(*) FROM cache"_s) == QList<qint64>{20}; }));
    EXPECT_EQ(column(u"SELECT COUNT(*) FROM cache WHERE h = %1"_s.arg(KDURLCache::cacheKeyWithURL(entryURL(19)))),
              QList<qint64>{1});
}

// Keys stored before a list is read back from the file, or dropped from a list that grew too
// long, are never taken for absent; a list read across a restart is not taken at all.
TEST(KDURLCacheKeysTest, NothingIsAbsentThatAStoreOrTheFileMayHold) {
    KDURLCacheKeys keys;
    EXPECT_FALSE(keys.isAbsent(1)); // nothing known before the file's keys were read
    // The number returned stands for this start of the list. Keys read from a file count only if
    // they come with the latest number.
    const std::uint64_t first = keys.restart();
    keys.add(2);
    const std::uint64_t second = keys.restart();
    keys.learn({1}, first); // read for the restart before: lacks 2
    EXPECT_FALSE(keys.isAbsent(3));
    // The restart forgot this key, so it is added again, now before the list from the file
    // arrives. Learning must add to it and not replace it.
    keys.add(2);
    keys.learn({1}, second);
    EXPECT_FALSE(keys.isAbsent(1));
    EXPECT_FALSE(keys.isAbsent(2));
    // Now that the file's keys are known, a key in neither source can be called absent.
    EXPECT_TRUE(keys.isAbsent(3));
    keys.remove(1);
    EXPECT_TRUE(keys.isAbsent(1));

    const std::uint64_t third = keys.restart();
    // The loop includes its end, so it adds one key more than the list may hold.
    for (qint64 key = 0; key <= KDURLCacheKeys::mostKeys; ++key)
        keys.add(key + 100);
    // The number is the current one, yet the list stays unknown: stored keys were dropped, so
    // calling any key absent could deny a real entry.
    keys.learn({1}, third);
    EXPECT_FALSE(keys.isAbsent(3)); // too many to keep: nothing is known
    EXPECT_FALSE(keys.isAbsent(100));
}

TEST_F(KDURLCacheTest, AFileThatCannotBeOpenedLeavesTheCacheClosed) {
    // SQLite creates a missing file but no missing folders, so opening fails here and again on the
    // later attempt.
    auto cache = makeCache(m_dir.filePath(u"missing/folder/kdurlcache.db"_s));
    EXPECT_FALSE(cache->isOpen());
    cache->storeCachedData("data", entryURL(0));
    EXPECT_FALSE(cache->cachedDataForURL(entryURL(0)));
    EXPECT_FALSE(cache->open());
}

} // namespace
