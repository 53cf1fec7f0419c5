// The shared fetch of one URL: cache lookup, network fetch with a bounded number in flight,
// decoding, and delivery to every request waiting on it.

#include "core/kd/KDImageStore.h"

#include "core/kd/KDImageStoreInternalRequest.h"
#include "core/kd/KDURLRequest.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int FetchTimeoutMilliseconds = 60'000;

// A missing side follows the image's aspect ratio, rounded as the variant's key expects.
QSizeF completedSize(const QSizeF& requested, const QSize& image) {
    QSizeF size = requested;
    if (size.width() <= 0)
        size.setWidth(
            std::roundf(static_cast<float>(double(image.width()) * size.height() / image.height())));
    if (size.height() <= 0)
        size.setHeight(
            std::roundf(static_cast<float>(double(image.height()) * size.width() / image.width())));
    return size;
}

void postFetchNotification(QLatin1StringView name, const KDHTTPRequest& request) {
    platform::NotificationCenter::defaultCenter().post(name, &request);
}

} // namespace

void KDImageStore::addSubRequest(const RequestPtr& request, const QUrl& url) {
    if (const auto existing = m_requestsByURL.value(url)) {
        existing->addRequest(request);
        return;
    }
    auto internal = std::make_shared<KDImageStoreInternalRequest>(url);
    m_requestsByURL.insert(url, internal);
    internal->addRequest(request);
    platform::dispatchAsyncGlobal([self = shared_from_this(), internal] { self->performRequest(internal); });
}

void KDImageStore::performRequest(const InternalRequestPtr& internal) {
    const Counting lookingUp(*this, m_lookups);
    QByteArray data;
    const QImage image = cachedImageWithURL(internal->URL(), QSizeF(), KDImageResizingTypeFill, &data);
    // Variants made later from this image in memory no longer have its bytes: note their type now.
    if (!image.isNull() && !data.isEmpty())
        (void)sourceMimeType(internal->URL(), data);
    platform::dispatchAsyncMain([self = shared_from_this(), internal, image, data] {
        if (image.isNull()) {
            self->startFetching(internal);
            return;
        }
        internal->setData(data);
        internal->setImage(image);
        self->notifyDelegate(internal);
    });
}

void KDImageStore::startFetching(const InternalRequestPtr& internal) {
    if (m_networkRequests.size() >= MaxConcurrentFetches) {
        m_waitingFetches.push_back(internal);
        return;
    }
    fetch(internal);
}

void KDImageStore::fetch(const InternalRequestPtr& internal) {
    m_networkRequests.insert(internal);

    KDHTTPRequest request(internal->URL());
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.request.setTransferTimeout(FetchTimeoutMilliseconds);
    if (const QString agent = userAgent(); !agent.isEmpty())
        request.request.setRawHeader("User-Agent", agent.toUtf8());
    internal->setNetworkRequest(request);

    postFetchNotification(KDImageStoreWillStartRequestNotification, internal->networkRequest());
    KDURLRequest::requestWithRequest(
        request, [self = shared_from_this(), internal](const QByteArray& data,
                                                       const std::optional<KDURLResponse>& response,
                                                       const std::optional<platform::Error>& error) {
            self->handleResponse(internal, data, response, error);
        });
}

void KDImageStore::handleResponse(const InternalRequestPtr& internal, const QByteArray& data,
                                  const std::optional<KDURLResponse>& response,
                                  const std::optional<platform::Error>& error) {
    if (!error && response && passesStatusCheck(*response)) {
        platform::dispatchAsyncGlobal([self = shared_from_this(), internal, data, response = *response] {
            self->decodeFetchedData(internal, data, response);
        });
    } else {
        // A refused status carries no error of its own.
        internal->setError(error);
        notifyFailureToDelegate(internal);
    }
    fetchFinished(internal);
}

bool KDImageStore::passesStatusCheck(const KDURLResponse& response) const {
    if (!requiresOKResponse())
        return true;
    const auto status = response.statusCode();
    return status && *status >= 200 && *status <= 299;
}

void KDImageStore::fetchFinished(const InternalRequestPtr& internal) {
    postFetchNotification(KDImageStoreWillFinishRequestNotification, internal->networkRequest());
    m_networkRequests.erase(internal);
    // The waiting fetches start as places free up, in the order they came.
    while (m_networkRequests.size() < MaxConcurrentFetches && !m_waitingFetches.empty()) {
        const InternalRequestPtr next = m_waitingFetches.front();
        m_waitingFetches.pop_front();
        fetch(next);
    }
}

void KDImageStore::decodeFetchedData(const InternalRequestPtr& internal, const QByteArray& data,
                                     const KDURLResponse& response) {
    const QImage image = imageWithData(data);
    if (!image.isNull()) {
        (void)sourceMimeType(internal->URL(), data); // for variants made later from memory
        cacheImage(image, data, response, internal->URL());
    }
    platform::dispatchAsyncMain([self = shared_from_this(), internal, image, data] {
        if (image.isNull()) {
            // The body is not an image: a failure without an error object.
            internal->setError(std::nullopt);
            self->notifyFailureToDelegate(internal);
            return;
        }
        internal->setData(data);
        internal->setImage(image);
        self->notifyDelegate(internal);
    });
}

void KDImageStore::notifyDelegate(const InternalRequestPtr& internal) {
    // The fetch is over before anyone hears of it: a caller that asks again from its completion
    // starts afresh instead of joining a list being walked.
    finishRequest(internal);
    const QImage& image = internal->image();
    for (const RequestPtr& request : internal->subrequests()) {
        if (request->isCancelled())
            continue;
        if (!request->requiresResizing() || QSizeF(image.size()) == request->size()) {
            deliverImage(request, image, internal->URL());
            continue;
        }
        request->setSize(completedSize(request->size(), image.size()));
        platform::dispatchAsyncGlobal(
            [self = shared_from_this(), image, request, data = internal->data(), url = internal->URL()] {
                self->resizeImageForRequest(image, request, data, url);
            });
    }
}

void KDImageStore::notifyFailureToDelegate(const InternalRequestPtr& internal) {
    finishRequest(internal);
    for (const RequestPtr& request : internal->subrequests()) {
        if (!request->isCancelled())
            deliverFailure(request, internal->URL(), internal->error());
    }
}

void KDImageStore::finishRequest(const InternalRequestPtr& internal) {
    m_requestsByURL.remove(internal->URL());
}

void KDImageStore::resizeImageForRequest(const QImage& image, const RequestPtr& request,
                                         const QByteArray& data, const QUrl& url) {
    const QSizeF size = request->size();
    const int type = request->resizingType();
    if (const QImage cached = cachedImageWithURL(url, size, type); !cached.isNull()) {
        deliverUnlessCancelled(request, cached, url);
        return;
    }
    // A variant that cannot be made is a failure without an error object.
    const QImage variant = resizeImage(image, size, type);
    if (!variant.isNull()) {
        const QByteArray encoded = sourceMimeType(url, data) == "image/png"_L1
                                       ? encodePNGImage(variant)
                                       : encodeJPEGImage(variant, VariantJPEGQuality);
        // A variant that cannot be encoded is delivered all the same, just not cached.
        if (!encoded.isEmpty())
            cacheImage(variant, encoded, std::nullopt, url, size, type);
    }
    deliverUnlessCancelled(request, variant, url);
}

QString KDImageStore::sourceMimeType(const QUrl& url, const QByteArray& data) {
    // Without the downloaded bytes at hand (the source came from memory), the type recorded
    // when they were last seen.
    const QString key = url.toString(QUrl::FullyEncoded);
    if (data.isEmpty()) {
        const std::lock_guard lock(m_mimeTypesMutex);
        return m_mimeTypes.value(key);
    }
    const QString type = imageFormatWithData(data);
    if (!type.isEmpty()) {
        const std::lock_guard lock(m_mimeTypesMutex);
        m_mimeTypes.insert(key, type);
    }
    return type;
}
