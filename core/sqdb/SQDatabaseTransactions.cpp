// Transactions and savepoints.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQTransactionBlocks.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

QString quotedName(QString name) {
    return u'\'' + name.replace(u'\'', u"''"_s) + u'\'';
}

} // namespace

bool SQDatabase::beginTransaction() {
    const bool began = executeUpdate(u"begin exclusive transaction"_s);
    if (began)
        m_inTransaction = true;
    return began;
}

bool SQDatabase::beginDeferredTransaction() {
    const bool began = executeUpdate(u"begin deferred transaction"_s);
    if (began)
        m_inTransaction = true;
    return began;
}

bool SQDatabase::commit() {
    const bool committed = executeUpdate(u"commit transaction"_s);
    if (committed)
        m_inTransaction = false;
    return committed;
}

bool SQDatabase::rollback() {
    const bool rolledBack = executeUpdate(u"rollback transaction"_s);
    if (rolledBack)
        m_inTransaction = false;
    return rolledBack;
}

bool SQDatabase::runSavePointStatement(const QString& sql, std::optional<platform::Error>* error) {
    std::optional<platform::Error> failure;
    if (executeUpdate(sql, {}, &failure))
        return true;
    if (error)
        *error = failure;
    return false;
}

namespace {

bool refuseMissingName(const QString& name, std::optional<platform::Error>* error) {
    if (!name.isNull())
        return false;
    const QString text = u"Invalid parameter not satisfying: name"_s;
    sqdb::assertionFailure(text);
    if (error)
        *error = platform::Error::withDescription(u"SQDatabase"_s, SQLITE_MISUSE, text);
    return true;
}

} // namespace

bool SQDatabase::startSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    return runSavePointStatement(u"savepoint %1;"_s.arg(quotedName(name)), error);
}

bool SQDatabase::releaseSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    return runSavePointStatement(u"release savepoint %1;"_s.arg(quotedName(name)), error);
}

bool SQDatabase::rollbackToSavePointWithName(const QString& name, std::optional<platform::Error>* error) {
    if (refuseMissingName(name, error))
        return false;
    return runSavePointStatement(u"rollback transaction to savepoint %1;"_s.arg(quotedName(name)), error);
}

std::optional<platform::Error> SQDatabase::inSavePoint(const SavePointBlock& block) {
    static std::atomic<long> savePointIndex{0};
    const QString name = u"dbSavePoint%1"_s.arg(savePointIndex++);
    std::optional<platform::Error> error;
    sqdb::runInSavePoint(*this, name, block, error);
    return error;
}
