#pragma once
// The transaction and savepoint bodies shared by SQDatabaseQueue and SQDatabasePool.
// Called on the thread that owns `db` at that moment.

#include "core/sqdb/SQDatabase.h"

#include <functional>

namespace sqdb {

using TransactionBlock = std::function<void(SQDatabase& db, bool& rollback)>;

// True when the transaction committed, or rolled back as the block asked. A
// transaction that cannot begin does not run the block: its work would otherwise
// land in autocommit mode, or in an outer transaction that the commit or rollback
// here would then end.
inline bool runInTransaction(SQDatabase& db, bool deferred, const TransactionBlock& block) {
    if (!(deferred ? db.beginDeferredTransaction() : db.beginTransaction()))
        return false;
    bool shouldRollback = false;
    block(db, shouldRollback);
    return shouldRollback ? db.rollback() : db.commit();
}

// Runs `block` inside the savepoint `name`; `error` receives the last failing step.
inline void runInSavePoint(SQDatabase& db, const QString& name, const TransactionBlock& block,
                           std::optional<platform::Error>& error) {
    if (!db.startSavePointWithName(name, &error))
        return;
    bool shouldRollback = false;
    block(db, shouldRollback);
    if (shouldRollback)
        db.rollbackToSavePointWithName(name, &error);
    db.releaseSavePointWithName(name, &error);
}

} // namespace sqdb
