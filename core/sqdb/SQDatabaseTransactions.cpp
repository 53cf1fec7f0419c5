// Transactions and savepoints.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQTransactionBlocks.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Doubles each single quote, as SQL string literals require: it's becomes 'it''s'. Names cannot be
// bound as parameters in savepoint statements, so they are quoted into the text.
QString quotedName(QString name) {
    return u'\'' + name.replace(u'\'', u"''"_s) + u'\'';
}

} // namespace

bool SQDatabase::runTransactionStatement(const QString& sql, bool inTransactionAfter) {
    if (!executeUpdate(sql))
        return false;
    // Changed only after the statement succeeded: a failed commit leaves the flag true, and a
    // rollback can still follow.
    m_inTransaction = inTransactionAfter;
    return true;
}

bool SQDatabase::beginTransaction() {
    // Exclusive takes the lock at once, whereas a deferred transaction takes none until its first
    // read or write.
    return runTransactionStatement(u"begin exclusive transaction"_s, true);
}

bool SQDatabase::beginDeferredTransaction() {
    return runTransactionStatement(u"begin deferred transaction"_s, true);
}

bool SQDatabase::commit() {
    return runTransactionStatement(u"commit transaction"_s, false);
}

bool SQDatabase::rollback() {
    return runTransactionStatement(u"rollback transaction"_s, false);
}

namespace {

bool refuseMissingName(const QString& name, std::optional<platform::Error>* error) {
    // Only a null name is refused; an empty one passes. True means the caller must stop.
    if (!name.isNull())
        return false;
    const QString text = u"Invalid parameter not satisfying: name"_s;
    sqdb::assertionFailure(text);
    if (error)
        *error = platform::Error::withDescription(SQDatabase::ErrorDomain, SQLITE_MISUSE, text);
    return true;
}

} // namespace

bool SQDatabase::startSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    return executeUpdate(u"savepoint %1;"_s.arg(quotedName(name)), {}, error);
}

bool SQDatabase::releaseSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    return executeUpdate(u"release savepoint %1;"_s.arg(quotedName(name)), {}, error);
}

bool SQDatabase::rollbackToSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    // SQLite undoes the work but keeps the savepoint itself, which still has to be released.
    return executeUpdate(u"rollback transaction to savepoint %1;"_s.arg(quotedName(name)), {}, error);
}

std::optional<platform::Error> SQDatabase::inSavePoint(const SavePointBlock& block) {
    // Shared by all connections and atomic, so each call gets its own name (dbSavePoint0,
    // dbSavePoint1) and nested savepoints cannot be confused.
    static std::atomic<long> savePointIndex{0};
    const QString name = u"dbSavePoint%1"_s.arg(savePointIndex++);
    std::optional<platform::Error> error;
    sqdb::runInSavePoint(*this, name, block, error);
    return error;
}
