// Transactions, savepoints, and retrying while another connection holds a lock.

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace {

// Every test works on one file, so that a second connection can open the same database and compete
// for its lock. names() reads the table through db and therefore also sees work that db has not
// committed yet.
class SQTransactionTest : public SqdbTest {
protected:
    void SetUp() override {
        db = SQDatabase::databaseWithPath(path(u"tx.db"_s));
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(u"create table t (name text)"_s));
    }

    // A failed assertion here ends only this helper; the test that called it goes on, marked as
    // failed.
    void insert(SQDatabase& database, const QString& name) {
        ASSERT_TRUE(database.executeUpdate(u"insert into t values (?)"_s, {name}));
    }

    QStringList names() {
        QStringList found;
        auto rs = db->executeQuery(u"select name from t order by name"_s);
        // A query that fails gives no result set, and the list then stays empty.
        while (rs && rs->next())
            found.append(rs->stringForColumnIndex(0));
        return found;
    }

    std::shared_ptr<SQDatabase> db;
};

TEST_F(SQTransactionTest, CommitKeepsAndRollbackDiscards) {
    // The first round pairs beginTransaction() with commit(), the second
    // beginDeferredTransaction() with rollback(), so both ways to begin and both ways to end are
    // used.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit);
        ASSERT_TRUE(commit ? db->beginTransaction() : db->beginDeferredTransaction());
        EXPECT_TRUE(db->inTransaction());
        insert(*db, commit ? u"kept"_s : u"dropped"_s);
        EXPECT_TRUE(commit ? db->commit() : db->rollback());
        EXPECT_FALSE(db->inTransaction());
    }
    EXPECT_EQ(names(), QStringList{u"kept"_s});

    ASSERT_TRUE(db->beginTransaction());
    EXPECT_FALSE(db->beginTransaction()) << "no transaction inside a transaction";
    EXPECT_TRUE(db->inTransaction()) << "a failed begin leaves the flag as it was";
    EXPECT_TRUE(db->rollback());
}

TEST_F(SQTransactionTest, NestedSavepointsRollBack) {
    // Spaces and quotes in the name work only if it is quoted and escaped in the SQL.
    const QString outer = u"outer 'quoted'"_s;
    ASSERT_TRUE(db->startSavePointWithName(outer));
    insert(*db, u"a"_s);
    ASSERT_TRUE(db->startSavePointWithName(u"inner"_s));
    insert(*db, u"b"_s);
    ASSERT_TRUE(db->rollbackToSavePointWithName(u"inner"_s));
    // Rolling back to a savepoint undoes its work but leaves it open, so it must still be
    // released.
    ASSERT_TRUE(db->releaseSavePointWithName(u"inner"_s));
    EXPECT_EQ(names(), QStringList{u"a"_s});
    // Row a was inserted after the outer savepoint began, so this removes it too.
    ASSERT_TRUE(db->rollbackToSavePointWithName(outer));
    ASSERT_TRUE(db->releaseSavePointWithName(outer));
    EXPECT_TRUE(names().isEmpty());

    std::optional<platform::Error> error;
    EXPECT_FALSE(db->releaseSavePointWithName(u"never started"_s, &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_ERROR);
    LogCapture log;
    EXPECT_FALSE(db->startSavePointWithName(QString(), &error));
    EXPECT_TRUE(log.contains(u"Invalid parameter not satisfying: name"_s));
}

TEST_F(SQTransactionTest, InSavePointRollsBackWhatTheBlockAsks) {
    const std::optional<platform::Error> error = db->inSavePoint([&](bool&) {
        insert(*db, u"outer"_s);
        const auto innerError = db->inSavePoint([&](bool& rollback) {
            insert(*db, u"inner"_s);
            // Only the inner savepoint is undone; the outer block keeps its own row and commits it
            // when it ends.
            rollback = true;
        });
        EXPECT_FALSE(innerError.has_value());
    });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(names(), QStringList{u"outer"_s});

    EXPECT_FALSE(db->inSavePoint([&](bool& rollback) {
                       insert(*db, u"gone"_s);
                       rollback = true;
                   }).has_value());
    EXPECT_EQ(names(), QStringList{u"outer"_s});

    db->close();
    bool ran = false;
    // Without an open connection the savepoint cannot begin, and the error is returned in place of
    // running the block.
    EXPECT_TRUE(db->inSavePoint([&](bool&) { ran = true; }).has_value());
    EXPECT_FALSE(ran) << "nothing runs when the savepoint cannot start";
}

TEST_F(SQTransactionTest, LockHeldElsewhereIsRetriedForTheBusyIntervalThenFails) {
    SQDatabase other(path(u"tx.db"_s));
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.beginTransaction()); // exclusive: nobody else may read or write
    insert(other, u"other"_s);

    LogCapture log;
    const double interval = 0.3;
    db->setMaxBusyRetryTimeInterval(interval);
    QElapsedTimer timer;
    timer.start();
    std::optional<platform::Error> error;
    EXPECT_FALSE(db->executeUpdate(u"insert into t values ('mine')"_s, {}, &error));
    // The interval is in seconds and the timer in milliseconds, so 0.3 means at least 300 ms of
    // retrying before the update gives up.
    EXPECT_GE(timer.elapsed(), qint64(interval * 1000)) << "gave up before the busy interval";
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_BUSY);

    auto rs = db->executeQuery(u"select name from t"_s);
    ASSERT_TRUE(rs);
    // The query itself was accepted; the lock is met only when it is stepped, and after the
    // retries it yields no row.
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(log.contains(u"Database busy"_s));

    ASSERT_TRUE(other.commit());
    EXPECT_TRUE(db->executeUpdate(u"insert into t values ('mine')"_s));
    // There is one mine although it was inserted twice, so the attempt that failed left nothing
    // behind.
    EXPECT_EQ(names(), (QStringList{u"mine"_s, u"other"_s}));
}

} // namespace
