#include "browse/QVImageList.h"

#include "browse/QVImageGeneratorRules.h"
#include "core/QVKVCache.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace Qt::StringLiterals;

namespace {

void deliverOnMain(const QVImageList::Completion& completion, std::optional<QVariantMap> list) {
    platform::DispatchQueue::main()->async([completion, list = std::move(list)] { completion(list); });
}

bool isSuccess(const std::optional<KDURLResponse>& response, const std::optional<platform::Error>& error) {
    const std::optional<int> status = response ? response->statusCode() : std::nullopt;
    return !error && status && *status >= 200 && *status <= 299;
}

} // namespace

std::shared_ptr<QVImageList> QVImageList::create(QUrl apiBaseURL, QVKVCache& cache) {
    return std::shared_ptr<QVImageList>(new QVImageList(std::move(apiBaseURL), cache));
}

QVImageList::QVImageList(QUrl apiBaseURL, QVKVCache& cache)
    : m_apiBaseURL(std::move(apiBaseURL)), m_cache(cache) {}

QUrl QVImageList::requestURLWithImdbID(const QString& imdbID) const {
    return QUrl(m_apiBaseURL.toString(QUrl::FullyEncoded) + u"/images?i="_s + imdbID);
}

void QVImageList::readCache(const QUrl& url, bool allowExpired, Completion completion) {
    m_cache.cachedDataForKey(url.toString(QUrl::FullyEncoded), allowExpired,
                             [completion](std::optional<QByteArray> data, qint64, qint64) {
                                 completion(data ? QVImageGeneratorRules::imageListFromData(*data) : std::nullopt);
                             });
}

std::shared_ptr<KDURLRequest> QVImageList::fetch(const QUrl& url, Completion completion) {
    auto self = shared_from_this();
    return KDURLRequest::requestWithURL(
        url, [self, url, completion](const QByteArray& data, const std::optional<KDURLResponse>& response,
                                     const std::optional<platform::Error>& error) {
            auto list = isSuccess(response, error) ? QVImageGeneratorRules::imageListFromData(data) : std::nullopt;
            if (list) {
                self->m_cache.cacheData(data, url.toString(QUrl::FullyEncoded), CacheLifetime);
                completion(list);
                return;
            }
            // A failed or refused reply never replaces a good list: the stale one serves.
            self->readCache(url, true, [completion](const std::optional<QVariantMap>& stale) {
                deliverOnMain(completion, stale);
            });
        });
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
            auto request = self->fetch(url, completion);
            if (started)
                started(request);
        });
    });
}

void QVImageList::prefetch(const QStringList& imdbIDs, Completion eachList) {
    {
        std::lock_guard lock(m_mutex);
        for (const QString& imdbID : imdbIDs) {
            if (imdbID.isEmpty() || m_prefetching.contains(imdbID))
                continue;
            m_prefetching.insert(imdbID, true);
            m_waitingPrefetches.emplace_back(imdbID, eachList);
        }
    }
    startPrefetches();
}

void QVImageList::startPrefetches() {
    std::lock_guard lock(m_mutex);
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
                self->m_prefetching.remove(imdbID);
            }
            if (eachList)
                eachList(list);
            self->startPrefetches();
        };
        readCache(url, false, [self, url, finished](const std::optional<QVariantMap>& cached) {
            if (cached) {
                deliverOnMain(finished, cached);
                return;
            }
            self->fetch(url, finished);
        });
    }
}
