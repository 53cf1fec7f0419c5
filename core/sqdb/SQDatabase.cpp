// Connection life, errors, the busy handler, the statement cache and dates.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQResultSet.h"
#include "core/sqdb/SQStatement.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

SQDatabase::SQDatabase(std::optional<QString> path)
    : m_databasePath(std::move(path)) {
    // Q_ASSERT_X is checked in debug builds only; release builds skip this test by default.
    Q_ASSERT_X(isSQLiteThreadSafe(), "SQDatabase", "SQLite must be built thread-safe");
}

std::shared_ptr<SQDatabase> SQDatabase::databaseWithPath(std::optional<QString> path) {
    return std::make_shared<SQDatabase>(std::move(path));
}

SQDatabase::~SQDatabase() {
    close();
}

QString SQDatabase::sqliteLibVersion() {
    return QString::fromLatin1(sqlite3_libversion());
}

bool SQDatabase::isSQLiteThreadSafe() {
    return sqlite3_threadsafe() != 0;
}

QString SQDatabase::SQDBUserVersion() {
    return u"2.6"_s;
}

quint32 SQDatabase::SQDBVersion() {
    static const quint32 version = [] {
        QString text = SQDBUserVersion();
        // Pads a two-part version to three parts, then reads the digits as hexadecimal: "2.6"
        // becomes "2.6.0", then "260", then 0x260 (608 in decimal).
        if (text.split(u'.').size() < 3)
            text += u".0"_s;
        return text.remove(u'.').toUInt(nullptr, 16);
    }();
    return version;
}

QString SQDatabase::description() const {
    return u"<SQDatabase: 0x%1>"_s.arg(quintptr(this), 0, 16);
}

QString SQDatabase::pathDescription() const {
    return m_databasePath ? *m_databasePath : u"(null)"_s;
}

bool SQDatabase::open() {
    return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SQDatabase::openWithFlags(int flags, const QString& vfs) {
    // A connection that is already open stays as it is: the new flags and VFS are ignored and the
    // answer is still true.
    if (m_db)
        return true;
    const QByteArray path = !m_databasePath ? QByteArray(":memory:") : QFile::encodeName(*m_databasePath);
    const QByteArray vfsName = vfs.toUtf8();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.constData(), &db, flags, vfs.isEmpty() ? nullptr : vfsName.constData());
    if (rc != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails; keeping it would make the
        // next open() answer success on a connection that never worked.
        m_openErrorCode = rc;
        // The message belongs to the handle, so it is copied before sqlite3_close() below. The
        // handle is null when SQLite could not allocate one; then only the generic text for the
        // code is available.
        m_openErrorMessage =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        sqdb::logLine(u"error opening!: %1"_s.arg(rc));
        return false;
    }
    m_db = db;
    m_openErrorCode = SQLITE_OK;
    m_openErrorMessage.clear();
    // An interval set while the connection was closed was only stored, since a busy handler needs
    // a handle; it takes effect here.
    if (m_maxBusyRetryTimeInterval > 0.0)
        installBusyHandler();
    return true;
}

bool SQDatabase::close() {
    // This check comes before anything is released, so a refused close() leaves cache, result sets
    // and handle as they were.
    if (m_isExecutingStatement || m_activeSteps > 0) {
        warnInUse(nullptr);
        return false;
    }
    clearCachedStatements();
    closeOpenResultSets();
    if (!m_db)
        return true;
    // Statements that outlived their result sets or the cache would keep the
    // connection busy and then dangle: finalize them while the handle is valid.
    for (const auto& weak : m_statements) {
        if (const auto statement = weak.lock())
            statement->close();
    }
    m_statements.clear();
    int rc = sqlite3_close(m_db);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // sqlite3_close() answers SQLITE_BUSY while prepared statements remain. Asking for the
        // statement after null gives the first one left, so finalizing it each time walks the list
        // until it is empty, and the close can be tried again.
        while (sqlite3_stmt* leaked = sqlite3_next_stmt(m_db, nullptr)) {
            sqdb::logLine(u"Closing leaked statement"_s);
            sqlite3_finalize(leaked);
        }
        rc = sqlite3_close(m_db);
    }
    if (rc != SQLITE_OK)
        sqdb::logLine(u"error closing!: %1"_s.arg(rc));
    m_db = nullptr;
    m_inTransaction = false;
    return true;
}

void SQDatabase::closeOpenResultSets() {
    // The list is moved out first because a closing result set removes itself through
    // resultSetDidClose(), and erasing from the vector being walked would invalidate the loop.
    // resultSetDidClose() accepts a result set that is no longer listed.
    const std::vector<SQResultSet*> resultSets = std::exchange(m_openResultSets, {});
    for (SQResultSet* resultSet : resultSets) {
        resultSet->setParentDB(nullptr);
        resultSet->close();
    }
}

void SQDatabase::resultSetDidClose(SQResultSet* resultSet) {
    const auto it = std::find(m_openResultSets.begin(), m_openResultSets.end(), resultSet);
    if (it != m_openResultSets.end())
        m_openResultSets.erase(it);
}

void SQDatabase::trackStatement(const std::shared_ptr<SQStatement>& statement) {
    // Expired entries are swept only when the list reaches the threshold, which is then set to
    // twice the survivors, so the cost per added statement stays small. With 10 of 16 still alive
    // the next sweep comes at 20; with 3 alive it comes at 16 again.
    if (m_statements.size() >= m_pruneStatementsAt) {
        std::erase_if(m_statements, [](const std::weak_ptr<SQStatement>& weak) { return weak.expired(); });
        m_pruneStatementsAt = std::max<std::size_t>(16, 2 * m_statements.size());
    }
    m_statements.push_back(statement);
}

bool SQDatabase::goodConnection() {
    if (!m_db)
        return false;
    // SQLite does not read the file's content on opening, so a file that is not a database can
    // open successfully. A query on the schema table forces that read.
    auto resultSet = executeQuery(u"select name from sqlite_master where type='table'"_s);
    if (!resultSet)
        return false;
    resultSet->close();
    return true;
}

bool SQDatabase::reportNotOpen(std::optional<platform::Error>* error) {
    reportMisuse(u"The SQDatabase %1 is not open."_s.arg(description()), error);
    // The constant false lets databaseExists() return this call directly as its own answer.
    return false;
}

void SQDatabase::warnInUse(std::optional<platform::Error>* error) {
    reportMisuse(u"The SQDatabase %1 is currently in use."_s.arg(description()), error);
}

void SQDatabase::reportMisuse(const QString& text, std::optional<platform::Error>* error) {
    // Logged before the possible crash, so the reason is on record. `error` may be null, as it is
    // when close() reports a refusal.
    sqdb::logLine(text);
    if (m_crashOnErrors)
        sqdb::crash(text);
    if (error)
        *error = platform::Error::withDescription(ErrorDomain, SQLITE_MISUSE, text);
}

// Busy retries.

void SQDatabase::setMaxBusyRetryTimeInterval(double seconds) {
    // Stored even while closed, for openWithFlags() to apply later. On an open connection a value
    // of 0 or less removes the handler, and a locked database then fails at once with SQLITE_BUSY.
    m_maxBusyRetryTimeInterval = seconds;
    if (!m_db)
        return;
    if (seconds > 0.0)
        installBusyHandler();
    else
        sqlite3_busy_handler(m_db, nullptr, nullptr);
}

void SQDatabase::installBusyHandler() {
    sqlite3_busy_handler(m_db, &SQDatabase::busyHandler, this);
}

// SQLite calls this while a lock blocks it, with `count` telling how often it has already done so
// for the same lock. Returning 1 tries again; returning 0 gives up and the blocked call fails with
// SQLITE_BUSY. The first call starts the clock and retries without sleeping.
int SQDatabase::busyHandler(void* database, int count) {
    auto* self = static_cast<SQDatabase*>(database);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        self->m_startBusyRetryTime = now;
        return 1;
    }
    const std::chrono::duration<double> spent = now - self->m_startBusyRetryTime;
    // Time is checked before each sleep, not during it, so the wait can pass the limit by about
    // one sleep: with 2.0 seconds, a check at 1.99 still sleeps up to 99 ms more.
    if (spent.count() >= self->m_maxBusyRetryTimeInterval)
        return 0;
    // Gives 50 to 99 ms. The random part keeps two waiting connections from retrying in step and
    // colliding again.
    const int requested = 50 + int(QRandomGenerator::global()->bounded(50));
    const int slept = sqlite3_sleep(requested);
    // Without usleep support SQLite rounds up to whole seconds, so a request for 73 ms may sleep
    // 1000 and use up the retry time in very few tries.
    if (slept != requested) {
        sqdb::logLine(u"WARNING: Requested sleep of %1 milliseconds, but SQLite returned %2. "
                      u"Maybe SQLite wasn't built with HAVE_USLEEP=1?"_s.arg(requested)
                          .arg(slept));
    }
    return 1;
}

int SQDatabase::busyRetryTimeout() const {
    sqdb::logLine(u"%1:%2"_s.arg(QLatin1StringView(Q_FUNC_INFO)).arg(__LINE__));
    sqdb::logLine(
        u"SQDatabase: busyRetryTimeout no longer works, please use setMaxBusyRetryTimeInterval()"_s);
    return -1;
}

void SQDatabase::setBusyRetryTimeout(int) {
    sqdb::logLine(u"%1:%2"_s.arg(QLatin1StringView(Q_FUNC_INFO)).arg(__LINE__));
    sqdb::logLine(
        u"SQDatabase: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval()"_s);
}

// Keys.

bool SQDatabase::setKey(const QString& key) {
    return setKeyWithData(key.toUtf8());
}

bool SQDatabase::rekey(const QString& key) {
    return rekeyWithData(key.toUtf8());
}

bool SQDatabase::setKeyWithData(const QByteArray&) {
    return false;
}

bool SQDatabase::rekeyWithData(const QByteArray&) {
    return false;
}

// Errors.

QString SQDatabase::lastErrorMessage() const {
    if (m_db)
        return QString::fromUtf8(sqlite3_errmsg(m_db));
    // With no handle left to ask, the error saved by a failed open is used; it lasts until an open
    // succeeds. A connection never opened, or closed after a good open, reports misuse.
    // lastErrorCode() follows the same order, so code and message match.
    return m_openErrorCode != SQLITE_OK ? m_openErrorMessage
                                        : QString::fromUtf8(sqlite3_errstr(SQLITE_MISUSE));
}

int SQDatabase::lastErrorCode() const {
    if (m_db)
        return sqlite3_errcode(m_db);
    return m_openErrorCode != SQLITE_OK ? m_openErrorCode : SQLITE_MISUSE;
}

bool SQDatabase::hadError() const {
    const int code = lastErrorCode();
    // SQLITE_ROW (100) and SQLITE_DONE (101) are normal results of stepping, not errors. A closed
    // connection counts as having an error, since its code is at least SQLITE_MISUSE or that of
    // the failed open.
    return code > SQLITE_OK && code < SQLITE_ROW;
}

platform::Error SQDatabase::lastError() const {
    return errorWithMessage(lastErrorMessage());
}

platform::Error SQDatabase::errorWithMessage(const QString& message) const {
    // The code is read now, not when `message` was made, so call this before another SQLite call
    // on the connection replaces it.
    return platform::Error::withDescription(ErrorDomain, lastErrorCode(), message);
}

// Statement cache.

void SQDatabase::setShouldCacheStatements(bool value) {
    m_shouldCacheStatements = value;
    if (!value) {
        // Only drops the cache's references; a statement still held elsewhere lives on.
        // clearCachedStatements() goes further and closes each one. The last lookup is reset too,
        // because it holds a reference of its own.
        m_cachedStatements.clear();
        m_lastCachedQuery = {};
    }
}

std::shared_ptr<SQStatement> SQDatabase::cachedStatementForQuery(const QString& query) const {
    // The same string data as the last lookup means the same text: we hold a reference
    // to it, so nobody can have changed it in place.
    if (query.constData() == m_lastCachedQuery.query.constData() &&
        query.size() == m_lastCachedQuery.query.size()) {
        const std::shared_ptr<SQStatement>& statement = m_lastCachedQuery.statement;
        // A reset entry has no statement but would match an empty query, hence the null check. The
        // handle is checked as well, because a remembered statement may have been closed since.
        if (statement && statement->statement() && !statement->inUse())
            return statement;
    }
    const auto it = m_cachedStatements.constFind(query);
    if (it == m_cachedStatements.constEnd())
        return {};
    // One query text can have several statements, as when it is run again while its first result
    // set is still open. The first idle one is taken; if all are busy, the empty answer tells the
    // caller to prepare another.
    for (const auto& statement : *it) {
        if (!statement->inUse()) {
            m_lastCachedQuery = {query, statement};
            return statement;
        }
    }
    return {};
}

void SQDatabase::setCachedStatements(StatementCache statements) {
    m_cachedStatements = std::move(statements);
    // The remembered statement may not be in the new cache, so it must not be found any more.
    m_lastCachedQuery = {};
}

void SQDatabase::setCachedStatement(const std::shared_ptr<SQStatement>& statement, const QString& query) {
    statement->setQuery(query);
    // Appends without looking for duplicates; adding the same statement twice lists it twice.
    m_cachedStatements[query].append(statement);
}

void SQDatabase::clearCachedStatements() {
    for (const auto& statements : std::as_const(m_cachedStatements)) {
        for (const auto& statement : statements)
            statement->close();
    }
    m_cachedStatements.clear();
    m_lastCachedQuery = {};
}

// Dates.

SQDateFormatter SQDatabase::storeableDateFormat(const QString& format) {
    return SQDateFormatter(format);
}

QDateTime SQDatabase::dateFromString(const QString& text) const {
    // Without a date format the answer is an invalid QDateTime, and stringFromDate() likewise
    // gives a null string; hasDateFormatter() tells this apart from text that could not be parsed.
    return m_dateFormat ? m_dateFormat->dateFromString(text) : QDateTime();
}

QString SQDatabase::stringFromDate(const QDateTime& date) const {
    return m_dateFormat ? m_dateFormat->stringFromDate(date) : QString();
}
