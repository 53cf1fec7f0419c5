// The image store's two caches: decoded images in memory, bytes in the URL cache.

#include "core/kd/KDImageStore.h"

#include "core/kd/KDURLCache.h"

using namespace Qt::StringLiterals;

namespace {

bool hasSize(const QSizeF& size) {
    // One positive side is enough: 320 x 0 is a size, while 0 x 0 and the default -1 x -1 are not.
    return size.width() > 0 || size.height() > 0;
}

} // namespace

QString KDImageStore::memoryCacheKey(const QUrl& url, const QSizeF& size, int resizingType) {
    const QString absolute = url.toString(QUrl::FullyEncoded);
    if (!hasSize(size))
        return absolute;
    // Size 100 x 50 with type 0 gives "100.000000x50.000000:0-" before the URL. Sizes that agree
    // to six decimals share a key.
    return QString::asprintf("%fx%f:%d-", size.width(), size.height(), resizingType) + absolute;
}

QUrl KDImageStore::diskCacheURL(const QUrl& url, const QSizeF& size, int resizingType) {
    if (!hasSize(size))
        return url;
    const QString absolute = url.toString(QUrl::FullyEncoded);
    // The same size gives "_isw100.000000_ish50.000000_ishrt0" at the very end, after any query or
    // fragment. Changing this format orphans the variants already on disk.
    return QUrl(absolute +
                QString::asprintf("_isw%f_ish%f_ishrt%d", size.width(), size.height(), resizingType));
}

QImage KDImageStore::cachedImageWithURL(const QUrl& url) {
    return cachedImageWithURL(url, QSizeF(), KDImageResizingTypeFill);
}

QImage KDImageStore::cachedImageWithURL(const QUrl& url, const QSizeF& size, int resizingType,
                                        QByteArray* data) {
    const QString key = memoryCacheKey(url, size, resizingType);
    // A memory hit leaves `data` untouched and stamps no use.
    if (QImage image = m_memoryCache.image(key); !image.isNull())
        return image;
    if (!m_diskCache)
        return {};
    const std::optional<QByteArray> bytes =
        m_diskCache->cachedDataForURL(diskCacheURL(url, size, resizingType));
    if (!bytes)
        return {};
    // Filled before decoding, so a caller can receive bytes together with a null image.
    if (data)
        *data = *bytes;
    // Bytes that do not decode are a miss, and the image is fetched again.
    const QImage image = imageWithData(*bytes);
    if (!image.isNull())
        m_memoryCache.insertAndStamp(key, image, now());
    return image;
}

int KDImageStore::writesInProgress() const {
    std::lock_guard lock(m_writesMutex);
    return m_writes;
}

bool KDImageStore::drain(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_writesMutex);
    // The result is the condition's final value, so a zero `bound` merely polls. Work may start
    // again once the lock is released.
    return m_writesEnded.wait_for(lock, bound, [this] { return m_writes == 0 && m_lookups == 0; });
}

void KDImageStore::cacheImage(const QImage& image, const QByteArray& data,
                              const std::optional<KDURLResponse>& response, const QUrl& url,
                              const QSizeF& size, int resizingType) {
    // Lives until the method ends, so every early return is counted out too.
    const Counting writing(*this, m_writes);
    const QImage decoded = image.isNull() ? imageWithData(data) : image;
    if (decoded.isNull())
        return;
    const QByteArray bytes = data.isEmpty() ? encodePNGImage(decoded) : data;
    if (bytes.isEmpty())
        return;
    // No use is stamped: without a recent stamp or another holder, the next collection may drop
    // the image.
    m_memoryCache.insert(memoryCacheKey(url, size, resizingType), decoded);
    if (!m_diskCache)
        return;

    const QUrl diskURL = diskCacheURL(url, size, resizingType);
    std::optional<KDURLResponse> stored = response;
    if (!stored) {
        const QString type = imageFormatWithData(bytes);
        if (type.isEmpty())
            return;
        stored = KDURLResponse::okResponse(diskURL, {{u"Content-Type"_s, type}});
    }
    // The request carries the URL that cachedImageWithURL() will ask for, whichever response is
    // stored.
    m_diskCache->storeResponse(*stored, bytes, QNetworkRequest(diskURL));
}

void KDImageStore::didReceiveMemoryWarning() {
    // Images held elsewhere keep their pixels, and entries in the disk cache can be decoded again.
    m_memoryCache.removeAllImages();
}

void KDImageStore::garbageCollect() {
    m_memoryCache.collectGarbage(now());
}
