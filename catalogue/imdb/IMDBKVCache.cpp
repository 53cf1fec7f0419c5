/*
 * Makes the asynchronous key-value cache look synchronous to the catalogue lookup. A read hands
 * the cache a completion, blocks on a dispatch group and picks up the answer the completion
 * stored. Reads first check that they are not on the cache's own queue; writes are passed on
 * without waiting for a completion.
 */
#include "catalogue/imdb/IMDBKVCache.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchGroup.h"

#include <QMutex>

using namespace Qt::StringLiterals;

namespace {

// Hands `read` a completion and blocks until it has run, or until the cache's queue has
// dropped it unrun at shut-down (the group is left when the last copy of the completion
// goes), so the wait always ends. `Answer` is what the completion stored; default when
// it never ran.
template <typename Answer, typename Read, typename Store>
Answer waitForRead(const Read& read, Store store) {
    // Owned by both the waiter and the completion, because the wait can end while the completion's
    // captures are still being destroyed.
    struct Shared {
        QMutex mutex;
        Answer answer{};
    };
    struct LeaveOnRelease {
        explicit LeaveOnRelease(std::shared_ptr<platform::DispatchGroup> g)
            : group(std::move(g)) {}
        // A copy would call leave() a second time for a single enter().
        LeaveOnRelease(const LeaveOnRelease&) = delete;
        LeaveOnRelease& operator=(const LeaveOnRelease&) = delete;
        ~LeaveOnRelease() { group->leave(); }
        std::shared_ptr<platform::DispatchGroup> group;
    };
    auto shared = std::make_shared<Shared>();
    auto group = std::make_shared<platform::DispatchGroup>();
    // Entering must come before the read is handed over; otherwise the completion could leave
    // first, or the wait could find an empty group and return at once.
    group->enter();
    {
        // The inner block drops this thread's own reference before the wait. If it lived on, the
        // group would never be left and the wait would not end.
        auto release = std::make_shared<LeaveOnRelease>(group);
        read([shared, release, store](auto&&... values) {
            QMutexLocker lock(&shared->mutex);
            store(shared->answer, std::forward<decltype(values)>(values)...);
        });
    }
    (void)group->wait();
    QMutexLocker lock(&shared->mutex);
    return std::move(shared->answer);
}

} // namespace

IMDBKVCache::IMDBKVCache()
    : IMDBKVCache(QVKVCache::sharedCache()) {}

IMDBKVCache::IMDBKVCache(QVKVCache& cache)
    : m_cache(cache) {}

// Passes the lifetime on in seconds, only converted to the double the cache takes.
void IMDBKVCache::cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) {
    m_cache.cacheData(data, key, static_cast<double>(expiresIn));
}

std::optional<QByteArray> IMDBKVCache::cachedIMDBDataWithKey(const QString& key, bool allowStale) {
    // Waiting on this queue would block the very queue that has to run the completion, so the read
    // is answered as a miss.
    if (m_cache.queue()->isCurrent()) {
        QVInfoLog(u"parser", u"IMDB cache read of %1 on the key-value cache's own queue"_s, key);
        return std::nullopt;
    }
    // The first lambda may capture by reference since it runs before waitForRead() returns; the
    // second is kept inside the completion and captures nothing.
    return waitForRead<std::optional<QByteArray>>(
        [&](QVKVCache::DataCompletion completion) {
            m_cache.cachedDataForKey(key, allowStale, std::move(completion));
        },
        [](std::optional<QByteArray>& answer, std::optional<QByteArray> data, qint64, qint64) {
            answer = std::move(data);
        });
}

QList<std::optional<QByteArray>> IMDBKVCache::cachedIMDBDataWithKeys(const QStringList& keys,
                                                                     bool allowStale) {
    if (m_cache.queue()->isCurrent()) {
        QVInfoLog(u"parser", u"IMDB cache read of %1 keys on the key-value cache's own queue"_s,
                  QString::number(keys.size()));
        // Keeps one slot for each key, so callers can still match answers by index: three keys
        // give three empty answers.
        return QList<std::optional<QByteArray>>(keys.size());
    }
    QList<std::optional<QByteArray>> answers = waitForRead<QList<std::optional<QByteArray>>>(
        [&](QVKVCache::EntriesCompletion completion) {
            m_cache.cachedDataForKeys(keys, allowStale, std::move(completion));
        },
        [](QList<std::optional<QByteArray>>& answer, QList<QVKVCache::Entry> entries) {
            answer.reserve(entries.size());
            for (QVKVCache::Entry& entry : entries)
                answer.append(std::move(entry.data));
        });
    // For example, four keys and a dropped read leave an empty list, which grows to four empty
    // answers.
    answers.resize(keys.size()); // a read dropped unrun at shut-down answers nothing
    return answers;
}
