#include "core/QVKVCache.h"

#include "core/QVCache.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/KeyedArchiver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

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

QVKVCache& QVKVCache::sharedCache() {
    static platform::DispatchOnceToken once;
    static QVKVCache* shared = nullptr;
    platform::dispatchOnce(once, [] { shared = new QVKVCache(); });
    return *shared;
}

QString QVKVCache::defaultPath() {
    return QVAppendPathComponent(QVCache::cacheDirWithName(u"QVKVCache"_s), u"kvcache.db"_s);
}

QVKVCache::QVKVCache()
    : QVKVCache(defaultPath()) {}

QVKVCache::QVKVCache(const QString& path, Clock clock)
    : m_path(path)
    , m_clock(std::move(clock))
    , m_queue(platform::DispatchQueue::serial(u"QVKVCache"_s)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_open = open();
}

QVKVCache::~QVKVCache() {
    close();
}

bool QVKVCache::open() {
    const int result = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_commit_hook(
            m_db,
            [](void* cache) {
                ++static_cast<QVKVCache*>(cache)->m_commits;
                return 0;
            },
            this);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, CreateTableSQL, nullptr, nullptr, nullptr);
        if (prepareStatements())
            return true;
    }
    const int code = m_db ? sqlite3_errcode(m_db) : result;
    QVLogLine(u"error opening database at %1: %2"_s.arg(m_path, QString::fromUtf8(sqlite3_errstr(code))));
    closeConnection();
    return false;
}

bool QVKVCache::prepareStatements() {
    const auto prepare = [this](const char* sql, sqlite3_stmt** statement) {
        return sqlite3_prepare_v2(m_db, sql, -1, statement, nullptr) == SQLITE_OK;
    };
    return prepare(InsertSQL, &m_insertStatement) && prepare(SelectSQL, &m_selectStatement) &&
           prepare(RefreshSQL, &m_lruStatement) && prepare(DeleteSQL, &m_deleteStatement);
}

void QVKVCache::closeConnection() {
    finalize(m_insertStatement);
    finalize(m_selectStatement);
    finalize(m_lruStatement);
    finalize(m_deleteStatement);
    sqlite3_close(m_db);
    m_db = nullptr;
}

void QVKVCache::close() {
    m_open = false;
    m_queue->sync([this] {
        commitBatch();
        *m_connected = false;
        if (m_db)
            closeConnection();
    });
}

void QVKVCache::flush() {
    m_queue->sync([this] { commitBatch(); });
}

void QVKVCache::beginBatch() {
    if (!m_db || m_batchOpen)
        return;
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return; // the write stands alone
    m_batchOpen = true;
    m_queue->after(BatchInterval, [this, connected = m_connected] {
        if (*connected)
            commitBatch();
    });
}

void QVKVCache::commitBatch() {
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        QVLogLine(u"error writing the cache at %1: %2"_s.arg(m_path, QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

qint64 QVKVCache::now() const {
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void QVKVCache::cacheData(std::optional<QByteArray> data, const QString& key, double expiresIn) {
    if (!m_open)
        return;
    m_queue->async([this, key = key.toUtf8(), data = std::move(data), expiresIn] {
        if (data)
            storeOnQueue(key, data, expiresIn);
        else
            deleteOnQueue(key);
    });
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
    m_queue->async([this, key = key.toUtf8(), allowExpired, completion = std::move(completion)] {
        readOnQueue(key, allowExpired, completion);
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
    m_queue->async([this, key = key.toUtf8()] { deleteOnQueue(key); });
}

void QVKVCache::storeOnQueue(const QByteArray& key, const std::optional<QByteArray>& data, double expiresIn) {
    if (!m_db)
        return;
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

void QVKVCache::readOnQueue(const QByteArray& key, bool allowExpired, const DataCompletion& completion) {
    if (!m_db) {
        completion(std::nullopt, 0, 0);
        return;
    }
    sqlite3_reset(m_selectStatement);
    bindText(m_selectStatement, 1, key);
    if (sqlite3_step(m_selectStatement) != SQLITE_ROW) {
        sqlite3_reset(m_selectStatement);
        completion(std::nullopt, 0, 0);
        return;
    }
    const qint64 time = now();
    const qint64 expires = sqlite3_column_int64(m_selectStatement, 2);
    if (expires >= 1 && expires <= time && !allowExpired) {
        sqlite3_reset(m_selectStatement);
        completion(std::nullopt, 0, expires);
        return;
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
    completion(std::move(data), created, expires);
}

void QVKVCache::deleteOnQueue(const QByteArray& key) {
    if (!m_db)
        return;
    beginBatch();
    sqlite3_reset(m_deleteStatement);
    bindText(m_deleteStatement, 1, key);
    sqlite3_step(m_deleteStatement);
    sqlite3_reset(m_deleteStatement);
}
