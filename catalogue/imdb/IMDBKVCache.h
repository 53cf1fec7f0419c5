#pragma once
// The catalogue lookup's response cache kept in the key-value cache. The
// application delegate owns one and hands it to IMDBURLSession::setCache() at
// start-up. Thread-safe: reads block the calling thread until the key-value
// cache has answered on its own queue, so they must not be made on that queue
// (such a read answers nothing instead of waiting for ever).

#include "catalogue/imdb/IMDBCache.h"
#include "core/QVKVCache.h"

class IMDBKVCache : public IMDBCache {
public:
    // Over the process's shared key-value cache.
    IMDBKVCache();
    // Over `cache`, which must outlive this object.
    explicit IMDBKVCache(QVKVCache& cache);

    void cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) override;
    [[nodiscard]] std::optional<QByteArray> cachedIMDBDataWithKey(const QString& key,
                                                                  bool allowStale) override;
    // In one turn of the key-value cache's queue.
    [[nodiscard]] QList<std::optional<QByteArray>> cachedIMDBDataWithKeys(const QStringList& keys,
                                                                          bool allowStale) override;

private:
    QVKVCache& m_cache;
};
