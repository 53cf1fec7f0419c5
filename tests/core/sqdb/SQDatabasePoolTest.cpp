// The pool of connections used from several threads.

#include "core/sqdb/SQDatabasePool.h"
#include "core/sqdb/SQResultSet.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

#include <set>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Checks how a pool lends database connections to callers and takes them back, alone and from
// several threads. SetUp creates the pool and its table through inDatabase(), which borrows a
// connection for the length of a callback; other tests take and return connections by hand with
// database() and pushDatabaseBackInPool(). Tests that need new connections call
// releaseAllDatabases() first, since the one left idle by SetUp would be reused.
class SQDatabasePoolTest : public SqdbTest {
protected:
    void SetUp() override {
        pool = SQDatabasePool::databasePoolWithPath(path(u"pool.db"_s));
        // The inner assertion leaves only the lambda; the outer one checks that a connection was
        // lent at all.
        ASSERT_TRUE(pool->inDatabase([](SQDatabase& db) {
            ASSERT_TRUE(db.executeStatements(u"pragma journal_mode=wal; create table t (n);"_s));
        }));
    }

    int count() {
        // Stays -1 if the callback never runs, which keeps that case apart from an empty table.
        int rows = -1;
        EXPECT_TRUE(
            pool->inDatabase([&](SQDatabase& db) { rows = db.intForQuery(u"select count(*) from t"_s); }));
        return rows;
    }

    std::shared_ptr<SQDatabasePool> pool;
};

// Answers the pool's question about each new connection with accept, then sets the busy interval
// on those added. The recorded pointers own nothing and serve to compare identity.
class RecordingDelegate : public SQDatabasePoolDelegate {
public:
    bool databasePoolShouldAddDatabaseToPool(SQDatabasePool&, SQDatabase&) override { return accept; }
    void databasePoolDidAddDatabase(SQDatabasePool&, SQDatabase& database) override {
        database.setMaxBusyRetryTimeInterval(busyInterval);
        added.push_back(&database);
    }

    bool accept = true;
    double busyInterval = 2.0;
    std::vector<SQDatabase*> added;
};

TEST_F(SQDatabasePoolTest, ThreadsWorkOnConnectionsOfTheirOwn) {
    // Writers still take turns on the file; a long busy interval keeps a slow turn from failing.
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->busyInterval = 30.0;
    // Drops SetUp's connection before the delegate is set; if reused, it would not be announced
    // and would miss the 30-second interval.
    pool->releaseAllDatabases();
    pool->setDelegate(delegate);
    constexpr int Threads = 4;
    constexpr int PerThread = 10;
    std::mutex mutex;
    std::set<SQDatabase*> used;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const bool committed = pool->inTransaction([&](SQDatabase& db, bool&) {
                    // Each thread writes its own range, so thread 2 at i = 3 inserts 23 and the
                    // values run from 0 to 39 without repeats.
                    EXPECT_TRUE(db.executeUpdate(u"insert into t values (?)"_s, {t * PerThread + i}));
                    // Taken after the insert, so no thread waits for the file's write lock while
                    // holding this mutex.
                    std::lock_guard lock(mutex);
                    used.insert(&db);
                });
                EXPECT_TRUE(committed);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(count(), Threads * PerThread);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0);
    EXPECT_EQ(pool->countOfOpenDatabases(), pool->countOfCheckedInDatabases());
    EXPECT_EQ(int(used.size()), pool->countOfOpenDatabases()) << "every connection made stays in the pool";
    // Fewer than four is fine: a thread may pick up a connection another has just returned.
    EXPECT_LE(pool->countOfOpenDatabases(), Threads);
}

TEST_F(SQDatabasePoolTest, ConnectionsAreReusedUpToTheLimit) {
    pool->releaseAllDatabases();
    pool->setMaximumNumberOfDatabasesToCreate(2);
    auto first = pool->database();
    auto second = pool->database();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->checkedOut());

    LogCapture log;
    EXPECT_EQ(pool->database(), nullptr);
    EXPECT_TRUE(log.contains(u"Maximum number of databases (2) has already been reached!"_s));
    // At the limit the callback is skipped and false comes back.
    EXPECT_FALSE(pool->inDatabase([](SQDatabase&) { ADD_FAILURE() << "no connection was available"; }));
    // inSavePoint() reports the other way round: a value is the error, and an empty optional means
    // success.
    EXPECT_TRUE(pool->inSavePoint([](SQDatabase&, bool&) {}).has_value());

    pool->pushDatabaseBackInPool(second);
    EXPECT_FALSE(second->checkedOut());
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 1);
    // The limit of 2 is still reached, so this succeeds only by reusing the idle connection.
    EXPECT_EQ(pool->database(), second) << "the last connection put back is taken first";
}

TEST_F(SQDatabasePoolTest, PuttingBackTwiceIsAProgrammingError) {
    auto db = pool->database();
    pool->pushDatabaseBackInPool(db);
    try {
        pool->pushDatabaseBackInPool(db);
        // Reached only if the second return did not throw.
        ADD_FAILURE() << "no exception";
    } catch (const SQDatabasePoolException& exception) {
        EXPECT_EQ(exception.name(), u"Database already in pool"_s);
        EXPECT_STREQ(exception.what(),
                     "The SQDatabase being put back into the pool is already present in the pool");
    }
    // The refused return adds no second entry, which could have lent one connection to two
    // callers.
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1);
}

TEST_F(SQDatabasePoolTest, DelegateDecidesOnNewConnections) {
    pool->releaseAllDatabases();
    auto delegate = std::make_shared<RecordingDelegate>();
    pool->setDelegate(delegate);

    auto accepted = pool->database();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(delegate->added, std::vector<SQDatabase*>{accepted.get()});
    pool->pushDatabaseBackInPool(accepted);
    EXPECT_EQ(pool->database(), accepted);
    EXPECT_EQ(delegate->added.size(), 1u) << "a reused connection is not announced again";

    // The accepted connection is still checked out, so the next request needs a new one, and the
    // refusal leaves one open.
    delegate->accept = false;
    EXPECT_EQ(pool->database(), nullptr);
    EXPECT_EQ(pool->countOfOpenDatabases(), 1);
}

TEST_F(SQDatabasePoolTest, TransactionsAndSavepoints) {
    // True although the work is rolled back: the result does not say that the changes were kept.
    EXPECT_TRUE(pool->inDeferredTransaction([](SQDatabase& db, bool& rollback) {
        db.executeUpdate(u"insert into t values (1)"_s);
        rollback = true;
    }));
    EXPECT_FALSE(
        pool->inSavePoint([](SQDatabase& db, bool&) { db.executeUpdate(u"insert into t values (2)"_s); })
            .has_value());
    // Row 1 was rolled back and row 2 kept.
    EXPECT_EQ(count(), 1);
}

} // namespace
