#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/KeyedArchiver.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Read {
    std::optional<QByteArray> data;
    qint64 created = -1;
    qint64 expires = -1;
    bool onCacheQueue = false;
    bool onMainThread = false;
};

// A cache in a private folder with a clock the test moves by hand.
class KVCacheTest : public ::testing::Test {
protected:
    KVCacheTest()
        : path(m_folder.filePath(u"QVKVCache/kvcache.db"_s))
        , cache(std::make_unique<QVKVCache>(path, [this] { return clock.load(); })) {}

    // Reads `key` and blocks this thread (the main thread) until the completion ran.
    Read read(const QString& key, bool allowExpired = false) {
        Read result;
        platform::DispatchSemaphore done;
        cache->cachedDataForKey(key, allowExpired,
                                [&](std::optional<QByteArray> data, qint64 created, qint64 expires) {
                                    result = {std::move(data), created, expires, cache->queue()->isCurrent(),
                                              QThread::currentThread() == qApp->thread()};
                                    done.signal();
                                });
        EXPECT_TRUE(done.wait(5s));
        return result;
    }

    // One integer column of the entry of `key`, read from the file itself, once the
    // writes queued and gathered so far are committed (or as the file holds it now).
    std::optional<qint64> column(const QString& key, const char* name, bool flushing = true) {
        if (flushing)
            cache->flush();
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = "SELECT " + QByteArray(name) + " FROM cache WHERE key = ?";
        sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
        const QByteArray utf8 = key.toUtf8();
        sqlite3_bind_text(statement, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        std::optional<qint64> value;
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }

    QTemporaryDir m_folder;
    std::atomic<qint64> clock = 1000;
    const QString path;
    std::unique_ptr<QVKVCache> cache;
};

TEST_F(KVCacheTest, EntriesExpireAfterTheirLifetime) {
    cache->cacheData(QByteArray("forever"), u"a"_s, 0);
    cache->cacheData(QByteArray("minute"), u"b"_s, 60.9);
    cache->cacheData(QByteArray("infinite"), u"c"_s, std::numeric_limits<double>::infinity());
    cache->cacheData(QByteArray("not a number"), u"d"_s, std::nan(""));

    struct Case {
        qint64 now;
        QString key;
        bool allowExpired;
        std::optional<QByteArray> data;
        qint64 created;
        qint64 expires;
    };
    const Case cases[] = {
        {1000, u"b"_s, false, QByteArray("minute"), 1000, 1060},
        {1059, u"b"_s, false, QByteArray("minute"), 1000, 1060},
        {1060, u"b"_s, false, std::nullopt, 0, 1060},
        {5000, u"b"_s, false, std::nullopt, 0, 1060},
        {5000, u"b"_s, true, QByteArray("minute"), 1000, 1060},
        {1'000'000'000, u"a"_s, false, QByteArray("forever"), 1000, 0},
        {1'000'000'000, u"c"_s, false, QByteArray("infinite"), 1000, 0},
        {1'000'000'000, u"d"_s, false, QByteArray("not a number"), 1000, 0},
        {5000, u"missing"_s, true, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        clock = c.now;
        const Read result = read(c.key, c.allowExpired);
        SCOPED_TRACE(testing::Message() << c.key.toStdString() << " at " << c.now);
        EXPECT_EQ(result.data, c.data);
        EXPECT_EQ(result.created, c.created);
        EXPECT_EQ(result.expires, c.expires);
    }
}

// The catalogue's look-ups store and read one entry after another, thousands of them:
// the writes share a few transactions instead of a commit each, and they reach the
// file by themselves, on flush() and on close().
TEST_F(KVCacheTest, ABurstOfWritesCommitsAFewTimesAndReachesTheFile) {
    const qint64 before = cache->commits();
    for (int i = 0; i < 1000; ++i) {
        cache->cacheData(QByteArray::number(i), u"k%1"_s.arg(i), 0);
        ASSERT_TRUE(read(u"k%1"_s.arg(i)).data); // a hit: its last use is written too
    }
    cache->flush();
    EXPECT_LE(cache->commits() - before, 50) << "2,000 writes";
    EXPECT_EQ(column(u"k999"_s, "created", false), 1000);
    cache->cacheData(QByteArray("later"), u"later"_s, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return column(u"later"_s, "created", false).has_value(); }, 5s));
    cache->cacheData(QByteArray("last"), u"last"_s, 0);
    cache->close();
    cache = std::make_unique<QVKVCache>(path, [this] { return clock.load(); });
    EXPECT_EQ(read(u"last"_s).data, QByteArray("last"));
}

TEST_F(KVCacheTest, HitsStampLastUseAndMissesChangeNothing) {
    cache->cacheData(QByteArray("x"), u"k"_s, 10);
    cache->queue()->sync([] {}); // stored at 1000
    clock = 1005;
    ASSERT_TRUE(read(u"k"_s).data);
    EXPECT_EQ(column(u"k"_s, "lru"), 1005);
    clock = 1020;
    EXPECT_FALSE(read(u"k"_s).data); // expired: a miss
    EXPECT_EQ(column(u"k"_s, "lru"), 1005);
    EXPECT_EQ(column(u"k"_s, "created"), 1000);
}

// A look-up session reads thousands of keys at once: one completion, in the keys' order,
// each entry as a single read gives it (expiry, last-use stamps), after the writes
// queued before the call.
TEST_F(KVCacheTest, AManyKeyReadAnswersEachKeyAsASingleReadDoes) {
    cache->cacheData(QByteArray("forever"), u"a"_s, 0);
    cache->cacheData(QByteArray("minute"), u"b"_s, 60);
    cache->queue()->sync([] {}); // stored at 1000
    const QStringList keys{u"a"_s, u"b"_s, u"missing"_s, u"c"_s, u"a"_s};
    const auto readMany = [&](bool allowExpired) {
        QList<QVKVCache::Entry> entries;
        int completions = 0;
        bool onCacheQueue = false;
        platform::DispatchSemaphore done;
        cache->cachedDataForKeys(keys, allowExpired, [&](QList<QVKVCache::Entry> answer) {
            entries = std::move(answer);
            ++completions;
            onCacheQueue = cache->queue()->isCurrent();
            done.signal();
        });
        EXPECT_TRUE(done.wait(5s));
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(onCacheQueue);
        return entries;
    };
    const auto expectEntries = [&](const QList<QVKVCache::Entry>& entries, const QList<Read>& expected) {
        ASSERT_EQ(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(keys[i].toStdString() + " at index " + std::to_string(i));
            EXPECT_EQ(entries[i].data, expected[i].data);
            EXPECT_EQ(entries[i].created, expected[i].created);
            EXPECT_EQ(entries[i].expires, expected[i].expires);
        }
    };
    clock = 1030;
    cache->cacheData(QByteArray("queued just before"), u"c"_s, 0);
    expectEntries(readMany(false), {{QByteArray("forever"), 1000, 0},
                                    {QByteArray("minute"), 1000, 1060},
                                    {std::nullopt, 0, 0},
                                    {QByteArray("queued just before"), 1030, 0},
                                    {QByteArray("forever"), 1000, 0}});
    EXPECT_EQ(column(u"a"_s, "lru"), 1030);
    EXPECT_EQ(column(u"b"_s, "lru"), 1030);

    clock = 1100; // b has expired: a miss that reports its expiry, unless expired data is wanted
    expectEntries(readMany(false), {{QByteArray("forever"), 1000, 0},
                                    {std::nullopt, 0, 1060},
                                    {std::nullopt, 0, 0},
                                    {QByteArray("queued just before"), 1030, 0},
                                    {QByteArray("forever"), 1000, 0}});
    EXPECT_EQ(column(u"b"_s, "lru"), 1030);
    expectEntries(readMany(true), {{QByteArray("forever"), 1000, 0},
                                   {QByteArray("minute"), 1000, 1060},
                                   {std::nullopt, 0, 0},
                                   {QByteArray("queued just before"), 1030, 0},
                                   {QByteArray("forever"), 1000, 0}});
    EXPECT_EQ(column(u"b"_s, "lru"), 1100);

    // Closed: every key a miss, at once on the caller's thread.
    cache->close();
    QList<QVKVCache::Entry> closed;
    cache->cachedDataForKeys(keys, false, [&](QList<QVKVCache::Entry> entries) { closed = std::move(entries); });
    ASSERT_EQ(closed.size(), keys.size());
    EXPECT_TRUE(std::none_of(closed.cbegin(), closed.cend(), [](const auto& entry) { return entry.data.has_value(); }));
}

TEST_F(KVCacheTest, StoringAgainReplacesAndStoringNothingRemoves) {
    cache->cacheData(QByteArray("one"), u"k"_s, 5);
    clock = 2000;
    cache->cacheData(QByteArray("two"), u"k"_s, 100);
    const Read second = read(u"k"_s);
    EXPECT_EQ(second.data, QByteArray("two"));
    EXPECT_EQ(second.created, 2000);
    EXPECT_EQ(second.expires, 2100);
    EXPECT_EQ(column(u"k"_s, "count(*)"), 1);

    cache->cacheData(QByteArray(""), u"empty"_s);
    EXPECT_EQ(read(u"empty"_s).data, QByteArray(""));

    cache->cacheData(std::nullopt, u"k"_s);
    EXPECT_FALSE(read(u"k"_s).data);
    cache->cacheObject(QVariant(), u"empty"_s);
    cache->deleteObjectForKey(u"nothing here"_s);
    EXPECT_FALSE(read(u"empty"_s).data);
    EXPECT_FALSE(column(u"k"_s, "1"));
}

TEST_F(KVCacheTest, ObjectsComeBackUnarchived) {
    const QVariantMap value{
        {u"title"_s, u"Heat"_s}, {u"year"_s, 1995}, {u"tags"_s, QVariantList{u"crime"_s}}};
    cache->cacheObject(value, u"tti:tt0113277"_s);
    std::optional<QVariant> object;
    platform::DispatchSemaphore done;
    cache->cachedObjectForKey(u"tti:tt0113277"_s, [&](std::optional<QVariant> result, qint64, qint64) {
        object = std::move(result);
        done.signal();
    });
    ASSERT_TRUE(done.wait(5s));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->toMap().value(u"title"_s).toString(), u"Heat"_s);
    EXPECT_EQ(object->toMap().value(u"year"_s).toLongLong(), 1995);

    // Data that is not an archive reads as no object.
    cache->cacheData(QByteArray("garbage"), u"raw"_s);
    bool completed = false;
    cache->cachedObjectForKey(u"raw"_s, [&](std::optional<QVariant> result, qint64 created, qint64) {
        completed = !result && created == 1000;
        done.signal();
    });
    ASSERT_TRUE(done.wait(5s));
    EXPECT_TRUE(completed);
}

TEST_F(KVCacheTest, CompletionsRunOnTheCacheQueueWhileTheMainThreadIsBlocked) {
    cache->cacheData(QByteArray("v"), u"k"_s);
    // read() blocks the main thread without running its event loop.
    for (const QString& key : {u"k"_s, u"missing"_s}) {
        const Read result = read(key);
        EXPECT_TRUE(result.onCacheQueue);
        EXPECT_FALSE(result.onMainThread);
    }
}

TEST_F(KVCacheTest, AfterCloseReadsAnswerAtOnceAndStoresDoNothing) {
    cache->cacheData(QByteArray("kept"), u"k"_s);
    cache->close();
    EXPECT_FALSE(cache->isOpen());
    EXPECT_EQ(column(u"k"_s, "created"), 1000); // the store queued before close landed

    cache->cacheData(QByteArray("late"), u"late"_s);
    cache->deleteObjectForKey(u"k"_s);
    bool answered = false;
    cache->cachedDataForKey(
        u"k"_s, true, [&](std::optional<QByteArray> data, qint64 created, qint64 expires) {
            answered = !data && created == 0 && expires == 0 && QThread::currentThread() == qApp->thread();
        });
    EXPECT_TRUE(answered); // on the caller's thread, before the call returned
    EXPECT_FALSE(column(u"late"_s, "created"));
    EXPECT_TRUE(column(u"k"_s, "created"));

    // A read without a completion is allowed and does nothing.
    cache->cachedDataForKey(u"k"_s, false, {});
}

TEST(KVCacheFiles, UnusableFilesLeaveTheCacheUnopenedWithALogLine) {
    QTemporaryDir folder;
    const QString notADatabase = folder.filePath(u"garbage.db"_s);
    QFile file(notADatabase);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const QString aFolder = folder.filePath(u"folder.db"_s);
    QDir().mkpath(aFolder);

    for (const QString& path : {notADatabase, aFolder}) {
        QStringList lines;
        const QVLogSink previous = QVSetLogSink([&](const QString& line) { lines << line; });
        QVKVCache cache(path);
        QVSetLogSink(previous);

        EXPECT_FALSE(cache.isOpen());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"error opening database at %1: "_s.arg(path)))
            << lines[0].toStdString();
        cache.cacheData(QByteArray("v"), u"k"_s);
        bool answered = false;
        cache.cachedDataForKey(u"k"_s, false,
                               [&](std::optional<QByteArray> data, qint64, qint64) { answered = !data; });
        EXPECT_TRUE(answered);
    }
}

// Rows of `path` whose key starts with `prefix`, as another process finds the file.
int rowsInFile(const QString& path, const QByteArray& prefix) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM cache WHERE key LIKE ? || '%'", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, prefix.constData(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A process that stores and ends normally keeps the row, though nobody closed its cache.
TEST(KVCacheProcess, ANormalExitKeepsWhatWasStored) {
    for (const QString& ending : {u"return"_s, u"exit"_s}) {
        SCOPED_TRACE(ending.toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath(u"kvcache.db"_s);
        QProcess child;
        child.start(qvtest::path(KVCACHE_CHILD_PATH), {ending, path});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(rowsInFile(path, "kept"), 1);
    }
}

// A burst of stores keeps the queue busy; the commit of the first ones does not wait for
// it: killed 0.2 s after they were applied, the process leaves them in the file. The burst
// is queued whole before the first stores run, and the queue is held from the moment the
// child says "due": anything the batch queued for its commit comes too late, every time.
TEST(KVCacheProcess, AKillDuringABurstKeepsTheStoresAppliedBeforeTheInterval) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kvcache.db"_s);
    QProcess child;
    child.start(qvtest::path(KVCACHE_CHILD_PATH), {u"burst"_s, path});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(said, "due\n") << "the burst must outlast the wait: " << child.readAllStandardError().toStdString();
    EXPECT_EQ(rowsInFile(path, "first"), 100);
}

// A completion of the cache (on its own queue) that stores and then ends the process keeps
// the store, and the end does not wait for the thread it runs on: the dispatch pool says
// when it leaves a busy thread behind.
TEST(KVCacheProcess, AnExitFromACompletionKeepsTheStoreMadeBeforeItWithoutWaiting) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kvcache.db"_s);
    QProcess child;
    child.start(qvtest::path(KVCACHE_CHILD_PATH), {u"completion-exit"_s, path});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << errors.constData();
    EXPECT_EQ(rowsInFile(path, "kept"), 1);
    EXPECT_FALSE(errors.contains("still busy at shutdown")) << errors.constData();
}

// The files of `folder` whose bytes hold `needle` (the write-ahead log included).
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
    QStringList found;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << info.fileName();
    }
    return found;
}

// A key that names an address with its password (a subtitle file beside a film opened as
// http://user:password@host/...) is kept without the password, and still finds its entry;
// two accounts on one host keep two entries. Rows an earlier build stored under such a key
// are removed when the cache opens, and leave no trace in the file.
TEST(KVCachePasswords, NoKeyKeepsAPasswordOnDisk) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kvcache.db"_s);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE IF NOT EXISTS cache (key PRIMARY KEY,data BLOB,created INTEGER,lru "
                               "INTEGER,expires INTEGER);"
                               "INSERT INTO cache VALUES ('subdata:http://ann:old-s3cret@127.0.0.1:9/a.srt', "
                               "x'00', 1, 1, 0);"
                               "INSERT INTO cache VALUES ('subdata:http://127.0.0.1:9/clean.srt', x'01', 1, 1, 0);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(filesHolding(folder.path(), "old-s3cret"), QStringList{u"kvcache.db"_s});
    {
        QVKVCache cache(path);
        const QString ann = u"subdata:http://ann:s3cret@127.0.0.1:9/a.srt"_s;
        const QString bob = u"subdata:http://bob:s3cret@127.0.0.1:9/a.srt"_s;
        const auto read = [&](const QString& key) {
            std::optional<QByteArray> result;
            platform::DispatchSemaphore done;
            cache.cachedDataForKey(key, false, [&](std::optional<QByteArray> data, qint64, qint64) {
                result = std::move(data);
                done.signal();
            });
            EXPECT_TRUE(done.wait(5s));
            return result;
        };
        EXPECT_FALSE(read(u"subdata:http://ann:old-s3cret@127.0.0.1:9/a.srt"_s)) << "an earlier build's row";
        cache.cacheData(QByteArray("ann's"), ann);
        cache.cacheData(QByteArray("bob's"), bob);
        EXPECT_EQ(read(ann), QByteArray("ann's"));
        EXPECT_EQ(read(bob), QByteArray("bob's"));
        EXPECT_EQ(read(u"subdata:http://127.0.0.1:9/clean.srt"_s), QByteArray("\x01"));
        cache.flush();
        EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "") << "while open";
        EXPECT_EQ(rowsInFile(path, "subdata:"), 3);
    }
    EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "");
}

TEST(KVCacheShared, LivesInTheCacheFolderOfTheClass) {
    QVKVCache& shared = QVKVCache::sharedCache();
    EXPECT_EQ(&shared, &QVKVCache::sharedCache());
    EXPECT_TRUE(shared.path().endsWith(u"/QVKVCache/kvcache.db"_s));
    EXPECT_TRUE(shared.isOpen());
    EXPECT_EQ(shared.queue()->label(), u"QVKVCache"_s);
    EXPECT_TRUE(QFile::exists(shared.path()));
}

} // namespace
