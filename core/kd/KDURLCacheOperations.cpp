// Lookups, stores, last uses and trimming of KDURLCache.

#include "core/QVLog.h"
#include "core/kd/KDURLCache.h"
#include "core/kd/KDURLCacheDatabase.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// Matching is case-sensitive, and text without a known kind, the empty string included, gives 0.
// "html" may stand anywhere, so both "text/html; charset=utf-8" and "application/xhtml+xml" give
// 1. The numbers are stored with the rows, and diskUsage loops over 0 to 3, so a new one must be
// added there too.
int dataTypeWithContentType(const QString& contentType) {
    if (contentType.startsWith("image/"_L1))
        return 2;
    if (contentType.startsWith("video/"_L1))
        return 3;
    if (contentType.contains("html"_L1))
        return 1;
    return 0;
}

} // namespace

// Asking whether an entry exists does not count as a use: unlike the lookups below, no last use is
// noted.
bool KDURLCache::hasCachedResponseForURL(const QUrl& url) {
    const qint64 key = cacheKeyWithURL(url);
    if (m_isOpen && m_front.contains(key))
        return true;
    bool found = false;
    onDatabaseSync([&](KDURLCacheDatabase& db) { found = db.contains(key); });
    return found;
}

bool KDURLCache::hasCachedResponseForRequest(const QNetworkRequest& request) {
    return hasCachedResponseForURL(request.url());
}

// Three steps, cheapest first: the front in memory, the list of keys, then the file, for which the
// caller waits on the queue.
std::optional<KDCachedURLResponse> KDURLCache::cachedResponseForURL(const QUrl& url) {
    const qint64 key = cacheKeyWithURL(url);
    if (auto held = m_isOpen ? m_front.find(key) : std::nullopt) {
        updateLRUWithKey(key);
        return held;
    }
    if (m_keys.isAbsent(key))
        return std::nullopt;
    // Taken before the file is read, so that the value handed to keepRead predates whatever
    // happened to the front while this thread waited.
    const std::uint64_t generation = m_front.generation();
    std::optional<KDURLCacheDatabase::Row> row;
    onDatabaseSync([&](KDURLCacheDatabase& db) { row = db.row(key); });
    if (!row)
        return std::nullopt;
    // An entry whose response cannot be read back is a miss.
    auto response = KDURLResponse::unarchived(row->archivedResponse);
    if (!response)
        return std::nullopt;
    // Noted after the response was read back, so that an unreadable entry does not gain a fresh
    // last use.
    updateLRUWithKey(key);
    KDCachedURLResponse entry{std::move(*response), row->data};
    m_front.keepRead(key, entry, generation);
    return entry;
}

std::optional<KDCachedURLResponse> KDURLCache::cachedResponseForRequest(const QNetworkRequest& request) {
    return cachedResponseForURL(request.url());
}

// Reads the data alone from the file, without unarchiving the response. With no response at hand
// there is no full entry to keep in front, so a repeated call asks the file again.
std::optional<QByteArray> KDURLCache::cachedDataForURL(const QUrl& url) {
    const qint64 key = cacheKeyWithURL(url);
    if (auto held = m_isOpen ? m_front.find(key) : std::nullopt) {
        updateLRUWithKey(key);
        return held->data;
    }
    if (m_keys.isAbsent(key))
        return std::nullopt;
    std::optional<QByteArray> result;
    onDatabaseSync([&](KDURLCacheDatabase& db) { result = db.data(key); });
    if (result)
        updateLRUWithKey(key);
    return result;
}

void KDURLCache::storeCachedResponse(const std::optional<KDCachedURLResponse>& cachedResponse,
                                     const QNetworkRequest& request) {
    if (!cachedResponse) {
        deleteCachedResponseForRequest(request);
        return;
    }
    // The entry held in front is now out of date; a lookup from here on waits for the write.
    const qint64 key = cacheKeyWithURL(request.url());
    m_front.forget(key);
    std::lock_guard lock(m_batchMutex);
    addStoreLocked(*cachedResponse, request.url(), key);
    // The batch is queued at once but stays open until its task runs or another task is enqueued.
    // Three stores made before the queue reaches the first thus share one task and one commit.
    queueWaitingBatchLocked();
}

void KDURLCache::storeResponseLater(const KDURLResponse& response, const QByteArray& data, const QUrl& url) {
    if (!m_isOpen)
        return;
    const qint64 key = cacheKeyWithURL(url);
    const KDCachedURLResponse entry{response, data};
    std::lock_guard lock(m_batchMutex);
    // Held in front from now on, in the order of the stores (under the batch's lock): a
    // lookup finds it without waiting for the write.
    m_front.keepStored(key, entry);
    addStoreLocked(entry, url, key);
    // One timer serves every store made until it fires; the stores in between just join the
    // waiting batch.
    if (m_laterWriteDue)
        return;
    m_laterWriteDue = true;
    // The task may fire after the cache is gone, so it holds its own reference to the flag and
    // tests it before touching `this`.
    m_queue->after(LaterStoreDelay, [this, alive = m_alive] {
        if (*alive)
            writeWaitingStores();
    });
}

// The caller holds m_batchMutex. The key is listed before the write, so a lookup in the meantime
// is not told that the entry is absent.
void KDURLCache::addStoreLocked(const KDCachedURLResponse& cachedResponse, const QUrl& url, qint64 key) {
    m_keys.add(key);
    if (!m_openBatch) {
        m_openBatch = std::make_shared<StoreBatch>();
        m_openBatchQueued = false;
    }
    m_openBatch->push_back({cachedResponse, url});
}

// The caller holds m_batchMutex. The flag keeps a batch from being queued twice, and the task
// shares ownership of it, since m_openBatch may be reset before the task runs.
void KDURLCache::queueWaitingBatchLocked() {
    if (!m_openBatch || m_openBatchQueued)
        return;
    m_openBatchQueued = true;
    m_queue->async([this, batch = m_openBatch] { writeStores(batch); });
}

void KDURLCache::queueWaitingBatch() {
    std::lock_guard lock(m_batchMutex);
    queueWaitingBatchLocked();
}

void KDURLCache::writeWaitingStores() {
    std::shared_ptr<StoreBatch> batch;
    {
        std::lock_guard lock(m_batchMutex);
        m_laterWriteDue = false;
        // A batch already queued is written in its turn; anything queued after the stores
        // of a waiting one would have queued it, so here is its turn.
        if (!m_openBatch || m_openBatchQueued)
            return;
        batch = m_openBatch;
        // Set before the lock is released: a store arriving before writeStores takes the batch
        // then joins it without queuing a second task.
        m_openBatchQueued = true;
    }
    writeStores(batch);
}

void KDURLCache::writeStores(const std::shared_ptr<StoreBatch>& batch) {
    StoreBatch stores;
    {
        std::lock_guard lock(m_batchMutex);
        // Another batch may have been opened since this one was queued, and that one must stay
        // open. Closing and emptying under one lock means that a store either gets into this write
        // or starts a new batch.
        if (m_openBatch == batch)
            m_openBatch.reset();
        stores.swap(*batch);
    }
    if (!m_db || stores.empty())
        return;
    // One commit for the lot: each commit of its own would cost a sync of the file.
    m_db->inTransaction([&] {
        // Written in the order of the stores, so of two for the same URL the later one comes last.
        for (const PendingStore& pending : stores)
            store(*m_db, pending.cachedResponse, pending.url);
    });
    // Done after the transaction, because it may replace the database that the transaction runs
    // on.
    recreateIfDamaged();
}

void KDURLCache::enqueue(platform::DispatchQueue::Task task) {
    std::lock_guard lock(m_batchMutex);
    enqueueLocked(std::move(task));
}

// The caller holds m_batchMutex. Stores made before the task are queued ahead of it, and the batch
// is closed so that later ones cannot join it. With store A, a delete, then store B, the queue
// runs A, the delete, B; left open, the batch would write B before the delete.
void KDURLCache::enqueueLocked(platform::DispatchQueue::Task task) {
    queueWaitingBatchLocked();
    m_openBatch.reset();
    m_queue->async(std::move(task));
}

// The batch's lock is released before the wait: writeStores takes it on the queue, and holding it
// here would block both threads for good.
void KDURLCache::syncAfterStores(const platform::DispatchQueue::Task& task) {
    queueWaitingBatch();
    m_queue->sync(task);
}

// The order matters: keys stored after the restart are added by the stores themselves, and those
// stored before it are written ahead of this task, so the read finds them.
void KDURLCache::relearnKeys() {
    const std::uint64_t generation = m_keys.restart();
    enqueue([this, generation] {
        if (!m_db)
            return;
        // When allKeys answers nothing, the list stays unknown and lookups go on asking the file.
        if (const auto keys = m_db->allKeys(KDURLCacheKeys::mostKeys))
            m_keys.learn(*keys, generation);
        recreateIfDamaged();
    });
}

void KDURLCache::storeResponse(const KDURLResponse& response, const QByteArray& data,
                               const QNetworkRequest& request) {
    storeCachedResponse(KDCachedURLResponse{response, data}, request);
}

void KDURLCache::storeCachedData(const QByteArray& data, const QUrl& url) {
    storeResponse(KDURLResponse::okResponse(url), data, QNetworkRequest(url));
}

// Runs on the queue. The row's key comes from the URL the caller stored under, which may differ
// from the response's own URL, for instance after a redirect.
void KDURLCache::store(KDURLCacheDatabase& db, const KDCachedURLResponse& cachedResponse, const QUrl& url) {
    const KDURLResponse& response = cachedResponse.response;
    const QString contentType = response.isHTTPResponse()
                                    ? response.valueForHTTPHeaderField(u"Content-Type"_s).toString()
                                    : QString();
    // The archive names the URL as the cache keeps it, never with a password.
    const KDURLResponse stored(storedURL(response.url()), response.statusCode(), response.httpVersion(),
                               response.allHeaderFields());
    const int code = db.insert(cacheKeyWithURL(url), cachedResponse.data, stored.archivedData(),
                               dataTypeWithContentType(contentType), now());
    // A failed insert is logged and the entry is lost. Its key stays listed, which costs a later
    // lookup a question to the file.
    if (code != SQLITE_DONE)
        QVLogLine(QVLogFormat(u"Error caching %1: %2"_s, storedURL(url), code));
}

void KDURLCache::deleteCachedResponseForRequest(const QNetworkRequest& request) {
    const qint64 key = cacheKeyWithURL(request.url());
    m_front.forget(key);
    // Removed in the queue's order: a store queued after this delete lists the key again.
    std::lock_guard lock(m_batchMutex);
    m_keys.remove(key);
    enqueueLocked([this, key] {
        // Tested on the queue, not by the caller: an earlier task may have lost the database while
        // this one waited.
        if (!m_db)
            return;
        m_db->remove(key);
        recreateIfDamaged();
    });
}

// A closed cache answers nothing, on the caller's thread; otherwise the completion runs on the
// queue.
void KDURLCache::diskUsage(DiskUsageCompletion completion) {
    if (!m_isOpen) {
        completion(std::nullopt);
        return;
    }
    enqueue([this, completion = std::move(completion)] {
        if (!m_db) {
            completion(std::nullopt);
            return;
        }
        QMap<int, qint64> usage;
        for (int dataType = 0; dataType <= 3; ++dataType) {
            // Types that take no space are left out: with images alone in the file, the map has
            // the single key 2.
            if (const qint64 size = m_db->sizeOfDataType(dataType); size > 0)
                usage.insert(dataType, size);
        }
        recreateIfDamaged();
        completion(usage);
    });
}

void KDURLCache::trimToSize(quint64 size, Completion completionHandler) {
    trim([this, size](KDURLCacheDatabase& db) { return db.entriesToDeleteForTrimmingToSize(size, now()); },
         std::move(completionHandler));
}

void KDURLCache::trimToDate(const QDateTime& date, Completion completionHandler) {
    // Whole seconds: any fraction of the date is dropped.
    const qint64 seconds = date.toSecsSinceEpoch();
    trim([this,
          seconds](KDURLCacheDatabase& db) { return db.entriesToDeleteForTrimmingToDate(seconds, now()); },
         std::move(completionHandler));
}

// The completion runs at once on the caller's thread when the cache is closed, otherwise on the
// main thread.
void KDURLCache::trim(std::function<QList<qint64>(KDURLCacheDatabase&)> select,
                      Completion completionHandler) {
    if (!m_isOpen) {
        if (completionHandler)
            completionHandler();
        return;
    }
    // Which entries the trim takes is known only on the queue. Cleared under the batch's
    // lock: a store made later that the trim will see cannot slip in between.
    std::unique_lock lock(m_batchMutex);
    m_front.clear();
    enqueueLocked([this, select = std::move(select), completionHandler] {
        if (m_db)
            m_db->removeEntries(select(*m_db));
        // Sent before the vacuum, so the caller need not wait for the file to be compacted.
        if (completionHandler)
            platform::dispatchAsyncMain(completionHandler);
        if (m_db)
            m_db->vacuum();
        recreateIfDamaged();
    });
    // Released first because relearnKeys takes the same mutex through enqueue, and a std::mutex
    // cannot be locked twice by one thread.
    lock.unlock();
    relearnKeys(); // the keys the trim took are known only on the queue
}

void KDURLCache::clear() {
    platform::NotificationCenter::defaultCenter().post(KDURLCacheBeganClearingNotification, this);
    // The pointer serves as the sender's identity and is not dereferenced here.
    trimToSize(0, [sender = static_cast<const void*>(this)] {
        platform::NotificationCenter::defaultCenter().post(KDURLCacheFinishedClearingNotification, sender);
    });
}

void KDURLCache::vacuum() {
    onDatabaseAsync([](KDURLCacheDatabase& db) { db.vacuum(); });
}

void KDURLCache::updateLRUWithKey(qint64 key) {
    qsizetype pending = 0;
    {
        std::lock_guard lock(m_pendingMutex);
        // Keyed by entry, so ten lookups of one URL leave a single pending update with the latest
        // time.
        m_pendingLRUUpdates.insert(key, now());
        pending = m_pendingLRUUpdates.size();
    }
    // Called once the lock is released, since the flush locks m_pendingMutex itself.
    if (pending >= PendingLRUUpdateLimit)
        flushPendingLURUpdatesWithCompletion();
}

void KDURLCache::flushPendingLURUpdatesWithCompletion(Completion completion) {
    QHash<qint64, qint64> pending;
    if (m_isOpen) {
        std::lock_guard lock(m_pendingMutex);
        pending.swap(m_pendingLRUUpdates);
    }
    // Also the way out for a closed cache, whose updates stay pending. The completion then runs on
    // the caller's thread, otherwise on the queue.
    if (pending.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    enqueue([this, pending = std::move(pending), completion = std::move(completion)] {
        if (m_db)
            m_db->updateLastUses(pending);
        recreateIfDamaged();
        if (completion)
            completion();
    });
}

void KDURLCache::writePendingLRUUpdates() {
    QHash<qint64, qint64> pending;
    {
        std::lock_guard lock(m_pendingMutex);
        pending.swap(m_pendingLRUUpdates);
    }
    // The caller must make sure that the database is open, as it is used without a test.
    m_db->updateLastUses(pending);
}

// Without a database `work` is not called, so callers start their result at "not found".
// References to the caller's locals are fine, as the call waits.
void KDURLCache::onDatabaseSync(const std::function<void(KDURLCacheDatabase&)>& work) {
    syncAfterStores([&] {
        if (!m_db)
            return;
        work(*m_db);
        recreateIfDamaged();
    });
}

// Returns before `work` runs, so it must not refer to the caller's locals.
void KDURLCache::onDatabaseAsync(std::function<void(KDURLCacheDatabase&)> work) {
    enqueue([this, work = std::move(work)] {
        if (!m_db)
            return;
        work(*m_db);
        recreateIfDamaged();
    });
}

// Runs on the queue as the last use of the database in a task, because references to the old one
// end here.
void KDURLCache::recreateIfDamaged() {
    // A damaged file would fail every later statement that touches the damage; a cache
    // loses nothing of value by starting anew.
    if (!m_db || !m_db->isDamaged())
        return;
    m_front.clear();
    m_db = KDURLCacheDatabase::recreate(std::move(m_db), m_databasePath);
    // If no new file can be made the cache counts as closed: lookups skip the front and
    // storeResponseLater drops its entries.
    m_isOpen = m_db != nullptr;
}
