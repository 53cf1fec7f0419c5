// Running queries and updates, batches of statements and user functions.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQResultSet.h"
#include "core/sqdb/SQStatement.h"

using namespace Qt::StringLiterals;

namespace {

int callRowCallback(void* context, int columns, char** values, char** names) {
    const auto& block = *static_cast<const SQDatabase::RowCallback*>(context);
    QVariantMap row;
    for (int i = 0; i < columns; ++i) {
        row.insert(QString::fromUtf8(names[i]),
                   values[i] ? QVariant(QString::fromUtf8(values[i])) : QVariant::fromValue(nullptr));
    }
    return block(row);
}

void callFunctionBlock(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto& block = *static_cast<const SQDatabase::FunctionBlock*>(sqlite3_user_data(context));
    block(context, argc, argv);
}

} // namespace

// Marks the connection busy for one call; a second call while it is marked is refused.
class SQDatabase::InUseGuard {
public:
    explicit InUseGuard(SQDatabase& database)
        : m_database(database)
        , m_acquired(!database.m_isExecutingStatement) {
        if (m_acquired)
            m_database.m_isExecutingStatement = true;
    }
    ~InUseGuard() {
        if (m_acquired)
            m_database.m_isExecutingStatement = false;
    }
    InUseGuard(const InUseGuard&) = delete;
    InUseGuard& operator=(const InUseGuard&) = delete;
    explicit operator bool() const { return m_acquired; }

private:
    SQDatabase& m_database;
    bool m_acquired;
};

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql, const QVariantList& arguments) {
    return runQuery(sql, {arguments, nullptr}, nullptr);
}

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql,
                                                      std::initializer_list<QVariant> arguments) {
    return runQuery(sql, {arguments, nullptr}, nullptr);
}

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql, const QVariantList& values,
                                                      std::optional<platform::Error>* error) {
    return runQuery(sql, {values, nullptr}, error);
}

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql, const QVariantMap& parameters) {
    return runQuery(sql, {{}, &parameters}, nullptr);
}

std::unique_ptr<SQResultSet> SQDatabase::executeQueryWithFormat(const QString& format,
                                                                const QVariantList& arguments) {
    QString sql;
    QVariantList collected;
    extractSQL(format, arguments, sql, collected);
    return executeQuery(sql, collected);
}

bool SQDatabase::executeUpdate(const QString& sql, const QVariantList& arguments) {
    return runUpdate(sql, {arguments, nullptr}, nullptr);
}

bool SQDatabase::executeUpdate(const QString& sql, std::initializer_list<QVariant> arguments) {
    return runUpdate(sql, {arguments, nullptr}, nullptr);
}

bool SQDatabase::executeUpdate(const QString& sql, const QVariantList& values,
                               std::optional<platform::Error>* error) {
    return runUpdate(sql, {values, nullptr}, error);
}

bool SQDatabase::executeUpdate(const QString& sql, const QVariantMap& parameters) {
    return runUpdate(sql, {{}, &parameters}, nullptr);
}

bool SQDatabase::executeUpdateWithFormat(const QString& format, const QVariantList& arguments) {
    QString sql;
    QVariantList collected;
    extractSQL(format, arguments, sql, collected);
    return executeUpdate(sql, collected);
}

std::shared_ptr<SQStatement> SQDatabase::prepareStatement(const QString& sql,
                                                          std::optional<platform::Error>* error) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* handle = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &handle, nullptr);
    if (rc != SQLITE_OK) {
        const QString firstLine = u"DB Error: %1 \"%2\""_s.arg(lastErrorCode()).arg(lastErrorMessage());
        if (m_logsErrors) {
            sqdb::logLine(firstLine);
            sqdb::logLine(u"DB Query: %1"_s.arg(sql));
            sqdb::logLine(u"DB Path: %1"_s.arg(pathDescription()));
        }
        if (error)
            *error = lastError();
        sqlite3_finalize(handle);
        if (m_crashOnErrors)
            sqdb::crash(firstLine);
        return {};
    }
    auto statement = std::make_shared<SQStatement>(handle, sql);
    trackStatement(statement);
    return statement;
}

std::shared_ptr<SQStatement> SQDatabase::takeStatement(const QString& sql, bool& fromCache,
                                                       std::optional<platform::Error>* error) {
    std::shared_ptr<SQStatement> statement = m_shouldCacheStatements ? cachedStatementForQuery(sql) : nullptr;
    fromCache = statement != nullptr;
    if (!fromCache)
        return prepareStatement(sql, error);
    // An idle cached statement was reset when its last use ended; reset it here only if it was not.
    if (sqlite3_stmt_busy(statement->statement()))
        statement->reset();
    return statement;
}

int SQDatabase::bindArguments(const Arguments& arguments, SQStatement& statement) {
    sqlite3_stmt* handle = statement.statement();
    // Every parameter is bound again before the statement runs, so the bytes of the last run can go.
    statement.releaseBoundBytes();
    int bound = 0;
    if (arguments.map) {
        for (auto it = arguments.map->cbegin(); it != arguments.map->cend(); ++it) {
            const QString name = u':' + it.key();
            if (m_traceExecution)
                sqdb::traceLine(u"%1 = %2"_s.arg(name, it.value().toString()));
            const int index = sqlite3_bind_parameter_index(handle, name.toUtf8().constData());
            if (index <= 0)
                sqdb::logLine(u"Could not find index for %1"_s.arg(it.key()));
            else if (bindObject(it.value(), index, statement))
                ++bound;
        }
        return bound;
    }
    const int count =
        int(std::min<std::size_t>(sqlite3_bind_parameter_count(handle), arguments.values.size()));
    for (int index = 1; index <= count; ++index) {
        const QVariant& value = arguments.values[index - 1];
        if (m_traceExecution) {
            sqdb::traceLine(value.typeId() == QMetaType::QByteArray
                                ? u"data: %1 bytes"_s.arg(value.toByteArray().size())
                                : u"obj: %1"_s.arg(value.toString()));
        }
        if (bindObject(value, index, statement))
            ++bound;
    }
    return bound;
}

bool SQDatabase::bindAll(const Arguments& arguments, const std::shared_ptr<SQStatement>& statement,
                         bool fromCache, const QString& sql, bool forUpdate,
                         std::optional<platform::Error>* error) {
    const int bound = bindArguments(arguments, *statement);
    const int expected = sqlite3_bind_parameter_count(statement->statement());
    if (bound == expected)
        return true;
    const QString text =
        forUpdate
            ? u"Error: the bind count (%1) is not correct for the # of variables in the query (%2) (%3) "
              u"(executeUpdate)"_s.arg(bound)
                  .arg(expected)
                  .arg(sql)
            : u"Error: the bind count is not correct for the # of variables (executeQuery)"_s;
    sqdb::logLine(text);
    if (error)
        *error = platform::Error::withDescription(ErrorDomain, SQLITE_RANGE, text);
    // A cached statement stays cached for the next call; a fresh one goes.
    fromCache ? statement->reset() : statement->close();
    return false;
}

std::unique_ptr<SQResultSet> SQDatabase::runQuery(const QString& sql, const Arguments& arguments,
                                                  std::optional<platform::Error>* error) {
    if (!databaseExists(error))
        return {};
    InUseGuard guard(*this);
    if (!guard) {
        warnInUse(error);
        return {};
    }
    if (m_traceExecution)
        sqdb::traceLine(u"%1 executeQuery: %2"_s.arg(description(), sql));

    bool fromCache = false;
    const std::shared_ptr<SQStatement> statement = takeStatement(sql, fromCache, error);
    if (!statement || !bindAll(arguments, statement, fromCache, sql, false, error))
        return {};
    if (!fromCache && m_shouldCacheStatements)
        setCachedStatement(statement, sql);

    auto resultSet = SQResultSet::resultSetWithStatement(statement, this);
    if (!resultSet)
        return {};
    resultSet->setQuery(sql);
    m_openResultSets.push_back(resultSet.get());
    statement->setUseCount(statement->useCount() + 1);
    return resultSet;
}

void SQDatabase::logStepFailure(int rc, const QString& sql, const QString& suffix) const {
    const QString message = lastErrorMessage();
    if (rc == SQLITE_ERROR)
        sqdb::logLine(u"Error calling sqlite3_step (%1: %2) SQLITE_ERROR"_s.arg(rc).arg(message));
    else if (rc == SQLITE_MISUSE)
        sqdb::logLine(u"Error calling sqlite3_step (%1: %2) SQLITE_MISUSE"_s.arg(rc).arg(message));
    else
        sqdb::logLine(u"Unknown error calling sqlite3_step (%1: %2) %3"_s.arg(rc).arg(message, suffix));
    sqdb::logLine(u"DB Query: %1"_s.arg(sql));
}

bool SQDatabase::stepUpdate(SQStatement& statement, const QString& sql,
                            std::optional<platform::Error>* error) {
    const int rc = sqlite3_step(statement.statement());
    if (rc == SQLITE_DONE || rc == SQLITE_OK)
        return true;
    if (m_logsErrors)
        logStepFailure(rc, sql, u"eu"_s);
    if (rc == SQLITE_ROW) {
        // Updates must be statements that yield no rows.
        const QString text = u"A executeUpdate is being called with a query string '%1'"_s.arg(sql);
        sqdb::assertionFailure(text);
        if (error)
            *error = platform::Error::withDescription(ErrorDomain, SQLITE_MISUSE, text);
    } else if (error) {
        *error = lastError();
    }
    return false;
}

void SQDatabase::finishUpdate(const std::shared_ptr<SQStatement>& statement, bool fromCache,
                              const QString& sql) {
    if (!fromCache && m_shouldCacheStatements)
        setCachedStatement(statement, sql);
    statement->setUseCount(statement->useCount() + 1);
    const int rc = m_shouldCacheStatements || fromCache ? statement->reset() : statement->close();
    if (rc != SQLITE_OK && m_logsErrors) {
        sqdb::logLine(u"Unknown error finalizing or resetting statement (%1: %2)"_s.arg(rc).arg(
            QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqdb::logLine(u"DB Query: %1"_s.arg(sql));
    }
}

bool SQDatabase::runUpdate(const QString& sql, const Arguments& arguments,
                           std::optional<platform::Error>* error) {
    if (!databaseExists(error))
        return false;
    InUseGuard guard(*this);
    if (!guard) {
        warnInUse(error);
        return false;
    }
    if (m_traceExecution)
        sqdb::traceLine(u"%1 executeUpdate: %2"_s.arg(description(), sql));

    bool fromCache = false;
    const std::shared_ptr<SQStatement> statement = takeStatement(sql, fromCache, error);
    if (!statement || !bindAll(arguments, statement, fromCache, sql, true, error))
        return false;
    const bool succeeded = stepUpdate(*statement, sql, error);
    finishUpdate(statement, fromCache, sql);
    return succeeded;
}

qint64 SQDatabase::lastInsertRowId() {
    InUseGuard guard(*this);
    if (!guard) {
        warnInUse(nullptr);
        return 0;
    }
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int SQDatabase::changes() {
    InUseGuard guard(*this);
    if (!guard) {
        warnInUse(nullptr);
        return 0;
    }
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool SQDatabase::executeStatements(const QString& sql, const RowCallback& block) {
    if (!databaseExists())
        return false;
    char* message = nullptr;
    ++m_activeSteps;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), block ? &callRowCallback : nullptr,
                                block ? const_cast<RowCallback*>(&block) : nullptr, &message);
    --m_activeSteps;
    if (message && m_logsErrors)
        sqdb::logLine(u"Error inserting batch: %1"_s.arg(QString::fromUtf8(message)));
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool SQDatabase::makeFunctionNamed(const QString& name, int maximumArguments, FunctionBlock block) {
    if (!databaseExists())
        return false;
    m_openFunctions.push_back(std::make_unique<FunctionBlock>(std::move(block)));
    const int rc =
        sqlite3_create_function(m_db, name.toUtf8().constData(), maximumArguments, SQLITE_UTF8,
                                m_openFunctions.back().get(), &callFunctionBlock, nullptr, nullptr);
    if (rc != SQLITE_OK && m_logsErrors)
        sqdb::logLine(u"DB Error: %1 \"%2\""_s.arg(rc).arg(lastErrorMessage()));
    return rc == SQLITE_OK;
}
