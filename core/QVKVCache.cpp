#include "core/QVKVCache.h"

#include "core/QVCache.h"
#include "core/QVLog.h"
#include "core/URLQV.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/foundation/KeyedArchiver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

struct QVKVCacheConnection {
    explicit QVKVCacheConnection(QString path, const platform::DispatchQueuePtr& queue)
        : path(std::move(path))
        , queue(queue) {}

    // On the queue.
    void commitBatch() {
        if (!batchOpen)
            return;
        batchOpen = false;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            QVLogLine(u"error writing the cache at %1: %2"_s.arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    // A store (with data) or a delete (without), issued and not yet applied.
    struct PendingWrite {
        QByteArray key;
        std::optional<QByteArray> data;
        double expiresIn = 0;
    };

    // Any thread: the write joins the list, and a task on the queue applies the list's
    // first. The tasks run in the order they were queued, one write each, so the writes
    // apply in the order they joined.
    void addWrite(PendingWrite write) {
        const std::lock_guard lock(pendingMutex);
        pending.push_back(std::move(write));
    }

    // On the queue.
    void applyNextWrite() {
        std::optional<PendingWrite> write;
        {
            const std::lock_guard lock(pendingMutex);
            if (pending.empty())
                return; // applied already, by an end of the process on the queue
            write = std::move(pending.front());
            pending.pop_front();
        }
        if (apply)
            apply(*write);
    }

    // On the queue: every write issued and not yet applied, as when the process ends from
    // a task of the queue, where the tasks queued behind it will never run.
    void applyPendingWrites() {
        for (;;) {
            {
                const std::lock_guard lock(pendingMutex);
                if (pending.empty())
                    return;
            }
            applyNextWrite();
        }
    }

    const QString path;
    const std::weak_ptr<platform::DispatchQueue> queue;
    std::mutex pendingMutex;
    std::deque<PendingWrite> pending; // guarded by pendingMutex
    // On the queue: applies one write to the file; set while the cache is open.
    std::function<void(const PendingWrite&)> apply;
    // On the queue.
    sqlite3* db = nullptr;
    bool batchOpen = false;
    quint64 batchNumber = 0; // of the open batch, or of the last one
    std::chrono::steady_clock::time_point batchOpened;
};

namespace {

// The connections of the process, committed when it ends normally: a cache nobody
// closes (the shared one, whose owner is the process) keeps what it acknowledged.
struct OpenConnections {
    std::mutex mutex;
    std::vector<std::weak_ptr<QVKVCacheConnection>> list;
};

OpenConnections& openConnections() {
    static auto* const connections = new OpenConnections; // still there during exit
    return *connections;
}

void commitOpenConnectionsAtExit() {
    std::vector<std::shared_ptr<QVKVCacheConnection>> live;
    {
        OpenConnections& connections = openConnections();
        const std::lock_guard lock(connections.mutex);
        for (const std::weak_ptr<QVKVCacheConnection>& weak : connections.list) {
            if (std::shared_ptr<QVKVCacheConnection> connection = weak.lock())
                live.push_back(std::move(connection));
        }
    }
    // After the work queued before the exit: a store issued just before it lands too. On
    // the cache's own queue (a completion that exits) this runs in place, and the writes
    // queued behind that completion, which will never run, are applied here.
    for (const std::shared_ptr<QVKVCacheConnection>& connection : live) {
        if (const platform::DispatchQueuePtr queue = connection->queue.lock())
            queue->sync([connection] {
                connection->applyPendingWrites();
                connection->commitBatch();
            });
    }
}

void commitAtExit(const std::shared_ptr<QVKVCacheConnection>& connection) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // The queues' runtime stops (dropping queued work) at static destruction: made
        // before the handler is registered, it stops after the handler has run.
        platform::detail::DispatchRuntime::instance();
        std::atexit(commitOpenConnectionsAtExit);
    });
    OpenConnections& connections = openConnections();
    const std::lock_guard lock(connections.mutex);
    std::erase_if(connections.list, [](const auto& weak) { return weak.expired(); });
    connections.list.push_back(connection);
}

constexpr const char* CreateTableSQL = "CREATE TABLE IF NOT EXISTS cache (key PRIMARY KEY,data BLOB,created "
                                       "INTEGER,lru INTEGER,expires INTEGER);";
constexpr const char* InsertSQL =
    "INSERT OR REPLACE INTO cache (key, data, created, lru, expires) VALUES (?, ?, ?, ?, ?);";
constexpr const char* SelectSQL = "SELECT data, created, expires FROM cache WHERE key = ?;";
constexpr const char* RefreshSQL = "UPDATE cache SET lru = ? WHERE key = ?;";
constexpr const char* DeleteSQL = "DELETE FROM cache WHERE key = ?;";

// The expiry time of an entry stored at `now` that lives `lifetime` seconds (0: never).
qint64 expiryTime(qint64 now, double lifetime) {
    if (!(lifetime > 0) || !std::isfinite(lifetime))
        return 0;
    const double latest = static_cast<double>(std::numeric_limits<qint64>::max() - now);
    if (lifetime >= latest)
        return std::numeric_limits<qint64>::max();
    return now + static_cast<qint64>(lifetime);
}

// The key as stored: an address in it keeps no password (its user name still tells two
// accounts apart), so that no password reaches the file.
QByteArray storedKey(const QString& key) {
    return URLQV::textWithoutPasswords(key).toUtf8();
}

// Removes the rows that an earlier build stored under a key holding a password, once per
// file (marked by its user version), leaving no trace of them in the file or its log.
void removeKeysWithPasswords(sqlite3* db) {
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
    const bool done = sqlite3_step(version) == SQLITE_ROW && sqlite3_column_int(version, 0) >= 1;
    sqlite3_finalize(version);
    if (done)
        return;
    QList<QByteArray> keys;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT key FROM cache", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        const QByteArray key(text ? text : "", sqlite3_column_bytes(select, 0));
        if (URLQV::holdsPassword(QString::fromUtf8(key)))
            keys.append(key);
    }
    sqlite3_finalize(select);
    if (!keys.isEmpty()) {
        // Deleted content is overwritten, and the log that held the old pages emptied.
        sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* remove = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM cache WHERE key = ?", -1, &remove, nullptr);
        for (const QByteArray& key : keys) {
            sqlite3_bind_text(remove, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_step(remove);
            sqlite3_reset(remove);
        }
        sqlite3_finalize(remove);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA secure_delete=OFF", nullptr, nullptr, nullptr);
        QVInfoLog(u"kvcache", u"removed %1 entries stored under a password"_s, keys.size());
    }
    sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

// Binds bytes that stay alive until the statement has stepped and been reset.
void bindText(sqlite3_stmt* statement, int index, const QByteArray& text) {
    sqlite3_bind_text(statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& data) {
    sqlite3_bind_blob(statement, index, data.constData(), static_cast<int>(data.size()), SQLITE_STATIC);
}

void finalize(sqlite3_stmt*& statement) {
    sqlite3_finalize(statement);
    statement = nullptr;
}

// An archive of `object`, or nothing for a null object or one that cannot be archived.
std::optional<QByteArray> archive(const QVariant& object, const QString& key) {
    if (object.isNull())
        return std::nullopt;
    QByteArray data = platform::KeyedArchiver::archivedData(object);
    if (data.isEmpty()) {
        QVInfoLog(u"kvcache", u"cannot archive the value for %1; the key is removed"_s, key);
        return std::nullopt;
    }
    return data;
}

} // namespace

namespace {
std::atomic<QVKVCache*> s_shared = nullptr;
} // namespace

QVKVCache& QVKVCache::sharedCache() {
    static platform::DispatchOnceToken once;
    platform::dispatchOnce(once, [] { s_shared = new QVKVCache(); });
    return *s_shared.load();
}

void QVKVCache::closeSharedCache() {
    if (QVKVCache* shared = s_shared.load())
        shared->close();
}

QString QVKVCache::defaultPath() {
    return QVAppendPathComponent(QVCache::cacheDirWithName(u"QVKVCache"_s), u"kvcache.db"_s);
}

QVKVCache::QVKVCache()
    : QVKVCache(defaultPath()) {}

QVKVCache::QVKVCache(const QString& path, Clock clock)
    : m_path(path)
    , m_clock(std::move(clock))
    , m_queue(platform::DispatchQueue::serial(u"QVKVCache"_s))
    , m_connection(std::make_shared<QVKVCacheConnection>(m_path, m_queue)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_open = open(m_connection->db);
    if (!m_open)
        return;
    m_connection->apply = [this](const QVKVCacheConnection::PendingWrite& write) {
        if (write.data)
            storeOnQueue(write.key, write.data, write.expiresIn);
        else
            deleteOnQueue(write.key);
    };
    commitAtExit(m_connection);
}

QVKVCache::~QVKVCache() {
    close();
}

bool QVKVCache::open(sqlite3*& db) {
    const int result = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_commit_hook(
            db,
            [](void* cache) {
                ++static_cast<QVKVCache*>(cache)->m_commits;
                return 0;
            },
            this);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, CreateTableSQL, nullptr, nullptr, nullptr);
        removeKeysWithPasswords(db);
        if (prepareStatements(db))
            return true;
    }
    const int code = db ? sqlite3_errcode(db) : result;
    QVLogLine(u"error opening database at %1: %2"_s.arg(m_path, QString::fromUtf8(sqlite3_errstr(code))));
    closeConnection();
    return false;
}

bool QVKVCache::prepareStatements(sqlite3* db) {
    const auto prepare = [db](const char* sql, sqlite3_stmt** statement) {
        return sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK;
    };
    return prepare(InsertSQL, &m_insertStatement) && prepare(SelectSQL, &m_selectStatement) &&
           prepare(RefreshSQL, &m_lruStatement) && prepare(DeleteSQL, &m_deleteStatement);
}

void QVKVCache::closeConnection() {
    finalize(m_insertStatement);
    finalize(m_selectStatement);
    finalize(m_lruStatement);
    finalize(m_deleteStatement);
    sqlite3_close(m_connection->db);
    m_connection->db = nullptr;
    m_connection->batchOpen = false;
}

void QVKVCache::close() {
    m_open = false;
    m_queue->sync([this] {
        m_connection->applyPendingWrites();
        m_connection->apply = nullptr; // refers to this cache
        m_connection->commitBatch();
        if (m_connection->db)
            closeConnection();
    });
}

void QVKVCache::flush() {
    m_queue->sync([this] { m_connection->commitBatch(); });
}

void QVKVCache::commitBatchIfDue() {
    QVKVCacheConnection& connection = *m_connection;
    if (connection.batchOpen && std::chrono::steady_clock::now() - connection.batchOpened >= BatchInterval)
        connection.commitBatch();
}

void QVKVCache::beginBatch() {
    QVKVCacheConnection& connection = *m_connection;
    if (!connection.db || connection.batchOpen)
        return;
    if (sqlite3_exec(connection.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return; // the write stands alone
    connection.batchOpen = true;
    connection.batchOpened = std::chrono::steady_clock::now();
    const quint64 number = ++connection.batchNumber;
    // Behind a long queue this comes late; the operations in that queue commit it first.
    m_queue->after(BatchInterval, [connection = m_connection, number] {
        if (connection->batchNumber == number)
            connection->commitBatch();
    });
}

qint64 QVKVCache::now() const {
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void QVKVCache::cacheData(std::optional<QByteArray> data, const QString& key, double expiresIn) {
    if (!m_open)
        return;
    m_connection->addWrite({storedKey(key), std::move(data), expiresIn});
    m_queue->async([connection = m_connection] { connection->applyNextWrite(); });
}

void QVKVCache::cacheObject(const QVariant& object, const QString& key, double expiresIn) {
    cacheData(archive(object, key), key, expiresIn);
}

void QVKVCache::cachedDataForKey(const QString& key, bool allowExpired, DataCompletion completion) {
    if (!completion)
        return;
    if (!m_open) {
        completion(std::nullopt, 0, 0);
        return;
    }
    m_queue->async([this, key = storedKey(key), allowExpired, completion = std::move(completion)] {
        Entry entry = readOnQueue(key, allowExpired);
        completion(std::move(entry.data), entry.created, entry.expires);
    });
}

void QVKVCache::cachedDataForKeys(const QStringList& keys, bool allowExpired, EntriesCompletion completion) {
    if (!completion)
        return;
    if (!m_open) {
        completion(QList<Entry>(keys.size()));
        return;
    }
    m_queue->async([this, keys, allowExpired, completion = std::move(completion)] {
        QList<Entry> entries;
        entries.reserve(keys.size());
        for (const QString& key : keys)
            entries.append(readOnQueue(storedKey(key), allowExpired));
        completion(std::move(entries));
    });
}

void QVKVCache::cachedObjectForKey(const QString& key, bool allowExpired, ObjectCompletion completion) {
    cachedDataForKey(
        key, allowExpired,
        [completion = std::move(completion)](std::optional<QByteArray> data, qint64 created, qint64 expires) {
            if (!completion)
                return;
            std::optional<QVariant> object;
            if (data)
                object = platform::KeyedArchiver::unarchive(*data);
            completion(std::move(object), created, expires);
        });
}

void QVKVCache::cachedObjectForKey(const QString& key, ObjectCompletion completion) {
    cachedObjectForKey(key, false, std::move(completion));
}

void QVKVCache::deleteObjectForKey(const QString& key) {
    if (!m_open)
        return;
    m_connection->addWrite({storedKey(key), std::nullopt, 0});
    m_queue->async([connection = m_connection] { connection->applyNextWrite(); });
}

void QVKVCache::storeOnQueue(const QByteArray& key, const std::optional<QByteArray>& data, double expiresIn) {
    if (!m_connection->db)
        return;
    commitBatchIfDue();
    const qint64 time = now();
    beginBatch();
    sqlite3_reset(m_insertStatement);
    bindText(m_insertStatement, 1, key);
    bindBlob(m_insertStatement, 2, *data);
    sqlite3_bind_int64(m_insertStatement, 3, time);
    sqlite3_bind_int64(m_insertStatement, 4, time);
    sqlite3_bind_int64(m_insertStatement, 5, expiryTime(time, expiresIn));
    sqlite3_step(m_insertStatement);
    sqlite3_reset(m_insertStatement);
}

QVKVCache::Entry QVKVCache::readOnQueue(const QByteArray& key, bool allowExpired) {
    if (!m_connection->db)
        return {};
    commitBatchIfDue();
    sqlite3_reset(m_selectStatement);
    bindText(m_selectStatement, 1, key);
    if (sqlite3_step(m_selectStatement) != SQLITE_ROW) {
        sqlite3_reset(m_selectStatement);
        return {};
    }
    const qint64 time = now();
    const qint64 expires = sqlite3_column_int64(m_selectStatement, 2);
    if (expires >= 1 && expires <= time && !allowExpired) {
        sqlite3_reset(m_selectStatement);
        return {std::nullopt, 0, expires};
    }
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_selectStatement, 0));
    QByteArray data(bytes, sqlite3_column_bytes(m_selectStatement, 0));
    const qint64 created = sqlite3_column_int64(m_selectStatement, 1);
    sqlite3_reset(m_selectStatement);

    beginBatch();
    sqlite3_reset(m_lruStatement);
    sqlite3_bind_int64(m_lruStatement, 1, time);
    bindText(m_lruStatement, 2, key);
    sqlite3_step(m_lruStatement);
    sqlite3_reset(m_lruStatement);
    return {std::move(data), created, expires};
}

void QVKVCache::deleteOnQueue(const QByteArray& key) {
    if (!m_connection->db)
        return;
    commitBatchIfDue();
    beginBatch();
    sqlite3_reset(m_deleteStatement);
    bindText(m_deleteStatement, 1, key);
    sqlite3_step(m_deleteStatement);
    sqlite3_reset(m_deleteStatement);
}
