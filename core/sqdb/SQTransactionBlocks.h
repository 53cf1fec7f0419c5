#pragma once
// The transaction and savepoint bodies of SQDatabase::inSavePoint, SQDatabaseQueue
// and SQDatabasePool. Called on the thread that owns `db` at that moment.

#include "core/sqdb/SQDatabase.h"

#include <atomic>
#include <functional>

namespace sqdb {

using TransactionBlock = std::function<void(SQDatabase& db, bool& rollback)>;

// Whether SQLite has a transaction open on the connection.
inline bool hasOpenTransaction(const SQDatabase& db) {
    return db.sqliteHandle() && sqlite3_get_autocommit(db.sqliteHandle()) == 0;
}

// True when the transaction committed, or rolled back as the block asked. A
// transaction that cannot begin does not run the block: its work would otherwise
// land in autocommit mode, or in an outer transaction that the commit or rollback
// here would then end. A commit that fails (busy while another connection still
// reads, say) leaves SQLite's transaction open; nobody can retry it once this
// returns, and every later block of the shared connection would run inside it, so
// it is rolled back and the failure answered.
inline bool runInTransaction(SQDatabase& db, bool deferred, const TransactionBlock& block) {
    if (!(deferred ? db.beginDeferredTransaction() : db.beginTransaction()))
        return false;
    bool shouldRollback = false;
    block(db, shouldRollback);
    if (shouldRollback)
        return db.rollback();
    if (db.commit())
        return true;
    if (hasOpenTransaction(db))
        db.rollback();
    return false;
}

// Runs `block` inside the savepoint `name`; `error` receives the last failing step.
// Releasing an outermost savepoint commits; when that fails the transaction stays
// open under a name only this call knows, so it is rolled back as a failed commit is.
inline void runInSavePoint(SQDatabase& db, const QString& name, const std::function<void(bool&)>& block,
                           std::optional<platform::Error>& error) {
    const bool outermost = !hasOpenTransaction(db);
    if (!db.startSavePointWithName(name, &error))
        return;
    bool shouldRollback = false;
    block(shouldRollback);
    if (shouldRollback)
        db.rollbackToSavePointWithName(name, &error);
    if (!db.releaseSavePointWithName(name, &error) && outermost && hasOpenTransaction(db))
        db.rollback();
}

inline void runInSavePoint(SQDatabase& db, const QString& name, const TransactionBlock& block,
                           std::optional<platform::Error>& error) {
    runInSavePoint(
        db, name, [&](bool& rollback) { block(db, rollback); }, error);
}

// The transaction and savepoint operations of a class that lends out a connection
// through `inDatabase(block) -> bool` (false: no connection was available).
template <typename InDatabase>
bool runTransactionThrough(InDatabase&& inDatabase, bool deferred, const TransactionBlock& block) {
    bool finished = false;
    const bool ran = inDatabase([&](SQDatabase& db) { finished = runInTransaction(db, deferred, block); });
    return ran && finished;
}

// Savepoint names are unique in the process, so that nested calls never share one.
template <typename InDatabase>
std::optional<platform::Error> runSavePointThrough(InDatabase&& inDatabase, const TransactionBlock& block,
                                                   const QString& unavailable) {
    static std::atomic<long> savePointIndex{0};
    const QString name = QStringLiteral("savePoint%1").arg(savePointIndex++);
    std::optional<platform::Error> error;
    const bool ran = inDatabase([&](SQDatabase& db) { runInSavePoint(db, name, block, error); });
    if (!ran && !error)
        error = platform::Error::withDescription(SQDatabase::ErrorDomain, SQLITE_CANTOPEN, unavailable);
    return error;
}

} // namespace sqdb
