#pragma once
// The application's URL cache: responses and their bodies in one SQLite file,
// "kdurlcache.db", found by a 64-bit key made from the URL. Last uses are recorded
// in batches; the file can be trimmed by size or by date of last use. It is the
// disk cache of the image store and the storage of KDKVCache; URL requests never
// consult it by themselves.
//
// Thread rules: every member may be called from any thread; the destructor waits
// for the work queued before it and belongs to the owner's thread (the main thread
// while the application runs, as it watches the application). All SQL runs on the
// serial queue "KDURLCache". Lookups block the caller until the queue has answered;
// stores, deletes, trims and vacuum return at once and apply in order, so a lookup
// made after a store on the same thread sees it. Stores that follow one another
// before the queue reaches them are written together, in one transaction; a store made
// with storeResponseLater waits a little for others to join it, and wakes no thread on the
// caller's path. Completions run on the queue
// (diskUsage, flush) or on the main queue (trims), as each member says. Small entries read
// lately are also held in memory (KDURLCacheFront), and so are the keys the file holds
// (KDURLCacheKeys): a lookup of an entry held, or of a key the file cannot hold, is answered
// on the caller's thread, without the queue or the file. hasCachedResponseForURL asks the
// file for every key not held, and so also waits for the work queued before it.

#include "core/kd/KDURLCacheFront.h"
#include "core/kd/KDURLCacheKeys.h"
#include "core/kd/KDURLResponse.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <QHash>
#include <QLatin1StringView>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Posted on the default centre with the cache as sender, around clear().
inline constexpr QLatin1StringView KDURLCacheBeganClearingNotification{"KDURLCacheBeganClearingNotification"};
inline constexpr QLatin1StringView KDURLCacheFinishedClearingNotification{
    "KDURLCacheFinishedClearingNotification"};

class KDURLCacheDatabase;

class KDURLCache {
public:
    using Completion = std::function<void()>;
    // Bytes stored per data type (0 other, 1 html, 2 image, 3 video); types
    // without bytes are absent. Empty while the cache is closed.
    using DiskUsageCompletion = std::function<void(const std::optional<QMap<int, qint64>>& usage)>;
    // The current time in whole seconds since 1970.
    using Clock = std::function<qint64()>;

    // Last uses are written once this many distinct keys are pending.
    static constexpr int PendingLRUUpdateLimit = 100;

    // The process's cache on defaultDatabasePath(), made (with its folder) on first use.
    static std::shared_ptr<KDURLCache> sharedCache();
    // "kdurlcache.db" in the application's cache folder.
    static QString defaultDatabasePath();

    // Opens the file at `databasePath` (its folder must exist) and follows the
    // application: its last uses are written when it resigns active, and it closes
    // when it is about to quit.
    explicit KDURLCache(QString databasePath, Clock clock = {});
    ~KDURLCache();
    KDURLCache(const KDURLCache&) = delete;
    KDURLCache& operator=(const KDURLCache&) = delete;

    [[nodiscard]] const QString& databasePath() const { return m_databasePath; }

    // Whether the cache is open afterwards. A file that is not a usable cache
    // (corrupt, or of another schema) is deleted and made anew, and so is a file
    // that SQLite later finds damaged while the cache uses it.
    bool open();
    // Writes the pending last uses, then closes, after the work queued before it.
    void close();
    [[nodiscard]] bool isOpen() const;

    // Lookups; a closed cache misses. A hit of the last two records a use.
    [[nodiscard]] bool hasCachedResponseForURL(const QUrl& url);
    [[nodiscard]] bool hasCachedResponseForRequest(const QNetworkRequest& request);
    [[nodiscard]] std::optional<KDCachedURLResponse> cachedResponseForURL(const QUrl& url);
    [[nodiscard]] std::optional<KDCachedURLResponse> cachedResponseForRequest(const QNetworkRequest& request);
    [[nodiscard]] std::optional<QByteArray> cachedDataForURL(const QUrl& url);

    // Stores under the request's URL; nothing happens while closed. Storing no
    // response deletes the entry.
    void storeCachedResponse(const std::optional<KDCachedURLResponse>& cachedResponse,
                             const QNetworkRequest& request);
    void storeResponse(const KDURLResponse& response, const QByteArray& data, const QNetworkRequest& request);
    // The same, for a caller that must not wait for the cache (an answer waits for it): the
    // entry is held in memory at once (when small), and its write waits up to
    // LaterStoreDelay for the stores that follow, to be written with them in one transaction.
    // Every task queued after it (a delete, a trim, a lookup that asks the file, close)
    // writes it first, so the cache's order stays that of the calls. Nothing while closed.
    void storeResponseLater(const KDURLResponse& response, const QByteArray& data, const QUrl& url);
    static constexpr std::chrono::milliseconds LaterStoreDelay{250};
    // Stores `data` with a made-up response: status 200, "HTTP/1.1", no header fields.
    void storeCachedData(const QByteArray& data, const QUrl& url);
    void deleteCachedResponseForRequest(const QNetworkRequest& request);

    // Runs `completion` on the queue; at once with nothing while closed.
    void diskUsage(DiskUsageCompletion completion);
    // Deletes the least recently used entries (those without a future expiry)
    // until at most `size` bytes remain, or the entries last used before `date`;
    // then vacuums. The completion runs on the main queue (at once while closed).
    void trimToSize(quint64 size, Completion completionHandler = {});
    void trimToDate(const QDateTime& date, Completion completionHandler = {});
    // Trims to size 0 between KDURLCacheBeganClearingNotification and, posted
    // from the main queue, KDURLCacheFinishedClearingNotification.
    void clear();
    void vacuum();

    // The entry key of a URL: its MD5 digest with byte 0 replaced by byte 0 XOR
    // byte 1, of which bytes 0 to 7 are read as a little-endian 64-bit integer.
    // The URL is taken as storedURL gives it.
    [[nodiscard]] static qint64 cacheKeyWithURL(const QUrl& url);
    // The URL as the cache keeps it: without the password of any address in it, its own
    // or one escaped inside it (a key-value key, a thumbnail's address). A password never
    // reaches the file; the user name still tells two accounts apart.
    [[nodiscard]] static QUrl storedURL(const QUrl& url);

    // Records a use of `key` (any thread); at PendingLRUUpdateLimit keys, flushes.
    void updateLRUWithKey(qint64 key);
    // Writes the pending last uses on the queue, then runs `completion` there.
    void flushPendingLURUpdatesWithCompletion(Completion completion = {});

    // The application events the cache follows; public so that the shut-down can
    // call them in its own order.
    void applicationWillResignActive();
    void applicationWillTerminate();

private:
    void observeApplication();
    void store(KDURLCacheDatabase& db, const KDCachedURLResponse& cachedResponse, const QUrl& url);
    void trim(std::function<QList<qint64>(KDURLCacheDatabase&)> select, Completion completionHandler);
    struct PendingStore {
        KDCachedURLResponse cachedResponse;
        QUrl url;
    };
    using StoreBatch = std::vector<PendingStore>;
    void writeStores(const std::shared_ptr<StoreBatch>& batch); // queue only
    // Adds to the open batch (a new one waits until queued); m_batchMutex held.
    void addStoreLocked(const KDCachedURLResponse& cachedResponse, const QUrl& url, qint64 key);
    void writeWaitingStores(); // queue only
    // Queues the write of an open batch that waits (storeResponseLater) behind the work
    // queued so far. Anything queued or run on the queue goes through here first.
    void queueWaitingBatchLocked(); // m_batchMutex held
    void queueWaitingBatch();
    // Every queued task but a store goes through here: it closes the open batch, so
    // that a store made after it is applied after it.
    void enqueue(platform::DispatchQueue::Task task);
    void enqueueLocked(platform::DispatchQueue::Task task); // m_batchMutex held
    // m_queue->sync, behind the write of a waiting batch.
    void syncAfterStores(const platform::DispatchQueue::Task& task);
    // Starts the list of keys over and reads the file's keys behind the work queued so far.
    void relearnKeys();
    void writePendingLRUUpdates(); // queue only
    void recreateIfDamaged();      // queue only
    // Run `work` on the queue with the open file (nothing when there is none), then start
    // the file anew if the work found it damaged: every statement may be the one that does.
    void onDatabaseSync(const std::function<void(KDURLCacheDatabase&)>& work);
    void onDatabaseAsync(std::function<void(KDURLCacheDatabase&)> work);
    [[nodiscard]] qint64 now() const;

    const QString m_databasePath;
    const Clock m_clock;
    const platform::DispatchQueuePtr m_queue;

    KDURLCacheFront m_front;
    KDURLCacheKeys m_keys;

    // Queue only.
    std::unique_ptr<KDURLCacheDatabase> m_db;
    std::atomic<bool> m_isOpen{false};

    // Guarded by m_pendingMutex.
    mutable std::mutex m_pendingMutex;
    QHash<qint64, qint64> m_pendingLRUUpdates; // key -> time of last use

    // Guarded by m_batchMutex: the stores queued and not yet taken by the queue; whether
    // the open batch's write is in the queue yet (or waits for LaterStoreDelay); whether a
    // delayed write of waiting stores is due (one at a time, so that a burst of stores arms
    // one timer).
    std::mutex m_batchMutex;
    std::shared_ptr<StoreBatch> m_openBatch;
    bool m_openBatchQueued = false;
    bool m_laterWriteDue = false;
    // Whether this cache still exists, for a delayed write that runs after the destructor;
    // read and cleared on the queue only.
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::unique_ptr<QObject> m_applicationWatcher; // main thread: its connections to the application
};
