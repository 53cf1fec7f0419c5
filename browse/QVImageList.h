#pragma once
// The product service's image list per catalogue identifier ("/images?i=ID" under the
// API base, no access token), kept raw in the key-value cache for 7 days. Only a 2xx
// reply that is a JSON object with entries is cached and used; any other answer falls
// back to the cached list, stale or not. One request per list is in flight in the whole
// process: a look-up or prefetch of a list already asked for waits for that request's
// answer, and a request goes only when nobody waits for it any more. lookUp() serves one
// generator (a new look-up cancels its wait); prefetch() keeps one wait per identifier
// and runs at most four at once.
//
// Thread rules: every member may be called from any thread; requests run on the main
// thread (KDURLRequest) and completions are delivered on the main queue. Held by
// std::shared_ptr; running work keeps it alive.

#include "core/kd/KDURLRequest.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVKVCache;

class QVImageList : public std::enable_shared_from_this<QVImageList> {
public:
    using Completion = std::function<void(const std::optional<QVariantMap>& list)>;
    static constexpr double CacheLifetime = 604800;
    static constexpr int MaximumPrefetches = 4;

    static std::shared_ptr<QVImageList> create(QUrl apiBaseURL, QVKVCache& cache);

    [[nodiscard]] QUrl requestURLWithImdbID(const QString& imdbID) const;
    // One wait for a service request, shared with whoever else asked for the same list.
    class Wait {
    public:
        virtual ~Wait() = default;
        // This wait completes nothing; the request goes when no other wait remains.
        virtual void cancel() = 0;
    };
    // Cache, else the service; `started` receives the wait (main thread) so that its
    // owner can cancel it.
    using StartHandler = std::function<void(const std::shared_ptr<Wait>& wait)>;
    void lookUp(const QString& imdbID, StartHandler started, Completion completion);
    void prefetch(const QStringList& imdbIDs, Completion eachList);

private:
    QVImageList(QUrl apiBaseURL, QVKVCache& cache);
    void readCache(const QUrl& url, bool allowExpired, Completion completion);
    std::shared_ptr<Wait> fetch(const QUrl& url, Completion completion);
    void finishFetch(const QUrl& url, const QByteArray& data, const std::optional<KDURLResponse>& response,
                     const std::optional<platform::Error>& error);
    void startPrefetches();

    const QUrl m_apiBaseURL;
    QVKVCache& m_cache;

    std::mutex m_mutex; // guards the prefetch queue
    std::deque<std::pair<QString, Completion>> m_waitingPrefetches;
    QHash<QString, bool> m_prefetching; // identifiers queued or running
    int m_runningPrefetches = 0;
};
