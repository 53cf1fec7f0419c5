#pragma once
// Receives the results of image requests made without a completion handler. Held weakly by each
// request; called on the main thread.

#include "platform/foundation/Error.h"

#include <QImage>
#include <QUrl>

class KDImageStore;

class KDImageStoreDelegate {
public:
    virtual ~KDImageStoreDelegate() = default;

    virtual void imageStoreDidReceiveImage(KDImageStore& store, const QImage& image, const QUrl& url) = 0;
    // A failed request; `error` is empty when the reply was not an image or, with
    // requiresOKResponse(), not a success. Ignored unless overridden.
    virtual void imageStoreFailedWithURL(KDImageStore& store, const QUrl& url,
                                         const std::optional<platform::Error>& error);
};
