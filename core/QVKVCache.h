#pragma once
// Small values kept under text keys, with an optional expiry, in a SQLite file of
// its own ("kvcache.db"), so that answers of remote services survive between
// launches. A value is raw data or an archivable value (see KeyedArchiver).
//
// Thread rules: every public member may be called from any thread and returns at
// once, except close() and the destructor, which wait for the work queued before
// them. All SQL runs on the cache's serial queue "QVKVCache", in the order the
// calls were made. Read completions run on that queue, never on the main thread,
// so a caller may block its own thread until a completion has run.
//
// Writes (stores, deletes and the last-use stamps of hits) are gathered in one
// transaction that is committed once BatchInterval has passed since its first write: a
// burst of thousands of look-ups costs a few commits, not one each. The commit does not
// wait behind the work queued meanwhile: the first operation that runs once the batch is
// due commits it before doing its own (on an idle queue, the batch's timer does).
// flush() and close() commit at once, and so does the end of the process (a return from
// main() or exit()) for every cache still open, the shared one included, after the work
// queued before it; an end from inside a completion on the cache's own queue applies
// the writes issued before it there and does not wait for the queue. So a process that
// ends normally keeps every write it made. A kill or a crash loses the writes still
// queued and those applied since the last commit that finished: at most those of the
// last BatchInterval, plus the operation that was running when the batch fell due and
// the commit's own time (a few milliseconds; a disk's sync can take longer). A read
// completion that keeps the queue busy keeps the commit waiting with it. A cache can
// afford that.

#include "platform/dispatch/DispatchQueue.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;
// The connection and its open batch: shared with the batch's timer and the commit at
// the process's end, which may come after the cache is gone.
struct QVKVCacheConnection;

class QVKVCache {
public:
    // Now, in whole seconds since 1970.
    using Clock = std::function<qint64()>;
    // The data (nothing on a miss), its creation time and its expiry time (0: never).
    using DataCompletion =
        std::function<void(std::optional<QByteArray> data, qint64 created, qint64 expires)>;
    using ObjectCompletion =
        std::function<void(std::optional<QVariant> object, qint64 created, qint64 expires)>;

    // The process's cache at defaultPath(), made on first use; it exists even when
    // its file cannot be opened, so that every read still completes.
    static QVKVCache& sharedCache();
    // Closes the shared cache when it has been made (a tool's last step), without making it.
    static void closeSharedCache();
    // Does that when it goes: a tool's main() holds one below its application object.
    struct SharedCacheCloser {
        SharedCacheCloser() = default;
        SharedCacheCloser(const SharedCacheCloser&) = delete;
        SharedCacheCloser& operator=(const SharedCacheCloser&) = delete;
        ~SharedCacheCloser() { closeSharedCache(); }
    };
    // "kvcache.db" in the cache folder named after the class.
    static QString defaultPath();

    QVKVCache();
    // Opens (creating folders and file as needed) the cache at `path`. A file that
    // cannot be opened or is not a database leaves the cache unopened, with a log line.
    explicit QVKVCache(const QString& path, Clock clock = {});
    ~QVKVCache();
    QVKVCache(const QVKVCache&) = delete;
    QVKVCache& operator=(const QVKVCache&) = delete;

    const platform::DispatchQueuePtr& queue() const { return m_queue; }
    const QString& path() const { return m_path; }
    // Open until close() or until opening failed.
    bool isOpen() const { return m_open; }

    // Stores `data` under `key`, replacing any entry; it expires `expiresIn` seconds
    // from now (0 or less, or not finite: never). No data deletes the key.
    void cacheData(std::optional<QByteArray> data, const QString& key, double expiresIn = 0);
    // The same for the keyed archive of `object`; a null object deletes the key.
    void cacheObject(const QVariant& object, const QString& key, double expiresIn = 0);

    // Reads an entry; an expired one (expiry between 1 and now) only when
    // `allowExpired`, otherwise a miss that still reports the expiry time. A hit
    // stamps the entry's last use. Without a completion nothing is read.
    void cachedDataForKey(const QString& key, bool allowExpired, DataCompletion completion);
    // The same, unarchived; without a completion the read still stamps the last use.
    void cachedObjectForKey(const QString& key, bool allowExpired, ObjectCompletion completion);
    void cachedObjectForKey(const QString& key, ObjectCompletion completion);

    // One entry as a read sees it: the data (nothing on a miss), its creation time and
    // its expiry time, as a DataCompletion receives them.
    struct Entry {
        std::optional<QByteArray> data;
        qint64 created = 0;
        qint64 expires = 0;
    };
    using EntriesCompletion = std::function<void(QList<Entry> entries)>;
    // Reads every key as cachedDataForKey() would (expiry, last-use stamps of hits), in
    // one turn of the queue, and completes once with the entries in the keys' order: a
    // burst of thousands of reads costs one hop to the queue and back, not one each.
    void cachedDataForKeys(const QStringList& keys, bool allowExpired, EntriesCompletion completion);

    void deleteObjectForKey(const QString& key);

    // How long the writes of one batch gather before they are committed.
    static constexpr std::chrono::milliseconds BatchInterval{100};

    // Waits for the work queued before it and commits the writes gathered so far.
    void flush();
    // Transactions committed so far, a batch of writes or a lone statement each.
    [[nodiscard]] qint64 commits() const { return m_commits; }

    // Waits for the work queued before it, commits the writes gathered so far, then
    // closes the file for good: later stores and deletes do nothing and reads complete
    // at once, on the caller's thread, with nothing. A cache that is never closed is
    // committed all the same when the process ends normally; only a kill or a crash
    // loses writes, those of about the last BatchInterval (see above for the bound).
    void close();

private:
    bool open(sqlite3*& db);
    bool prepareStatements(sqlite3* db);
    void closeConnection();
    qint64 now() const;

    void storeOnQueue(const QByteArray& key, const std::optional<QByteArray>& data, double expiresIn);
    Entry readOnQueue(const QByteArray& key, bool allowExpired);
    void deleteOnQueue(const QByteArray& key);
    // Opens the batch that the next write joins, or joins the open one.
    void beginBatch();
    // Commits the open batch once it has gathered for BatchInterval; each operation
    // checks first, so a busy queue never holds a commit back.
    void commitBatchIfDue();

    const QString m_path;
    const Clock m_clock;
    const platform::DispatchQueuePtr m_queue;
    std::atomic<bool> m_open = false;
    std::atomic<qint64> m_commits = 0;
    // Its members are used only on the queue (and in the constructor, before anything
    // is queued); its database handle is cleared there when the file closes.
    const std::shared_ptr<QVKVCacheConnection> m_connection;

    // Used only on the queue (and in the constructor, before anything is queued).
    sqlite3_stmt* m_insertStatement = nullptr;
    sqlite3_stmt* m_selectStatement = nullptr;
    sqlite3_stmt* m_lruStatement = nullptr;
    sqlite3_stmt* m_deleteStatement = nullptr;
};
