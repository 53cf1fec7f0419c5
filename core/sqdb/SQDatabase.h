#pragma once
// One SQLite connection: statements with bound arguments, forward result sets,
// transactions, savepoints, user functions and an optional statement cache.
// Not thread-safe and takes no lock: its owner makes every call from one thread or
// serial queue (SQDatabaseQueue and SQDatabasePool do that for their connections).
//
// Arguments are QVariants, bound by type: a null or invalid QVariant as NULL;
// QByteArray as a blob (an empty one as a zero-length blob); QDateTime as seconds
// since 1970 (double), or as text when a date format is set; bool and the integer
// types as integers (an unsigned 64-bit value above the signed range is stored as its
// two's-complement negative, and reads back unchanged through the unsigned getter);
// float and double as doubles; QString and anything else as UTF-8 text.
// Positional arguments come as a QVariantList or a braced list ({1, u"a"_s}, which
// needs no allocation), named ones as a QVariantMap whose key "k" binds ":k".
//
// Failures answer none, false or 0; SQLite's code and message stay on the connection
// (lastErrorCode(), lastErrorMessage(), lastError()) and go to the "quenvo.sqdb" log.

#include "core/sqdb/SQDateFormatter.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class SQResultSet;
class SQStatement;

class SQDatabase {
public:
    using StatementCache = QHash<QString, QList<std::shared_ptr<SQStatement>>>;
    // The body of a user function: SQLite's context, the argument count and values.
    using FunctionBlock = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;
    // One row of executeStatements(): column name to text (a null QVariant for NULL).
    // A nonzero answer stops the run.
    using RowCallback = std::function<int(const QVariantMap& row)>;
    // The body of a savepoint; setting `rollback` rolls its changes back.
    using SavePointBlock = std::function<void(bool& rollback)>;
    // The domain of every error the wrapper makes itself or takes from SQLite.
    static constexpr QLatin1StringView ErrorDomain{"SQDatabase"};

    // No path: a private in-memory database. An empty path: a temporary database on
    // disk. Otherwise the file at `path`. Nothing is touched until open().
    explicit SQDatabase(std::optional<QString> path = std::nullopt);
    static std::shared_ptr<SQDatabase> databaseWithPath(std::optional<QString> path = std::nullopt);
    ~SQDatabase(); // closes
    SQDatabase(const SQDatabase&) = delete;
    SQDatabase& operator=(const SQDatabase&) = delete;

    // The library.
    static QString sqliteLibVersion();
    static bool isSQLiteThreadSafe();
    static QString SQDBUserVersion();
    static quint32 SQDBVersion();

    // Connection life.
    [[nodiscard]] bool open();
    [[nodiscard]] bool openWithFlags(int flags, const QString& vfs = {});
    // Closes the connection and every result set and statement of it. Refused (false,
    // with the in-use line) while one of its statements is running, as from a user
    // function or a batch's row callback: the statement would be finalized under SQLite.
    bool close();
    [[nodiscard]] bool goodConnection();
    bool isOpen() const { return m_db != nullptr; }

    const std::optional<QString>& databasePath() const { return m_databasePath; }
    sqlite3* sqliteHandle() const { return m_db; }
    QString description() const;

    bool logsErrors() const { return m_logsErrors; }
    void setLogsErrors(bool logsErrors) { m_logsErrors = logsErrors; }
    bool crashOnErrors() const { return m_crashOnErrors; }
    void setCrashOnErrors(bool crashOnErrors) { m_crashOnErrors = crashOnErrors; }
    bool traceExecution() const { return m_traceExecution; }
    void setTraceExecution(bool traceExecution) { m_traceExecution = traceExecution; }
    bool checkedOut() const { return m_checkedOut; }
    void setCheckedOut(bool checkedOut) { m_checkedOut = checkedOut; }
    bool inTransaction() const { return m_inTransaction; }
    bool hasOpenResultSets() const { return !m_openResultSets.empty(); }
    void closeOpenResultSets();

    // Seconds to keep retrying while another connection holds a lock (2.0 by default);
    // 0 or less fails at once.
    double maxBusyRetryTimeInterval() const { return m_maxBusyRetryTimeInterval; }
    void setMaxBusyRetryTimeInterval(double seconds);
    // Obsolete retry count: logs a pointer to setMaxBusyRetryTimeInterval(); answers -1.
    int busyRetryTimeout() const;
    void setBusyRetryTimeout(int timeout);

    // Encryption is not supported: these answer false.
    bool setKey(const QString& key);
    bool rekey(const QString& key);
    bool setKeyWithData(const QByteArray& key);
    bool rekeyWithData(const QByteArray& key);

    // Errors of the last SQLite call (while closed: of the failed open, or misuse).
    QString lastErrorMessage() const;
    int lastErrorCode() const;
    bool hadError() const;
    platform::Error lastError() const;
    platform::Error errorWithMessage(const QString& message) const;
    qint64 lastInsertRowId();
    int changes();

    // Queries: a result set positioned before its first row, or none.
    [[nodiscard]] std::unique_ptr<SQResultSet> executeQuery(const QString& sql,
                                                            const QVariantList& arguments);
    [[nodiscard]] std::unique_ptr<SQResultSet> executeQuery(const QString& sql,
                                                            std::initializer_list<QVariant> arguments = {});
    [[nodiscard]] std::unique_ptr<SQResultSet> executeQuery(const QString& sql, const QVariantList& values,
                                                            std::optional<platform::Error>* error);
    [[nodiscard]] std::unique_ptr<SQResultSet> executeQuery(const QString& sql,
                                                            const QVariantMap& parameters);
    // `format` holds printf-like specifiers (%@, %d, %s, %lld, %f, ...), each taking the
    // next argument; each becomes a "?" parameter. A missing or null %@ argument
    // writes NULL into the text; a missing argument of another specifier does too.
    [[nodiscard]] std::unique_ptr<SQResultSet> executeQueryWithFormat(const QString& format,
                                                                      const QVariantList& arguments);

    // Updates: statements that yield no rows. True when the statement ran to its end.
    bool executeUpdate(const QString& sql, const QVariantList& arguments);
    bool executeUpdate(const QString& sql, std::initializer_list<QVariant> arguments = {});
    bool executeUpdate(const QString& sql, const QVariantList& values, std::optional<platform::Error>* error);
    bool executeUpdate(const QString& sql, const QVariantMap& parameters);
    bool executeUpdateWithFormat(const QString& format, const QVariantList& arguments);

    // Rewrites a format for executeQueryWithFormat() and collects its arguments.
    static void extractSQL(const QString& sql, const QVariantList& argumentsList, QString& intoString,
                           QVariantList& arguments);

    // Several statements in one run; `block`, when given, receives each result row.
    bool executeStatements(const QString& sql, const RowCallback& block = {});

    // Registers the SQL function `name` taking `maximumArguments` arguments (-1: any).
    // False while the connection is closed or when SQLite refuses the function.
    bool makeFunctionNamed(const QString& name, int maximumArguments, FunctionBlock block);

    // Binds one value to parameter `column` (from 1) of `statement`. False when SQLite
    // refuses the value (too large, say); the statement then does not run.
    bool bindObject(const QVariant& object, int column, SQStatement& statement);

    // Transactions.
    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();

    // Savepoints; a quote in a name is escaped. `error` receives lastError() on failure.
    bool startSavePointWithName(const QString& name, std::optional<platform::Error>* error = nullptr);
    bool releaseSavePointWithName(const QString& name, std::optional<platform::Error>* error = nullptr);
    bool rollbackToSavePointWithName(const QString& name, std::optional<platform::Error>* error = nullptr);
    // Runs `block` inside a fresh savepoint; answers the error of the last failing step.
    // When the savepoint is the outermost one and releasing it (its commit) fails, the
    // transaction is rolled back: nobody else knows the savepoint's name to retry.
    std::optional<platform::Error> inSavePoint(const SavePointBlock& block);

    // Dates stored as text (see SQDateFormatter) instead of seconds since 1970.
    static SQDateFormatter storeableDateFormat(const QString& format);
    void setDateFormat(std::optional<SQDateFormatter> format) { m_dateFormat = std::move(format); }
    bool hasDateFormatter() const { return m_dateFormat.has_value(); }
    QDateTime dateFromString(const QString& text) const;
    QString stringFromDate(const QDateTime& date) const;
    const std::optional<SQDateFormatter>& dateFormat() const { return m_dateFormat; }

    // Statement cache (off by default): prepared statements kept per query text.
    bool shouldCacheStatements() const { return m_shouldCacheStatements; }
    void setShouldCacheStatements(bool value);
    const StatementCache& cachedStatements() const { return m_cachedStatements; }
    void setCachedStatements(StatementCache statements);
    std::shared_ptr<SQStatement> cachedStatementForQuery(const QString& query) const;
    void setCachedStatement(const std::shared_ptr<SQStatement>& statement, const QString& query);
    void clearCachedStatements();

    // Additions (SQDatabaseAdditions.cpp): single values, schema questions, pragmas.
    // The single-value forms read column 0 of the first row; no row gives none or 0.
    QString stringForQuery(const QString& sql, const QVariantList& arguments = {});
    int intForQuery(const QString& sql, const QVariantList& arguments = {});
    qint64 longForQuery(const QString& sql, const QVariantList& arguments = {});
    bool boolForQuery(const QString& sql, const QVariantList& arguments = {});
    double doubleForQuery(const QString& sql, const QVariantList& arguments = {});
    QByteArray dataForQuery(const QString& sql, const QVariantList& arguments = {});
    QDateTime dateForQuery(const QString& sql, const QVariantList& arguments = {});
    bool tableExists(const QString& tableName);
    [[nodiscard]] std::unique_ptr<SQResultSet> getSchema();
    [[nodiscard]] std::unique_ptr<SQResultSet> getTableSchema(const QString& tableName);
    bool columnExistsInTableWithName(const QString& columnName, const QString& tableName);
    bool columnExistsColumnName(const QString& tableName, const QString& columnName);
    quint32 applicationID();
    void setApplicationID(quint32 applicationID);
    QString applicationIDString();
    void setApplicationIDString(const QString& code);
    quint32 userVersion();
    void setUserVersion(quint32 version);
    bool validateSQL(const QString& sql, std::optional<platform::Error>* error = nullptr);

private:
    friend class SQResultSet;
    class InUseGuard;
    // Positional values (a span over a QVariantList or a braced list) or named ones.
    struct Arguments {
        std::span<const QVariant> values;
        const QVariantMap* map = nullptr;
    };

    std::unique_ptr<SQResultSet> runQuery(const QString& sql, const Arguments& arguments,
                                          std::optional<platform::Error>* error);
    bool runUpdate(const QString& sql, const Arguments& arguments, std::optional<platform::Error>* error);
    // A cached idle statement for `sql` when caching is on, else a freshly prepared one.
    std::shared_ptr<SQStatement> takeStatement(const QString& sql, bool& fromCache,
                                               std::optional<platform::Error>* error);
    std::shared_ptr<SQStatement> prepareStatement(const QString& sql, std::optional<platform::Error>* error);
    int bindArguments(const Arguments& arguments, SQStatement& statement);
    // Binds every argument; on a count that differs from the parameters, logs and releases the statement.
    bool bindAll(const Arguments& arguments, const std::shared_ptr<SQStatement>& statement, bool fromCache,
                 const QString& sql, bool forUpdate, std::optional<platform::Error>* error);
    bool stepUpdate(SQStatement& statement, const QString& sql, std::optional<platform::Error>* error);
    void finishUpdate(const std::shared_ptr<SQStatement>& statement, bool fromCache, const QString& sql);
    bool bindDate(const QDateTime& date, int column, SQStatement& statement);
    void logStepFailure(int rc, const QString& sql, const QString& suffix) const;
    bool databaseExists(std::optional<platform::Error>* error = nullptr) {
        return m_db || reportNotOpen(error);
    }
    bool reportNotOpen(std::optional<platform::Error>* error);
    void warnInUse(std::optional<platform::Error>* error);
    // Logs a refused call (and crashes when asked to); `error` receives it.
    void reportMisuse(const QString& text, std::optional<platform::Error>* error);
    // Runs a begin, commit or rollback; when it succeeds, the connection is in a
    // transaction afterwards or not as `inTransactionAfter` says.
    bool runTransactionStatement(const QString& sql, bool inTransactionAfter);
    void resultSetDidClose(SQResultSet* resultSet);
    void trackStatement(const std::shared_ptr<SQStatement>& statement);
    void installBusyHandler();
    static int busyHandler(void* database, int count);
    QString pathDescription() const;
    // The statement of the last cache lookup, found again without hashing when the
    // same query text comes back (the common case of a statement run in a loop).
    struct LastCachedQuery {
        QString query;
        std::shared_ptr<SQStatement> statement; // also held by the cache; dropped with it
    };

    sqlite3* m_db = nullptr;
    std::optional<QString> m_databasePath;
    bool m_logsErrors = true;
    bool m_crashOnErrors = false;
    bool m_traceExecution = false;
    bool m_checkedOut = false;
    bool m_shouldCacheStatements = false;
    bool m_isExecutingStatement = false;
    // Statements of this connection being stepped right now (a result set's next(), a
    // batch); close() waits for none of them and so refuses to run while any is.
    int m_activeSteps = 0;
    bool m_inTransaction = false;
    double m_maxBusyRetryTimeInterval = 2.0;
    std::chrono::steady_clock::time_point m_startBusyRetryTime;
    StatementCache m_cachedStatements;
    mutable LastCachedQuery m_lastCachedQuery;
    std::vector<SQResultSet*> m_openResultSets;                  // not owned; each removes itself on close
    std::vector<std::unique_ptr<FunctionBlock>> m_openFunctions; // kept for the connection's lifetime
    std::vector<std::weak_ptr<SQStatement>> m_statements;        // closed before the handle goes
    std::size_t m_pruneStatementsAt = 16;
    std::optional<SQDateFormatter> m_dateFormat;
    int m_openErrorCode = SQLITE_OK;
    QString m_openErrorMessage;
};
