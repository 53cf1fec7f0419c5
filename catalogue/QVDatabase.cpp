/*
 * Opens the local SQLite store, sets aside a file it cannot read, creates the tables and keeps
 * archived values in "meta". The constructor does the opening on its own thread: openDatabase()
 * tries openFile(), retries once with a new file, and then runs createSchema(). Writes go through
 * update(), which reports failure by its result and a debug line, so callers that ignore the
 * result carry on as if nothing had happened.
 */
#include "catalogue/QVDatabase.h"

#include "catalogue/QVAPI.h"
#include "catalogue/imdb/IMDBParser.h"
#include "core/QVCache.h"
#include "core/QVLog.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"
#include "platform/foundation/KeyedArchiver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

const QString QVDatabase::SyncLocalDateKey = u"sync-local-date"_s;
const QString QVDatabase::SyncServerDateKey = u"sync-server-date"_s;

namespace {

// The tables, created when missing. SQLite keeps these texts (without "IF NOT
// EXISTS") in the file's schema, so they must not change: a later version adds
// tables with statements of its own.
const char* const SchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS position (filename PRIMARY KEY,position REAL DEFAULT 0,played_interval REAL "
    "DEFAULT 0,duration REAL DEFAULT 0,updated INTEGER);",
    "CREATE TABLE IF NOT EXISTS played (imdb_id TEXT NOT NULL,season INTEGER,episode INTEGER,opened "
    "INTEGER,played INTEGER,updated INTEGER,PRIMARY KEY (imdb_id, season, episode));",
    "CREATE TABLE IF NOT EXISTS subscriptions (imdb_id TEXT PRIMARY KEY,season INTEGER,episode INTEGER);",
    "CREATE TABLE IF NOT EXISTS downloads (imdb_id TEXT,season INTEGER,episode INTEGER,quality "
    "INTEGER,filename TEXT,finished INTEGER,timestamp INTEGER);",
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB)",
};

// SQLite calls this as each statement starts. The text comes from sqlite3_sql(), so it shows "?"
// where values are bound. The context points at the trace function in m_options, which must
// outlive the connection.
int traceStatement(unsigned type, void* context, void* statement, void*) {
    if (type != SQLITE_TRACE_STMT)
        return 0;
    const auto* trace = static_cast<std::function<void(const QString&)>*>(context);
    (*trace)(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
    return 0;
}

} // namespace

QVDatabase::QVDatabase(Options options)
    : m_options(std::move(options))
    , m_queue(platform::DispatchQueue::serial(u"QVDatabase"_s))
    , m_parser(m_options.parser ? m_options.parser : std::make_shared<IMDBParser>()) {
    openDatabase(m_options.path.isEmpty() ? databasePath() : m_options.path);
}

QVDatabase::~QVDatabase() {
    // Blocks queued by members hold the database strongly, so none is left here.
    if (m_database)
        m_database->close();
}

namespace {
QVDatabase::QualityFunction& sharedQualityFunction() {
    static QVDatabase::QualityFunction quality;
    return quality;
}
} // namespace

// Must be called before the first sharedDatabase(), which copies the function into its options
// once. A later call does not reach the database already made.
void QVDatabase::setSharedQualityFunction(QualityFunction quality) { sharedQualityFunction() = std::move(quality); }

const std::shared_ptr<QVDatabase>& QVDatabase::sharedDatabase() {
    // The pointer is held on the heap and not deleted, so static destruction at exit does not
    // close the database under blocks still running.
    static auto* shared = new std::shared_ptr<QVDatabase>([] {
        Options options;
        options.quality = sharedQualityFunction();
        return std::make_shared<QVDatabase>(std::move(options));
    }());
    return *shared;
}

QString QVDatabase::databasePath() {
    return QVAppendPathComponent(storageDirWithName(u"database"_s), u"qv.db"_s);
}

void QVDatabase::setPlayHistoryClient(std::weak_ptr<QVPlayHistoryClient> client) {
    std::lock_guard lock(m_clientMutex);
    m_client = std::move(client);
    // Remembers that a client was set, even an empty one, so that playHistoryClient() can tell
    // "set but gone" from "not set".
    m_clientSet = true;
}

std::shared_ptr<QVPlayHistoryClient> QVDatabase::playHistoryClient() const {
    {
        std::lock_guard lock(m_clientMutex);
        // A client that was set and has since gone gives null and does not fall back to the shared
        // one.
        if (m_clientSet)
            return m_client.lock();
    }
    return QVAPI::sharedAPI();
}

void QVDatabase::drain() {
    // The queue is serial, so this empty block runs only after the blocks queued before it. Called
    // from a block on the same queue, it would wait for itself.
    m_queue->sync([] {});
}

void QVDatabase::openDatabase(const QString& path) {
    if (!QFileInfo::exists(path))
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (!openFile(path)) {
        // Not a database (or unreadable as one): keep it aside and start anew, so
        // that positions and marks can be kept again from now on.
        QVInfoLog(u"qvdb", u"%1 is damaged; keeping it as %2 and starting anew"_s, path,
                  path + u".damaged"_s);
        // Closed before the file is moved, so that the connection does not stay on the old file.
        m_database->close();
        // QFile::rename() does not overwrite, so an earlier damaged copy has to go first. Only the
        // latest one is kept.
        QFile::remove(path + u".damaged"_s);
        QFile::rename(path, path + u".damaged"_s);
        // If a new file cannot be opened either, the tables are not created and there is no third
        // attempt.
        if (!openFile(path))
            return;
    }
    createSchema();
}

bool QVDatabase::openFile(const QString& path) {
    m_database = SQDatabase::databaseWithPath(path);
    m_database->setLogsErrors(false);
    // The same few statements run over and over (thousands in one exchange).
    m_database->setShouldCacheStatements(true);
    if (!m_database->open())
        return false;
    if (m_options.statementTrace)
        sqlite3_trace_v2(m_database->sqliteHandle(), SQLITE_TRACE_STMT, traceStatement,
                         &m_options.statementTrace);
    // Reading the schema is what finds a file that is not a database.
    auto schema = m_database->executeQuery(u"SELECT count(*) FROM sqlite_master"_s);
    // count(*) gives one row even for a new, empty file, so a missing row means the file could not
    // be read.
    return schema && schema->next();
}

void QVDatabase::createSchema() {
    const quint32 version = m_database->userVersion();
    if (version > SchemaVersion)
        return; // written by a later version, which knows its own tables
    // Run at the current version too, so a table that has gone missing is created again and
    // existing ones keep their rows.
    for (const char* statement : SchemaStatements)
        update(QString::fromUtf8(statement));
    if (version < SchemaVersion)
        update(u"PRAGMA user_version = %1"_s.arg(SchemaVersion));
}

bool QVDatabase::update(const QString& sql, std::initializer_list<QVariant> arguments) {
    // A closed database refuses the statement without a log line, since there is no SQLite error
    // to report.
    if (!m_database || !m_database->isOpen())
        return false;
    if (m_database->executeUpdate(sql, arguments))
        return true;
    QVDebugLog(u"qvdb", u"statement failed: %1: %2"_s, sql, m_database->lastErrorMessage());
    return false;
}

QString QVDatabase::lastErrorText() const {
    return m_database && m_database->isOpen() ? m_database->lastErrorMessage() : u"the database is not open"_s;
}

double QVDatabase::now() const {
    if (m_options.clock)
        return m_options.clock();
    // Seconds with a fraction, as the clock option must also give: 1700000000250 milliseconds
    // become 1700000000.25.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::optional<QVariant> QVDatabase::valueMetadataForKey(const QString& key) {
    if (!m_database)
        return std::nullopt;
    auto rows = m_database->executeQuery(u"SELECT value FROM meta WHERE key = ?"_s, {key});
    // A missing row and a NULL value both read as no value.
    if (!rows || !rows->next() || rows->columnIndexIsNull(0))
        return std::nullopt;
    return platform::KeyedArchiver::unarchive(rows->dataForColumnIndex(0));
}

void QVDatabase::setValueForMetadataKey(const std::optional<QVariant>& value, const QString& key) {
    if (!value) {
        update(u"DELETE FROM meta WHERE key = ?"_s, {key});
        return;
    }
    const QByteArray data = platform::KeyedArchiver::archivedData(*value);
    // A value that cannot be archived leaves the stored one as it was. Only an empty optional
    // deletes the row.
    if (data.isEmpty())
        return;
    // "key" is the table's primary key, so a second write for the same key replaces the row
    // instead of adding another.
    update(u"INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"_s, {key, data});
}
