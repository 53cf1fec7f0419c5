/*
 * Answers look-ups and prefetches from the key-value cache first and from the service on a miss.
 * Both go through readCache and then fetch, which either joins a request already in the
 * process-wide table or starts one and enters it there. When the reply comes, finishFetch empties
 * the table entry, parses and stores a good reply or rereads the cache with expired entries
 * allowed, and completes everyone who waited. The table and the prefetch queue have a mutex each.
 */
#include "browse/QVImageList.h"

#include "browse/QVImageGeneratorRules.h"
#include "core/QVKVCache.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace Qt::StringLiterals;

namespace {

// Completes in a later turn of the main queue, even when called on the main thread, so the caller
// has returned by then.
void deliverOnMain(const QVImageList::Completion& completion, std::optional<QVariantMap> list) {
    platform::DispatchQueue::main()->async([completion, list = std::move(list)] { completion(list); });
}

// A reply without a status code fails as well: the range test needs a value, so 204 passes while
// 304, 404 and no status do not.
bool isSuccess(const std::optional<KDURLResponse>& response, const std::optional<platform::Error>& error) {
    const std::optional<int> status = response ? response->statusCode() : std::nullopt;
    return !error && status && *status >= 200 && *status <= 299;
}

} // namespace

std::shared_ptr<QVImageList> QVImageList::create(QUrl apiBaseURL, QVKVCache& cache) {
    // The constructor is private, out of reach of std::make_shared. The object must be in a
    // shared_ptr before any request, because shared_from_this() throws otherwise.
    return std::shared_ptr<QVImageList>(new QVImageList(std::move(apiBaseURL), cache));
}

QVImageList::QVImageList(QUrl apiBaseURL, QVKVCache& cache)
    : m_apiBaseURL(std::move(apiBaseURL)), m_cache(cache) {}

QUrl QVImageList::requestURLWithImdbID(const QString& imdbID) const {
    // The encoded form of this URL is also the cache key, so a change to its shape leaves lists
    // stored earlier unfound.
    return QUrl(m_apiBaseURL.toString(QUrl::FullyEncoded) + u"/images?i="_s + imdbID);
}

void QVImageList::readCache(const QUrl& url, bool allowExpired, Completion completion) {
    // Stored bytes that do not parse come out as no list, just like a missing entry, so callers
    // ask the service again.
    m_cache.cachedDataForKey(url.toString(QUrl::FullyEncoded), allowExpired,
                             [completion](std::optional<QByteArray> data, qint64, qint64) {
                                 completion(data ? QVImageGeneratorRules::imageListFromData(*data) : std::nullopt);
                             });
}

namespace {

// The service requests in flight, per cache and list URL, with whoever waits for each.
class SharedWait : public QVImageList::Wait {
public:
    explicit SharedWait(QVImageList::Completion completion) : completion(std::move(completion)) {}
    void cancel() override;

    const QVImageList::Completion completion;
    // Set by fetch before the wait enters the table; cancel() finds its entry by it.
    QString key;
};

struct InFlight {
    // Null from the moment the first wait is entered until fetch has the request in hand.
    std::shared_ptr<KDURLRequest> request;
    QList<std::shared_ptr<SharedWait>> waits;
};

// Guards inFlight, which all instances share. It is released before a request is started or
// cancelled and before completions run, since those may come back here.
std::mutex inFlightMutex;
QHash<QString, InFlight> inFlight;

QString inFlightKey(const QVKVCache& cache, const QUrl& url) {
    // The cache's address leads the key, so lists over two caches are fetched apart: a reply is
    // written to one cache only.
    return QString::number(quintptr(&cache), 16) + u' ' + url.toString(QUrl::FullyEncoded);
}

void SharedWait::cancel() {
    std::shared_ptr<KDURLRequest> unwanted;
    {
        std::lock_guard lock(inFlightMutex);
        const auto found = inFlight.find(key);
        if (found == inFlight.end())
            return;
        // A second cancel removes nothing here, and the other waits keep the request going.
        found->waits.removeIf([this](const auto& wait) { return wait.get() == this; });
        if (!found->waits.isEmpty())
            return;
        unwanted = found->request;
        // Erased before the request is cancelled, so that a new fetch of this list starts its own
        // request instead of joining this one.
        inFlight.erase(found);
    }
    if (unwanted)
        unwanted->cancel();
}

} // namespace

std::shared_ptr<QVImageList::Wait> QVImageList::fetch(const QUrl& url, Completion completion) {
    auto wait = std::make_shared<SharedWait>(std::move(completion));
    wait->key = inFlightKey(m_cache, url);
    {
        std::lock_guard lock(inFlightMutex);
        // Asked before operator[] below, which creates the entry. Check and entry share one lock,
        // so of two threads asking at once only one goes on to start a request.
        const bool asked = inFlight.contains(wait->key);
        inFlight[wait->key].waits << wait;
        if (asked)
            return wait;
    }
    auto self = shared_from_this();
    auto request = KDURLRequest::requestWithURL(
        url, [self, url](const QByteArray& data, const std::optional<KDURLResponse>& response,
                         const std::optional<platform::Error>& error) { self->finishFetch(url, data, response, error); });
    std::lock_guard lock(inFlightMutex);
    // The reply may already have come and removed the entry. Looking it up again avoids creating
    // an empty one, and the null test keeps a request stored by a later fetch.
    if (const auto found = inFlight.find(wait->key); found != inFlight.end() && !found->request)
        found->request = request;
    return wait;
}

void QVImageList::finishFetch(const QUrl& url, const QByteArray& data, const std::optional<KDURLResponse>& response,
                              const std::optional<platform::Error>& error) {
    QList<std::shared_ptr<SharedWait>> waits;
    {
        std::lock_guard lock(inFlightMutex);
        // Taken out first, so a completion that asks for the same list starts a new request. If no
        // entry is left, the list of waits is empty, yet a good reply is still cached.
        waits = inFlight.take(inFlightKey(m_cache, url)).waits;
    }
    const auto completeAll = [waits](const std::optional<QVariantMap>& list) {
        for (const auto& wait : waits)
            wait->completion(list);
    };
    auto list = isSuccess(response, error) ? QVImageGeneratorRules::imageListFromData(data) : std::nullopt;
    if (list) {
        m_cache.cacheData(data, url.toString(QUrl::FullyEncoded), CacheLifetime);
        completeAll(list);
        return;
    }
    // A failed or refused reply never replaces a good list: the stale one serves.
    readCache(url, true, [completeAll](const std::optional<QVariantMap>& stale) { deliverOnMain(completeAll, stale); });
}

void QVImageList::lookUp(const QString& imdbID, StartHandler started, Completion completion) {
    const QUrl url = requestURLWithImdbID(imdbID);
    auto self = shared_from_this();
    readCache(url, false, [self, url, started, completion](const std::optional<QVariantMap>& cached) {
        platform::DispatchQueue::main()->async([self, url, started, completion, cached] {
            if (cached) {
                completion(cached);
                return;
            }
            // Reached only on a cache miss; after a hit `started` is not called, as there is
            // nothing to cancel.
            auto wait = self->fetch(url, completion);
            if (started)
                started(wait);
        });
    });
}

void QVImageList::prefetch(const QStringList& imdbIDs, Completion eachList) {
    {
        std::lock_guard lock(m_mutex);
        for (const QString& imdbID : imdbIDs) {
            // Skipped identifiers get no call of eachList: "a", "", "a" queues one prefetch and
            // reports once.
            if (imdbID.isEmpty() || m_prefetching.contains(imdbID))
                continue;
            m_prefetching.insert(imdbID, true);
            m_waitingPrefetches.emplace_back(imdbID, eachList);
        }
    }
    // Outside the block above, because startPrefetches locks the same mutex, which is not
    // recursive.
    startPrefetches();
}

void QVImageList::startPrefetches() {
    std::lock_guard lock(m_mutex);
    // With six waiting and none running, four start here; each one that finishes lowers the count
    // to three and lets the next in.
    while (m_runningPrefetches < MaximumPrefetches && !m_waitingPrefetches.empty()) {
        auto [imdbID, eachList] = std::move(m_waitingPrefetches.front());
        m_waitingPrefetches.pop_front();
        ++m_runningPrefetches;
        const QUrl url = requestURLWithImdbID(imdbID);
        auto self = shared_from_this();
        auto finished = [self, imdbID, eachList](const std::optional<QVariantMap>& list) {
            {
                std::lock_guard lock(self->m_mutex);
                --self->m_runningPrefetches;
                // Slot and identifier are released before eachList runs, so eachList may prefetch
                // the same identifier again.
                self->m_prefetching.remove(imdbID);
            }
            if (eachList)
                eachList(list);
            self->startPrefetches();
        };
        readCache(url, false, [self, url, finished](const std::optional<QVariantMap>& cached) {
            if (cached) {
                // Not called directly: should the cache answer at once, the loop still holds
                // m_mutex, which `finished` locks.
                deliverOnMain(finished, cached);
                return;
            }
            // The returned wait is dropped, as a prefetch is not cancelled; the table keeps it
            // until the answer.
            self->fetch(url, finished);
        });
    }
}
