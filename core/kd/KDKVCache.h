#pragma once
// Small data values under text keys, with an optional lifetime, kept in the URL
// cache: each value is the body of a made-up HTTP response for the URL
// "kv://key/<escaped key>". An expired value is removed on its first read.
//
// Thread rules: every member may be called from any thread but the URL cache's
// own queue (reads block until that queue answers). Stores and removals return at
// once and apply in order on the URL cache's queue.

#include "core/kd/KDURLCache.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The response header that carries an entry's expiry, in seconds since 1970.
inline constexpr QLatin1StringView KDURLCacheExpirationHeader{"X-KDURLCache-Expiration"};

class KDKVCache {
public:
    // The current time in seconds since 1970, with fractions.
    using Clock = std::function<double()>;

    // The process's store over KDURLCache::sharedCache(), made on first use.
    static std::shared_ptr<KDKVCache> sharedCache();

    explicit KDKVCache(std::shared_ptr<KDURLCache> cache, Clock clock = {});

    [[nodiscard]] const std::shared_ptr<KDURLCache>& cache() const { return m_cache; }

    // "kv://key/" and the key escaped as a form value, so every key is one URL.
    [[nodiscard]] static QUrl cacheURLWithKey(const QString& key);

    // Keeps `data` under `key`; a lifetime above 0 seconds makes it expire then.
    // `whenVisible` (optional) runs on the caller's thread once dataForKey finds the new
    // value, before it is written: the URL cache holds it in memory and its write waits a
    // little (KDURLCache::storeResponseLater) to be batched with the stores that follow, so
    // that neither the answer nor the caller waits for the URL cache's queue.
    void storeData(const QByteArray& data, const QString& key, double expiresIn,
                   const KDURLCache::Completion& whenVisible = {});
    // The value, or nothing when absent or expired (an expired entry is removed).
    [[nodiscard]] std::optional<QByteArray> dataForKey(const QString& key);
    void removeDataForKey(const QString& key);

private:
    [[nodiscard]] bool hasExpired(const KDURLResponse& response) const;

    const std::shared_ptr<KDURLCache> m_cache;
    const Clock m_clock;
};
