#include "core/kd/KDKVCache.h"

#include "core/URLQV.h"

#include <QDateTime>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

double systemNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

std::shared_ptr<KDKVCache> KDKVCache::sharedCache() {
    static const auto* cache =
        new std::shared_ptr<KDKVCache>(std::make_shared<KDKVCache>(KDURLCache::sharedCache()));
    return *cache;
}

KDKVCache::KDKVCache(std::shared_ptr<KDURLCache> cache, Clock clock)
    : m_cache(std::move(cache))
    , m_clock(clock ? std::move(clock) : Clock(systemNow)) {}

QUrl KDKVCache::cacheURLWithKey(const QString& key) {
    // A caller usually asks for one key twice in a row (a read that misses, then the store),
    // and parsing the URL costs more than comparing the key.
    thread_local QString lastKey;
    thread_local QUrl lastURL;
    if (!lastURL.isEmpty() && key == lastKey)
        return lastURL;
    QUrl url = QUrl::fromEncoded(("kv://key/"_L1 + URLQV::qvStringByURLEncodingString(key)).toLatin1());
    lastKey = key;
    lastURL = url;
    return url;
}

void KDKVCache::storeData(const QByteArray& data, const QString& key, double expiresIn,
                          const KDURLCache::Completion& whenVisible) {
    const QUrl url = cacheURLWithKey(key);
    QVariantMap headerFields;
    if (expiresIn > 0) {
        const double expiry = m_clock() + expiresIn;
        headerFields.insert(KDURLCacheExpirationHeader,
                            QString::number(expiry, 'f', QLocale::FloatingPointShortest));
    }
    const KDURLResponse response = KDURLResponse::okResponse(url, headerFields);
    if (!whenVisible || !m_cache->isOpen()) {
        {
            // A value still waiting to be queued is older than this one: it is not written.
            std::lock_guard lock(m_pendingMutex);
            m_pending.remove(key);
            m_cache->storeResponse(response, data, QNetworkRequest(url));
        }
        if (whenVisible)
            whenVisible(); // a closed cache stores nothing, so there is nothing to show
        return;
    }
    quint64 store = 0;
    {
        std::lock_guard lock(m_pendingMutex);
        store = ++m_stores;
        m_pending.insert(key, {data, response, store});
    }
    whenVisible();
    // Queued only while still the key's latest value: a removal or another store made in
    // the meantime (by the caller just answered, say) comes after it and must win.
    std::lock_guard lock(m_pendingMutex);
    if (const auto it = m_pending.constFind(key); it != m_pending.cend() && it->store == store) {
        m_pending.erase(it);
        m_cache->storeResponseLater(response, data, QNetworkRequest(url));
    }
}

std::optional<KDCachedURLResponse> KDKVCache::pendingEntry(const QString& key) {
    std::lock_guard lock(m_pendingMutex);
    const auto it = m_pending.constFind(key);
    if (it == m_pending.cend())
        return std::nullopt;
    return KDCachedURLResponse{it->response, it->data};
}

std::optional<QByteArray> KDKVCache::dataForKey(const QString& key) {
    auto cached = pendingEntry(key);
    if (!cached)
        cached = m_cache->cachedResponseForURL(cacheURLWithKey(key));
    if (!cached)
        return std::nullopt;
    if (hasExpired(cached->response)) {
        removeDataForKey(key);
        return std::nullopt;
    }
    return std::move(cached->data);
}

void KDKVCache::removeDataForKey(const QString& key) {
    // Under the lock: a value waiting to be queued is then either queued before this
    // removal or never.
    std::lock_guard lock(m_pendingMutex);
    m_pending.remove(key);
    m_cache->deleteCachedResponseForRequest(QNetworkRequest(cacheURLWithKey(key)));
}

// A field that is missing or not text never expires; text that is not a number
// reads as 0, as a number read from text does, and so has expired.
bool KDKVCache::hasExpired(const KDURLResponse& response) const {
    if (!response.isHTTPResponse())
        return false;
    const QVariant field = response.valueForHTTPHeaderField(KDURLCacheExpirationHeader);
    if (field.typeId() != QMetaType::QString)
        return false;
    return m_clock() > field.toString().toDouble();
}
