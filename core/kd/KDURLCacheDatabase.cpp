/*
 * Carries out the URL cache's SQL on one SQLite connection. open() hands out an object only after
 * openInto has set up the connection, removed entries holding passwords and prepared the five
 * reusable statements; a file found damaged is deleted and tried once more. After that, single
 * lookups and stores go through statement() and step(), while batch work prepares a statement for
 * the occasion. Result codes from exec and step pass through noteResult, which remembers damage so
 * that the owner can read isDamaged() and call recreate().
 */
#include "core/kd/KDURLCacheDatabase.h"

#include "core/QVLog.h"
#include "core/URLQV.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// h is the entry's key, d the body, rd the archived response, dt the data type, s the body's size
// in bytes, lu the last use and me the expiry, null for none. As h is not declared plain INTEGER,
// SQLite keeps a separate index for it.
constexpr const char* Schema[] = {
    "CREATE TABLE cache (h UNSIGNED INTEGER PRIMARY KEY UNIQUE, d BLOB, rd BLOB, dt UNSIGNED INTEGER, "
    "s UNSIGNED INTEGER, lu UNSIGNED INTEGER, me UNSIGNED INTEGER)",
    "CREATE INDEX dt_idx ON cache (dt); ",
    "CREATE INDEX me_idx ON cache (me); ",
    "CREATE INDEX me_lu_idx ON cache (me, lu); ",
};

// Indexed by the Statement enum, so both must keep the same order. Parameter 1 is the key in each
// of them, which statement() relies on.
constexpr const char* StatementSQL[] = {
    "SELECT d, rd FROM cache WHERE h = ?",
    "SELECT 1 FROM cache WHERE h = ?",
    "SELECT d FROM cache WHERE h = ?",
    "INSERT OR REPLACE INTO cache (h, d, rd, dt, s, lu, me) VALUES (?, ?, ?, ?, ?, ?, ?)",
    "DELETE FROM cache WHERE h = ?",
};

// At most 10 waits of 10 ms: a locked file holds up an insert for about 100 ms before it answers
// SQLITE_BUSY.
constexpr int BusyRetries = 10;
constexpr int BusyRetryDelayMs = 10;

// A statement prepared for one operation and finalized after it.
class OneShotStatement {
public:
    OneShotStatement(sqlite3* handle, const char* sql) {
        sqlite3_prepare_v2(handle, sql, -1, &m_statement, nullptr);
    }
    ~OneShotStatement() { sqlite3_finalize(m_statement); }
    OneShotStatement(const OneShotStatement&) = delete;
    OneShotStatement& operator=(const OneShotStatement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

bool isDamagedFile(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The write-ahead log and its shared-memory index go too, or a new database could meet the old
// one's log.
void removeFiles(const QString& path) {
    for (const QString& suffix : {QString(), u"-wal"_s, u"-shm"_s})
        QFile::remove(path + suffix);
}

// Copies the bytes, since SQLite's pointer dies at the next step or reset. A blob of no bytes
// comes back as a null pointer and gives an empty array, not a null one.
QByteArray blobColumn(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return QByteArray(bytes ? bytes : "", sqlite3_column_bytes(statement, column));
}

// SQLITE_STATIC makes SQLite read the caller's memory without copying, so `bytes` must outlive the
// binding; insert clears its bindings before it returns.
void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& bytes) {
    sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
}

} // namespace

KDURLCacheDatabase::KDURLCacheDatabase(sqlite3* handle)
    : m_handle(handle) {}

KDURLCacheDatabase::~KDURLCacheDatabase() {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is left. Entries never
    // prepared are null, which finalize ignores.
    for (sqlite3_stmt* statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_handle);
}

std::unique_ptr<KDURLCacheDatabase> KDURLCacheDatabase::open(const QString& path) {
    std::unique_ptr<KDURLCacheDatabase> database;
    const bool existed = QFileInfo::exists(path);
    int code = openInto(path, database);
    // Only a file that SQLite finds is no database, or a damaged one, is deleted. Any other
    // failure (a table not there yet, a lock) may be another process creating or using the
    // cache right now: the file stays, and this cache stays closed.
    if (code != SQLITE_OK && existed && isDamagedFile(code)) {
        QVLogLine(QVLogFormat(u"recreating unusable cache database at %1: %2"_s, path, sqlite3_errstr(code)));
        removeFiles(path);
        code = openInto(path, database);
    }
    if (code != SQLITE_OK)
        QVLogLine(QVLogFormat(u"error opening database at %1: %2"_s, path, sqlite3_errstr(code)));
    return database;
}

std::unique_ptr<KDURLCacheDatabase> KDURLCacheDatabase::recreate(std::unique_ptr<KDURLCacheDatabase> damaged,
                                                                 const QString& path) {
    QVLogLine(QVLogFormat(u"recreating damaged cache database at %1"_s, path));
    damaged.reset();
    removeFiles(path);
    return open(path);
}

int KDURLCacheDatabase::openInto(const QString& path, std::unique_ptr<KDURLCacheDatabase>& database) {
    // A file of no bytes is an empty database: it gets the schema like a new one.
    const QFileInfo file(path);
    const bool isNew = !file.exists() || file.size() == 0;
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_close(handle);
        return code;
    }
    // From here the candidate owns the handle, so an early return closes it. `database` is set
    // only on full success.
    std::unique_ptr<KDURLCacheDatabase> candidate(new KDURLCacheDatabase(handle));
    if (isNew) {
        for (const char* sql : Schema)
            candidate->exec(sql);
    }
    candidate->exec("PRAGMA CACHE_SIZE=20");
    candidate->exec("PRAGMA journal_mode=WAL;");
    // In WAL mode this syncs at checkpoints only: a crash may lose the last entries
    // written, never the file, and a cache can lose entries.
    candidate->exec("PRAGMA synchronous=NORMAL");
    // Comes before the damage check because, on a file not yet marked, it reads the stored
    // responses and may be the first to meet a damaged page.
    candidate->removeEntriesWithPasswords();
    if (candidate->isDamaged())
        return SQLITE_CORRUPT;
    // exec reports no failure to its caller, so a missing table or column shows up here as a
    // prepare error.
    const int prepared = candidate->prepareStatements();
    if (prepared == SQLITE_OK)
        database = std::move(candidate);
    return prepared;
}

int KDURLCacheDatabase::prepareStatements() {
    for (int i = 0; i < StatementCount; ++i) {
        const int code = sqlite3_prepare_v2(m_handle, StatementSQL[i], -1, &m_statements[i], nullptr);
        if (code != SQLITE_OK)
            return code;
    }
    return SQLITE_OK;
}

sqlite3_stmt* KDURLCacheDatabase::statement(Statement which, qint64 key) {
    sqlite3_stmt* statement = m_statements[which];
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_bind_int64(statement, 1, key);
    return statement;
}

void KDURLCacheDatabase::exec(const char* sql) {
    noteResult(sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr));
}

int KDURLCacheDatabase::step(sqlite3_stmt* statement) {
    if (!statement)
        return SQLITE_MISUSE;
    return noteResult(sqlite3_step(statement));
}

int KDURLCacheDatabase::noteResult(int code) {
    m_damaged |= isDamagedFile(code);
    return code;
}

bool KDURLCacheDatabase::contains(qint64 key) {
    sqlite3_stmt* select = statement(SelectExists, key);
    const bool found = step(select) == SQLITE_ROW;
    // Ends the read; a statement left on its row would hold its snapshot open and keep checkpoints
    // from finishing.
    sqlite3_reset(select);
    return found;
}

std::optional<KDURLCacheDatabase::Row> KDURLCacheDatabase::row(qint64 key) {
    sqlite3_stmt* select = statement(SelectRow, key);
    std::optional<Row> result;
    if (step(select) == SQLITE_ROW)
        result = Row{blobColumn(select, 0), blobColumn(select, 1)};
    sqlite3_reset(select);
    return result;
}

std::optional<QByteArray> KDURLCacheDatabase::data(qint64 key) {
    sqlite3_stmt* select = statement(SelectData, key);
    std::optional<QByteArray> result;
    if (step(select) == SQLITE_ROW)
        result = blobColumn(select, 0);
    sqlite3_reset(select);
    return result;
}

int KDURLCacheDatabase::insert(qint64 key, const QByteArray& data, const QByteArray& archivedResponse,
                               int dataType, qint64 now) {
    sqlite3_stmt* insert = statement(InsertEntry, key);
    bindBlob(insert, 2, data);
    bindBlob(insert, 3, archivedResponse);
    sqlite3_bind_int(insert, 4, dataType);
    sqlite3_bind_int64(insert, 5, data.size());
    sqlite3_bind_int64(insert, 6, now);
    // No expiry, so both trims may pick the entry.
    sqlite3_bind_null(insert, 7);
    int code = step(insert);
    for (int retry = 0; code == SQLITE_BUSY && retry < BusyRetries; ++retry) {
        sqlite3_sleep(BusyRetryDelayMs);
        code = step(insert);
    }
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    return code;
}

// Must not be nested: SQLite refuses the inner BEGIN, and the inner COMMIT would end the outer
// transaction early. removeEntries and updateLastUses open their own.
void KDURLCacheDatabase::inTransaction(const std::function<void()>& work) {
    exec("BEGIN");
    work();
    exec("COMMIT");
}

void KDURLCacheDatabase::remove(qint64 key) {
    sqlite3_stmt* remove = statement(DeleteEntry, key);
    step(remove);
    sqlite3_reset(remove);
}

void KDURLCacheDatabase::removeEntries(const QList<qint64>& keys) {
    if (keys.isEmpty())
        return;
    inTransaction([&] {
        OneShotStatement remove(m_handle, "DELETE FROM cache WHERE h = ?");
        for (const qint64 key : keys) {
            sqlite3_bind_int64(remove.get(), 1, key);
            step(remove.get());
            sqlite3_reset(remove.get());
        }
    });
}

void KDURLCacheDatabase::updateLastUses(const QHash<qint64, qint64>& lastUses) {
    if (lastUses.isEmpty())
        return;
    inTransaction([&] {
        OneShotStatement update(m_handle, "UPDATE cache SET lu = ? WHERE h = ?");
        for (auto it = lastUses.constBegin(); it != lastUses.constEnd(); ++it) {
            sqlite3_bind_int64(update.get(), 1, it.value());
            sqlite3_bind_int64(update.get(), 2, it.key());
            step(update.get());
            sqlite3_reset(update.get());
        }
    });
}

qint64 KDURLCacheDatabase::sizeOfDataType(int dataType) {
    OneShotStatement sum(m_handle, "SELECT SUM(s) FROM cache WHERE dt = ?");
    sqlite3_bind_int(sum.get(), 1, dataType);
    return step(sum.get()) == SQLITE_ROW ? sqlite3_column_int64(sum.get(), 0) : 0;
}

// Only picks the keys. With size 100 and bodies of 60, 50 and 40 bytes, oldest use first, the
// total of 150 is too much, 60 is taken, and 90 ends the loop with one key. Entries with a future
// expiry are not counted, so more than `size` bytes may stay in the file.
QList<qint64> KDURLCacheDatabase::entriesToDeleteForTrimmingToSize(quint64 size, qint64 now) {
    OneShotStatement sum(m_handle, "SELECT SUM(s) FROM cache WHERE me IS NULL OR me < ?");
    sqlite3_bind_int64(sum.get(), 1, now);
    qint64 total = step(sum.get()) == SQLITE_ROW ? sqlite3_column_int64(sum.get(), 0) : 0;
    // Trimming to nothing takes every entry, also those whose bodies are empty.
    const auto aboveTarget = [&] { return size == 0 || (total > 0 && quint64(total) > size); };
    QList<qint64> keys;
    if (!aboveTarget())
        return keys;
    OneShotStatement entries(m_handle, "SELECT h, s FROM cache WHERE me IS NULL OR me < ? ORDER BY lu ASC");
    sqlite3_bind_int64(entries.get(), 1, now);
    while (aboveTarget() && step(entries.get()) == SQLITE_ROW) {
        keys.append(sqlite3_column_int64(entries.get(), 0));
        total -= sqlite3_column_int64(entries.get(), 1);
    }
    return keys;
}

std::optional<QList<qint64>> KDURLCacheDatabase::allKeys(qsizetype most) {
    // The keys alone come from an index, without reading the entries' pages.
    OneShotStatement entries(m_handle, "SELECT h FROM cache LIMIT ?");
    // One more than allowed tells a full list from an overflowing one: with `most` 3, a fourth key
    // means nothing is answered.
    sqlite3_bind_int64(entries.get(), 1, most + 1);
    QList<qint64> keys;
    int code = SQLITE_ROW;
    while ((code = step(entries.get())) == SQLITE_ROW)
        keys.append(sqlite3_column_int64(entries.get(), 0));
    // A read that ended in an error must not pass as complete, since KDURLCacheKeys takes keys
    // missing from the list it learns as absent from the file.
    if (code != SQLITE_DONE || keys.size() > most)
        return std::nullopt;
    return keys;
}

// An entry last used at 1000 survives a trim to 1000, one used at 999 does not. An expiry equal to
// `now` still protects.
QList<qint64> KDURLCacheDatabase::entriesToDeleteForTrimmingToDate(qint64 date, qint64 now) {
    OneShotStatement entries(m_handle, "SELECT h FROM cache WHERE (me IS NULL OR me < ?) AND lu < ?");
    sqlite3_bind_int64(entries.get(), 1, now);
    sqlite3_bind_int64(entries.get(), 2, date);
    QList<qint64> keys;
    while (step(entries.get()) == SQLITE_ROW)
        keys.append(sqlite3_column_int64(entries.get(), 0));
    return keys;
}

void KDURLCacheDatabase::removeEntriesWithPasswords() {
    {
        // The inner scopes finalize each SELECT before the writes and the checkpoint, which an
        // open read would hinder.
        OneShotStatement version(m_handle, "PRAGMA user_version");
        if (step(version.get()) == SQLITE_ROW && sqlite3_column_int(version.get(), 0) >= PasswordsRemovedVersion)
            return;
    }
    QList<qint64> keys;
    {
        // Once per file: the responses are read whole, bodies and all.
        OneShotStatement entries(m_handle, "SELECT h, rd FROM cache");
        while (step(entries.get()) == SQLITE_ROW) {
            // Latin-1 turns each byte into one character, so no byte of the archive is lost to
            // decoding.
            if (URLQV::holdsPassword(QString::fromLatin1(blobColumn(entries.get(), 1))))
                keys.append(sqlite3_column_int64(entries.get(), 0));
        }
    }
    if (!keys.isEmpty()) {
        // Their pages are overwritten, and the log that held them emptied below.
        exec("PRAGMA secure_delete=ON");
        removeEntries(keys);
        exec("PRAGMA secure_delete=OFF");
        QVLogLine(QVLogFormat(u"removed %1 cache entries stored under a password"_s, keys.size()));
    }
    // Marked after the deletes, so a crash before this makes the next open search again.
    exec("PRAGMA user_version=" + QByteArray::number(PasswordsRemovedVersion));
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void KDURLCacheDatabase::vacuum() {
    // Fails inside a transaction or while another statement is stepping; the resets after each use
    // keep the connection free for it.
    exec("VACUUM");
}
