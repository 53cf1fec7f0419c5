// The serial-queue wrapper used from several threads.

#include "core/sqdb/SQDatabaseQueue.h"
#include "core/sqdb/SQResultSet.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The fixture opens a queue on a file and leaves an empty table t in it, so the row count at the
// end of a test tells which of its blocks were committed.
class SQDatabaseQueueTest : public SqdbTest {
protected:
    void SetUp() override {
        queue = SQDatabaseQueue::databaseQueueWithPath(path(u"queue.db"_s));
        ASSERT_TRUE(queue);
        // Hundreds of small commits: no need to wait for the disk after each.
        ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) {
            // This assertion returns only from the block, which must therefore return void; the
            // assertion around inDatabase() checks just that the block was run.
            ASSERT_TRUE(db.executeStatements(u"pragma synchronous = off; create table t (n);"_s));
        }));
    }

    int count() {
        // Starts at -1, which no count can equal, so a block that never ran cannot pass for an
        // empty table.
        int rows = -1;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function returning int.
        EXPECT_TRUE(
            queue->inDatabase([&](SQDatabase& db) { rows = db.intForQuery(u"select count(*) from t"_s); }));
        return rows;
    }

    std::shared_ptr<SQDatabaseQueue> queue;
};

TEST_F(SQDatabaseQueueTest, BlocksFromSeveralThreadsRunOneAtATime) {
    constexpr int Threads = 4;
    constexpr int PerThread = 50;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value since the loop changes it while the threads run; everything else
        // is shared by reference, which holds only because the threads are joined before these
        // locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const bool ran = queue->inDatabase([&](SQDatabase& db) {
                    // fetch_add() returns the count before adding, so a nonzero answer means
                    // another block had entered and not yet left.
                    overlapped = overlapped || running.fetch_add(1) != 0;
                    // Each insert gets its own value: thread 3 in its last round writes 3 * 50 +
                    // 49 = 199.
                    EXPECT_TRUE(db.executeUpdate(u"insert into t values (?)"_s, {t * PerThread + i}));
                    running.fetch_sub(1);
                });
                EXPECT_TRUE(ran);
            }
        });
    }
    // Joining comes before the checks, so that all inserts are done, and before the vector ends,
    // since destroying a joinable std::thread terminates the process.
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(count(), Threads * PerThread);
}

TEST_F(SQDatabaseQueueTest, ReentrantCallIsRefused) {
    LogCapture log;
    // Both flags start at the opposite of what is expected, so the outer block has to run and the
    // inner call has to answer false for the checks below to pass.
    bool innerRan = false;
    bool innerAccepted = true;
    ASSERT_TRUE(queue->inDatabase(
        [&](SQDatabase&) { innerAccepted = queue->inDatabase([&](SQDatabase&) { innerRan = true; }); }));
    EXPECT_FALSE(innerAccepted);
    EXPECT_FALSE(innerRan);
    EXPECT_TRUE(log.contains(u"inDatabase: was called reentrantly on the same queue"_s));
}

TEST_F(SQDatabaseQueueTest, TransactionsCommitOrRollBack) {
    EXPECT_TRUE(
        queue->inTransaction([](SQDatabase& db, bool&) { db.executeUpdate(u"insert into t values (1)"_s); }));
    // The block asks for a rollback, which still counts as success for the caller; only the row of
    // the first transaction stays.
    EXPECT_TRUE(queue->inDeferredTransaction([](SQDatabase& db, bool& rollback) {
        db.executeUpdate(u"insert into t values (2)"_s);
        rollback = true;
    }));
    EXPECT_EQ(count(), 1);

    // inSavePoint() answers with an optional error instead of a bool, and a rollback the block
    // asked for is not an error.
    const auto error = queue->inSavePoint([](SQDatabase& db, bool& rollback) {
        db.executeUpdate(u"insert into t values (3)"_s);
        rollback = true;
    });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(count(), 1);
}

TEST_F(SQDatabaseQueueTest, TransactionThatCannotBeginDoesNotRunItsBlock) {
    // A transaction left open by an earlier block: the new one cannot begin, and its
    // commit must not end the older transaction with the block's work in it.
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) {
        // The blocks share one connection, so a transaction begun here is still open when the next
        // block arrives.
        ASSERT_TRUE(db.beginTransaction());
        db.executeUpdate(u"insert into t values (1)"_s);
    }));
    bool ran = false;
    EXPECT_FALSE(queue->inTransaction([&](SQDatabase& db, bool&) {
        ran = true;
        db.executeUpdate(u"insert into t values (2)"_s);
    }));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) {
        EXPECT_TRUE(db.inTransaction());
        // Rolling back removes row 1 as well. Had the refused call committed the older
        // transaction, the count below would not be 0.
        EXPECT_TRUE(db.rollback());
    }));
    EXPECT_EQ(count(), 0);
}

TEST_F(SQDatabaseQueueTest, FailedCommitDoesNotLeaveTheTransactionOpen) {
    // Another connection reading in a transaction keeps the commit from taking the file.
    SQDatabase reader(path(u"queue.db"_s));
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.beginDeferredTransaction());
    // A deferred transaction takes no lock when it begins; this read is what makes the reader hold
    // one.
    EXPECT_EQ(reader.intForQuery(u"select count(*) from t"_s), 0);
    // The interval is in seconds; a short one lets the commit failures expected below come
    // quickly.
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) { db.setMaxBusyRetryTimeInterval(0.05); }));

    LogCapture log;
    // The insert itself succeeds beside a reader, so the false answer comes from the commit, which
    // needs the file to itself.
    EXPECT_FALSE(queue->inDeferredTransaction(
        [](SQDatabase& db, bool&) { EXPECT_TRUE(db.executeUpdate(u"insert into t values (1)"_s)); }));
    // The reader has to let go here, or the commits that follow would fail in the same way.
    ASSERT_TRUE(reader.commit());

    // The failed transaction's work is gone, and the next one begins and commits.
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) {
        EXPECT_FALSE(db.inTransaction());
        // A nonzero autocommit state is SQLite's own word that no transaction is open, checked
        // apart from what the wrapper's inTransaction() reports.
        EXPECT_NE(sqlite3_get_autocommit(db.sqliteHandle()), 0);
    }));
    EXPECT_TRUE(queue->inTransaction(
        [](SQDatabase& db, bool&) { EXPECT_TRUE(db.executeUpdate(u"insert into t values (2)"_s)); }));
    EXPECT_EQ(count(), 1);

    // The same for an outermost savepoint, whose release is the commit.
    ASSERT_TRUE(reader.beginDeferredTransaction());
    EXPECT_EQ(reader.intForQuery(u"select count(*) from t"_s), 1);
    EXPECT_TRUE(queue
                    ->inSavePoint([](SQDatabase& db, bool&) {
                        EXPECT_TRUE(db.executeUpdate(u"insert into t values (3)"_s));
                    })
                    .has_value());
    ASSERT_TRUE(reader.commit());
    ASSERT_TRUE(
        queue->inDatabase([](SQDatabase& db) { EXPECT_NE(sqlite3_get_autocommit(db.sqliteHandle()), 0); }));
    EXPECT_FALSE(queue
                     ->inSavePoint([](SQDatabase& db, bool&) {
                         EXPECT_TRUE(db.executeUpdate(u"insert into t values (4)"_s));
                     })
                     .has_value());
    queue->close(); // work left in an open transaction would be lost here
    // The rows left are 2 and 4, whose commits found no reader in the way.
    EXPECT_EQ(count(), 2);
}

TEST_F(SQDatabaseQueueTest, CloseThenReopenOnDemand) {
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) { db.executeUpdate(u"insert into t values (1)"_s); }));
    queue->close();
    EXPECT_EQ(count(), 1) << "the next block reopens the same file";

    ASSERT_TRUE(queue->inDatabase([&](SQDatabase& db) {
        queue->close(); // from inside a block: the connection closes but stays valid here
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(db.executeQuery(u"select 1"_s), nullptr);
    }));
    EXPECT_EQ(count(), 1);
}

TEST_F(SQDatabaseQueueTest, DatabaseThatCannotBeOpenedGivesNoQueue) {
    LogCapture log;
    const QString missing = path(u"missing/folder/x.db"_s);
    // SQLite can create a missing file but not the folders above it, so opening fails.
    EXPECT_EQ(SQDatabaseQueue::databaseQueueWithPath(missing), nullptr);
    EXPECT_TRUE(log.contains(u"Could not create database queue for path "_s + missing));
}

} // namespace
