#pragma once
// Images by URL for the whole application (posters, thumbnails, user pictures, icons), at their
// natural size or resized. Decoded images stay in a memory cache and their bytes in the URL
// cache, which serves as the disk cache; resized variants are cached under keys of their own.
// Every caller that wants one URL shares one network fetch, and at most MaxConcurrentFetches
// fetches run at once; the others wait their turn in the order they came.
//
// Thread rules: requests are made, and results delivered, on the main thread. Decoding,
// resizing, encoding and disk lookups run on default-priority global queues, garbage collection
// on the background queue. The cache operations and the image operations may be called from any
// thread (a disk lookup blocks on the URL cache's queue, so never call them from that queue).
// The setters are thread-safe. Held by std::shared_ptr; work in progress keeps the store alive.

#include "core/kd/KDImageMemoryCache.h"
#include "core/kd/KDImageResizer.h"
#include "core/kd/KDImageStoreDelegate.h"
#include "core/kd/KDImageStoreRequest.h"
#include "core/kd/KDURLResponse.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QLatin1StringView>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class KDImageStoreInternalRequest;
class KDURLCache;

inline constexpr QLatin1StringView KDImageStoreErrorDomain{"KDImageStoreErrorDomain"};
// Code of the failure of a request made without a URL ("nil URL").
inline constexpr int KDImageStoreErrorNilURL = 0;

// Posted on the default centre, on the main thread, just before a network fetch starts and once
// its reply has been handled. The sender is the outgoing request, a `const KDHTTPRequest*` that
// is valid during the delivery.
inline constexpr QLatin1StringView KDImageStoreWillStartRequestNotification{
    "KDImageStoreWillStartRequestNotification"};
inline constexpr QLatin1StringView KDImageStoreWillFinishRequestNotification{
    "KDImageStoreWillFinishRequestNotification"};

// Resizing types. Fill scales by the larger ratio, centres and crops the overflow; fit scales
// by the smaller ratio and centres, leaving transparent margins. Any other type draws the image
// unscaled at the canvas origin.
inline constexpr int KDImageResizingTypeFill = 0;
inline constexpr int KDImageResizingTypeFit = 1;

class KDImageStore : public std::enable_shared_from_this<KDImageStore> {
public:
    using CompletionHandler = KDImageStoreRequest::CompletionHandler;
    // Whole seconds since 1970.
    using Clock = std::function<qint64()>;

    static constexpr int MaxConcurrentFetches = 10;
    // Quality of the JPEG encoding of resized variants of sources that are not PNG.
    static constexpr double VariantJPEGQuality = 0.75;

    struct Options {
        // The disk cache; none keeps images in memory only.
        std::shared_ptr<KDURLCache> diskCache;
        std::chrono::milliseconds garbageCollectionInterval = std::chrono::seconds(30);
        // The time of last uses; empty: the system clock.
        Clock clock;
    };

    // The application's store over KDURLCache::sharedCache(), made on first use.
    static const std::shared_ptr<KDImageStore>& sharedStore();
    // A store whose garbage collection runs every `options.garbageCollectionInterval` on the
    // background queue, for as long as the store lives.
    [[nodiscard]] static std::shared_ptr<KDImageStore> create(Options options);

    KDImageStore(const KDImageStore&) = delete;
    KDImageStore& operator=(const KDImageStore&) = delete;
    ~KDImageStore();

    // Requests (main thread). A side of `size` that is 0 or below is not given; with one side
    // given, the other follows the image's aspect ratio. The result goes to the completion
    // handler, or without one to the delegate. The returned request can be cancelled; it is
    // empty when the answer was delivered before the call returned (an image in the memory
    // cache, or no URL).
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url,
                                                             std::weak_ptr<KDImageStoreDelegate> delegate);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                             std::weak_ptr<KDImageStoreDelegate> delegate);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                             int resizingType,
                                                             std::weak_ptr<KDImageStoreDelegate> delegate);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url,
                                                             CompletionHandler completionHandler);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                             CompletionHandler completionHandler);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                             int resizingType,
                                                             CompletionHandler completionHandler);
    std::shared_ptr<KDImageStoreRequest> requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                             int resizingType,
                                                             std::weak_ptr<KDImageStoreDelegate> delegate,
                                                             CompletionHandler completionHandler);

    // Cache operations (any thread). An image from memory, else decoded from the disk cache
    // (and then kept in memory with a use stamped), else a null image. `data` receives the disk
    // bytes when the image came from disk.
    [[nodiscard]] QImage cachedImageWithURL(const QUrl& url);
    [[nodiscard]] QImage cachedImageWithURL(const QUrl& url, const QSizeF& size, int resizingType,
                                            QByteArray* data = nullptr);
    // Puts an image and its bytes into both caches. A missing image is decoded from the bytes,
    // missing bytes are encoded as PNG. Without a response, one with status 200 and the bytes'
    // image type as "Content-Type" is made; bytes of no known image type then stay out of the
    // disk cache.
    void cacheImage(const QImage& image, const QByteArray& data, const std::optional<KDURLResponse>& response,
                    const QUrl& url, const QSizeF& size = {}, int resizingType = KDImageResizingTypeFill);
    // Calls of cacheImage running now, on any thread.
    [[nodiscard]] int writesInProgress() const;
    // Waits until no cacheImage call and no request's look-up in the caches is running, or
    // `bound` has passed; true when none is. The shut-down waits so, as it does for the
    // database's queue: an image still encoding or decoding on a worker must not outlive the
    // application it paints with.
    bool drain(std::chrono::milliseconds bound);
    // drain() of the shared store, if it was made (true when it was not).
    static bool drainSharedStore(std::chrono::milliseconds bound);
    // Empties the memory cache.
    void didReceiveMemoryWarning();
    // Drops the memory-cached images that nobody else holds and that were not used within the
    // last minute. Runs by itself on the background queue.
    void garbageCollect();
    [[nodiscard]] const KDImageMemoryCache& memoryCache() const { return m_memoryCache; }

    // The memory-cache key, and the URL of the disk-cache entry, of a URL at a size and type;
    // at no size, the URL itself.
    [[nodiscard]] static QString memoryCacheKey(const QUrl& url, const QSizeF& size, int resizingType);
    [[nodiscard]] static QUrl diskCacheURL(const QUrl& url, const QSizeF& size, int resizingType);

    // Sent as "User-Agent" on network fetches; empty: none.
    [[nodiscard]] QString userAgent() const;
    void setUserAgent(const QString& userAgent);
    // Whether a reply must have an HTTP status from 200 to 299 to count.
    [[nodiscard]] bool requiresOKResponse() const;
    void setRequireOKResponse(bool requireOKResponse);
    // Tried before the store's own resizing; none by default.
    [[nodiscard]] std::shared_ptr<KDImageResizer> resizer() const;
    void setResizer(std::shared_ptr<KDImageResizer> resizer);

    // Image operations (any thread).
    // The first image of complete, decodable bytes, or a null image.
    [[nodiscard]] static QImage imageWithData(const QByteArray& data);
    [[nodiscard]] static QByteArray encodePNGImage(const QImage& image);
    [[nodiscard]] static QByteArray encodeJPEGImage(const QImage& image, double quality);
    // The MIME type of the bytes' image format ("image/png"), or an empty string.
    [[nodiscard]] static QString imageFormatWithData(const QByteArray& data);
    // The image at `size` pixels by resizer(), or when it yields nothing by
    // newImageByResizingImage(). A null image when neither can make one.
    [[nodiscard]] QImage resizeImage(const QImage& image, const QSizeF& size, int resizingType) const;
    // The store's own resizing into a transparent premultiplied-ARGB canvas.
    [[nodiscard]] static QImage newImageByResizingImage(const QImage& image, const QSizeF& size,
                                                        int resizingType);

private:
    using InternalRequestPtr = std::shared_ptr<KDImageStoreInternalRequest>;
    using RequestPtr = std::shared_ptr<KDImageStoreRequest>;

    explicit KDImageStore(Options options);
    static void scheduleGarbageCollection(const std::weak_ptr<KDImageStore>& store,
                                          std::chrono::milliseconds interval);
    [[nodiscard]] qint64 now() const;

    // Delivery (main thread).
    void deliverImage(const RequestPtr& request, const QImage& image, const QUrl& url);
    void deliverFailure(const RequestPtr& request, const QUrl& url,
                        const std::optional<platform::Error>& error);
    void deliverUnlessCancelled(const RequestPtr& request, const QImage& image, const QUrl& url);

    // The shared fetch (main thread unless noted).
    void lookUpVariant(const RequestPtr& request, const QUrl& url); // any thread
    void addSubRequest(const RequestPtr& request, const QUrl& url);
    void performRequest(const InternalRequestPtr& internal); // global queue
    void startFetching(const InternalRequestPtr& internal);
    void fetch(const InternalRequestPtr& internal);
    void fetchFinished(const InternalRequestPtr& internal);
    void handleResponse(const InternalRequestPtr& internal, const QByteArray& data,
                        const std::optional<KDURLResponse>& response,
                        const std::optional<platform::Error>& error);
    void decodeFetchedData(const InternalRequestPtr& internal, const QByteArray& data,
                           const KDURLResponse& response); // global queue
    [[nodiscard]] bool passesStatusCheck(const KDURLResponse& response) const;
    void notifyDelegate(const InternalRequestPtr& internal);
    void notifyFailureToDelegate(const InternalRequestPtr& internal);
    void finishRequest(const InternalRequestPtr& internal);
    void resizeImageForRequest(const QImage& image, const RequestPtr& request, const QByteArray& data,
                               const QUrl& url); // global queue
    [[nodiscard]] QString sourceMimeType(const QUrl& url, const QByteArray& data);

    const std::shared_ptr<KDURLCache> m_diskCache;
    const Clock m_clock;
    KDImageMemoryCache m_memoryCache;

    mutable std::mutex m_writesMutex;
    std::condition_variable m_writesEnded;
    int m_writes = 0;  // cacheImage calls running
    int m_lookups = 0; // requests' look-ups in the caches running on workers
    // Counts one piece of work in `counter` while it lives; drain() waits for them.
    class Counting {
    public:
        Counting(KDImageStore& store, int& counter) : m_store(store), m_counter(counter) {
            std::lock_guard lock(m_store.m_writesMutex);
            ++m_counter;
        }
        ~Counting() {
            std::lock_guard lock(m_store.m_writesMutex);
            if (--m_counter == 0 && m_store.m_writes == 0 && m_store.m_lookups == 0)
                m_store.m_writesEnded.notify_all();
        }
        Counting(const Counting&) = delete;
        Counting& operator=(const Counting&) = delete;

    private:
        KDImageStore& m_store;
        int& m_counter;
    };

    mutable std::mutex m_mimeTypesMutex;
    QHash<QString, QString> m_mimeTypes; // source URL → MIME type of its downloaded bytes

    mutable std::mutex m_settingsMutex;
    QString m_userAgent;
    bool m_requireOKResponse = false;
    std::shared_ptr<KDImageResizer> m_resizer;

    // Main thread only.
    QHash<QUrl, InternalRequestPtr> m_requestsByURL;
    std::set<InternalRequestPtr> m_networkRequests;
    std::deque<InternalRequestPtr> m_waitingFetches;
};
