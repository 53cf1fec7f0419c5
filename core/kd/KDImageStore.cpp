/*
 * Takes image requests, answers them from memory where it can, and hands the rest on to the shared
 * fetch. The overloads all end in one requestImageWithURL(), which tries the memory cache, then
 * for a resized image has lookUpVariant() search the caches on a worker, and otherwise calls
 * addSubRequest(). Results return to the main thread and leave through deliverImage() or
 * deliverFailure(). Blocks queued for a request own the store and the request, whereas the
 * repeating garbage collection holds the store weakly. The settings have a mutex of their own, as
 * workers may read them while they change.
 */
#include "core/kd/KDImageStore.h"

#include "core/kd/KDImageStoreInternalRequest.h"
#include "core/kd/KDURLCache.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {
// Lets drainSharedStore() see whether the shared store exists without making it. It is set after
// create() has returned, so a thread that reads a pointer here finds a complete store.
std::atomic<KDImageStore*> madeSharedStore{nullptr};
} // namespace

const std::shared_ptr<KDImageStore>& KDImageStore::sharedStore() {
    static platform::DispatchOnceToken token;
    static std::shared_ptr<KDImageStore> store;
    platform::dispatchOnce(token, [] {
        Options options;
        options.diskCache = KDURLCache::sharedCache();
        store = create(std::move(options));
        madeSharedStore = store.get();
    });
    return store;
}

bool KDImageStore::drainSharedStore(std::chrono::milliseconds bound) {
    KDImageStore* store = madeSharedStore.load();
    return !store || store->drain(bound);
}

std::shared_ptr<KDImageStore> KDImageStore::create(Options options) {
    const auto interval = options.garbageCollectionInterval;
    // The constructor is private, which rules out std::make_shared. The collection is scheduled
    // here and not in the constructor, because no weak pointer to the store exists until a
    // shared_ptr owns it.
    std::shared_ptr<KDImageStore> store(new KDImageStore(std::move(options)));
    scheduleGarbageCollection(store, interval);
    return store;
}

KDImageStore::KDImageStore(Options options)
    : m_diskCache(std::move(options.diskCache))
    , m_clock(options.clock ? std::move(options.clock)
                            : Clock([] { return QDateTime::currentSecsSinceEpoch(); })) {}

KDImageStore::~KDImageStore() = default;

void KDImageStore::scheduleGarbageCollection(const std::weak_ptr<KDImageStore>& store,
                                             std::chrono::milliseconds interval) {
    // The pending run holds the store weakly: once the store is gone the chain ends.
    platform::DispatchQueue::global(platform::DispatchPriority::Background)
        ->after(interval, [store, interval] {
            // `strong` may become the last owner during a run, so the store's destructor can
            // execute on the background queue.
            if (const auto strong = store.lock()) {
                strong->garbageCollect();
                // The next run is queued only after this one has collected, so the runs of one
                // store never overlap and the interval counts from the end of a run.
                scheduleGarbageCollection(store, interval);
            }
        });
}

qint64 KDImageStore::now() const {
    return m_clock();
}

// MARK: Settings

QString KDImageStore::userAgent() const {
    const std::lock_guard lock(m_settingsMutex);
    return m_userAgent;
}

void KDImageStore::setUserAgent(const QString& userAgent) {
    const std::lock_guard lock(m_settingsMutex);
    m_userAgent = userAgent;
}

bool KDImageStore::requiresOKResponse() const {
    const std::lock_guard lock(m_settingsMutex);
    return m_requireOKResponse;
}

void KDImageStore::setRequireOKResponse(bool requireOKResponse) {
    const std::lock_guard lock(m_settingsMutex);
    m_requireOKResponse = requireOKResponse;
}

std::shared_ptr<KDImageResizer> KDImageStore::resizer() const {
    const std::lock_guard lock(m_settingsMutex);
    // The caller gets its own reference, so a resizer at work on one thread survives a
    // setResizer() on another.
    return m_resizer;
}

void KDImageStore::setResizer(std::shared_ptr<KDImageResizer> resizer) {
    const std::lock_guard lock(m_settingsMutex);
    // The replaced resizer may be destroyed here, under the lock, so its destructor must not call
    // the settings methods of this store: the mutex is not recursive.
    m_resizer = std::move(resizer);
}

// MARK: Requests

std::shared_ptr<KDImageStoreRequest>
KDImageStore::requestImageWithURL(const QUrl& url, std::weak_ptr<KDImageStoreDelegate> delegate) {
    // A default QSizeF is -1 by -1, which counts as no size, so the image is looked up under the
    // plain URL.
    return requestImageWithURL(url, QSizeF(), KDImageResizingTypeFill, std::move(delegate), {});
}

std::shared_ptr<KDImageStoreRequest>
KDImageStore::requestImageWithURL(const QUrl& url, const QSizeF& size,
                                  std::weak_ptr<KDImageStoreDelegate> delegate) {
    return requestImageWithURL(url, size, KDImageResizingTypeFill, std::move(delegate), {});
}

std::shared_ptr<KDImageStoreRequest>
KDImageStore::requestImageWithURL(const QUrl& url, const QSizeF& size, int resizingType,
                                  std::weak_ptr<KDImageStoreDelegate> delegate) {
    return requestImageWithURL(url, size, resizingType, std::move(delegate), {});
}

std::shared_ptr<KDImageStoreRequest> KDImageStore::requestImageWithURL(const QUrl& url,
                                                                       CompletionHandler completionHandler) {
    return requestImageWithURL(url, QSizeF(), KDImageResizingTypeFill, {}, std::move(completionHandler));
}

std::shared_ptr<KDImageStoreRequest> KDImageStore::requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                                       CompletionHandler completionHandler) {
    return requestImageWithURL(url, size, KDImageResizingTypeFill, {}, std::move(completionHandler));
}

std::shared_ptr<KDImageStoreRequest> KDImageStore::requestImageWithURL(const QUrl& url, const QSizeF& size,
                                                                       int resizingType,
                                                                       CompletionHandler completionHandler) {
    return requestImageWithURL(url, size, resizingType, {}, std::move(completionHandler));
}

std::shared_ptr<KDImageStoreRequest>
KDImageStore::requestImageWithURL(const QUrl& url, const QSizeF& size, int resizingType,
                                  std::weak_ptr<KDImageStoreDelegate> delegate,
                                  CompletionHandler completionHandler) {
    // Checked in debug builds only. The tables of running and waiting fetches have no lock and
    // rely on this rule.
    Q_ASSERT(platform::DispatchQueue::main()->isCurrent());
    if (url.isEmpty() || !url.isValid()) {
        // Both parties hear of this failure, as no request exists to choose between them.
        const auto error =
            platform::Error::withDescription(KDImageStoreErrorDomain, KDImageStoreErrorNilURL, u"nil URL"_s);
        if (const auto target = delegate.lock())
            target->imageStoreFailedWithURL(*this, QUrl(), error);
        if (completionHandler)
            completionHandler(QImage(), QUrl(), error);
        return nullptr;
    }

    auto request = std::make_shared<KDImageStoreRequest>(size, resizingType, std::move(delegate),
                                                         std::move(completionHandler));
    const QString key = memoryCacheKey(url, size, resizingType);
    // The copy in `cached` also keeps a concurrent collection from dropping the image before it is
    // stamped, so the two calls need no common lock.
    if (const QImage cached = m_memoryCache.image(key); !cached.isNull()) {
        m_memoryCache.stamp(key, now());
        // The handler or delegate runs inside this call, before the caller has a return value to
        // look at.
        deliverImage(request, cached, url);
        return nullptr;
    }

    if (request->requiresResizing()) {
        // Looking up a variant can block on the disk cache and decode an image, so it must not run
        // on the main thread.
        platform::dispatchAsyncGlobal(
            [self = shared_from_this(), request, url] { self->lookUpVariant(request, url); });
    } else {
        addSubRequest(request, url);
    }
    return request;
}

void KDImageStore::lookUpVariant(const RequestPtr& request, const QUrl& url) {
    // A variant found on disk also enters the memory cache here, even if the request has been
    // cancelled meanwhile.
    const QImage variant = cachedImageWithURL(url, request->size(), request->resizingType());
    platform::dispatchAsyncMain([self = shared_from_this(), request, url, variant] {
        // Tested after the look-up and on the main thread, so a request cancelled while it ran
        // neither delivers nor joins a fetch.
        if (request->isCancelled())
            return;
        if (!variant.isNull())
            self->deliverImage(request, variant, url);
        else
            self->addSubRequest(request, url);
    });
}

// MARK: Delivery

void KDImageStore::deliverImage(const RequestPtr& request, const QImage& image, const QUrl& url) {
    // A completion handler takes precedence: a request with both never reaches its delegate.
    // Locking the delegate keeps it alive during the call, and if it is already gone the result is
    // dropped silently.
    if (request->completionHandler())
        request->completionHandler()(image, url, std::nullopt);
    else if (const auto delegate = request->delegate().lock())
        delegate->imageStoreDidReceiveImage(*this, image, url);
}

void KDImageStore::deliverFailure(const RequestPtr& request, const QUrl& url,
                                  const std::optional<platform::Error>& error) {
    // Chooses the receiver as deliverImage() does; a handler recognises the failure by the null
    // image, since `error` may be empty.
    if (request->completionHandler())
        request->completionHandler()(QImage(), url, error);
    else if (const auto delegate = request->delegate().lock())
        delegate->imageStoreFailedWithURL(*this, url, error);
}

void KDImageStore::deliverUnlessCancelled(const RequestPtr& request, const QImage& image, const QUrl& url) {
    // The result is queued even when the caller is already on the main thread, so cancelling
    // before the block runs still suppresses it.
    platform::dispatchAsyncMain([self = shared_from_this(), request, image, url] {
        if (request->isCancelled())
            return;
        // A null image stands for a failure without an error of its own.
        if (image.isNull())
            self->deliverFailure(request, url, std::nullopt);
        else
            self->deliverImage(request, image, url);
    });
}
