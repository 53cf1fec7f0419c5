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
    return QUrl::fromEncoded(("kv://key/"_L1 + URLQV::qvStringByURLEncodingString(key)).toLatin1());
}

void KDKVCache::storeData(const QByteArray& data, const QString& key, double expiresIn) {
    const QUrl url = cacheURLWithKey(key);
    QVariantMap headerFields;
    if (expiresIn > 0) {
        const double expiry = m_clock() + expiresIn;
        headerFields.insert(KDURLCacheExpirationHeader,
                            QString::number(expiry, 'f', QLocale::FloatingPointShortest));
    }
    m_cache->storeResponse(KDURLResponse::okResponse(url, headerFields), data, QNetworkRequest(url));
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
