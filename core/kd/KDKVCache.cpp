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
        m_cache->storeResponse(response, data, QNetworkRequest(url));
        if (whenVisible)
            whenVisible(); // a closed cache stores nothing, so there is nothing to show
        return;
    }
    // Held in the URL cache's memory at once and written later with the stores that follow:
    // the caller answers before the write, and nothing it does then is undone by it.
    m_cache->storeResponseLater(response, data, url);
    whenVisible();
}

std::optional<QByteArray> KDKVCache::dataForKey(const QString& key) {
    auto cached = m_cache->cachedResponseForURL(cacheURLWithKey(key));
    if (!cached)
        return std::nullopt;
    if (hasExpired(cached->response)) {
        removeDataForKey(key);
        return std::nullopt;
    }
    return std::move(cached->data);
}

void KDKVCache::removeDataForKey(const QString& key) {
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
