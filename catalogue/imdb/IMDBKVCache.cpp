#include "catalogue/imdb/IMDBKVCache.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchGroup.h"

#include <QMutex>

using namespace Qt::StringLiterals;

IMDBKVCache::IMDBKVCache()
    : IMDBKVCache(QVKVCache::sharedCache()) {}

IMDBKVCache::IMDBKVCache(QVKVCache& cache)
    : m_cache(cache) {}

void IMDBKVCache::cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) {
    m_cache.cacheData(data, key, static_cast<double>(expiresIn));
}

std::optional<QByteArray> IMDBKVCache::cachedIMDBDataWithKey(const QString& key, bool allowStale) {
    if (m_cache.queue()->isCurrent()) {
        QVInfoLog(u"parser", u"IMDB cache read of %1 on the key-value cache's own queue"_s, key);
        return std::nullopt;
    }
    struct Answer {
        QMutex mutex;
        std::optional<QByteArray> data;
    };
    // Leaves the group when the last copy of the completion goes: after it ran, or when
    // the cache's queue drops the read unrun at shut-down, so the wait below always ends.
    struct LeaveOnRelease {
        explicit LeaveOnRelease(std::shared_ptr<platform::DispatchGroup> g)
            : group(std::move(g)) {}
        LeaveOnRelease(const LeaveOnRelease&) = delete;
        LeaveOnRelease& operator=(const LeaveOnRelease&) = delete;
        ~LeaveOnRelease() { group->leave(); }
        std::shared_ptr<platform::DispatchGroup> group;
    };
    auto answer = std::make_shared<Answer>();
    auto group = std::make_shared<platform::DispatchGroup>();
    group->enter();
    {
        auto release = std::make_shared<LeaveOnRelease>(group);
        m_cache.cachedDataForKey(key, allowStale,
                                 [answer, release](std::optional<QByteArray> data, qint64, qint64) {
                                     QMutexLocker lock(&answer->mutex);
                                     answer->data = std::move(data);
                                 });
    }
    (void)group->wait();
    QMutexLocker lock(&answer->mutex);
    return answer->data;
}
