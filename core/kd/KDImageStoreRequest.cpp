/*
 * Moves the receivers into the request and holds the delegate weakly, so a waiting request does
 * not keep it alive. The default failure callback does nothing, so delegates may leave it out.
 */
#include "core/kd/KDImageStoreRequest.h"

void KDImageStoreDelegate::imageStoreFailedWithURL(KDImageStore& /*store*/, const QUrl& /*url*/,
                                                   const std::optional<platform::Error>& /*error*/) {}

KDImageStoreRequest::KDImageStoreRequest(const QSizeF& size, int resizingType,
                                         std::weak_ptr<KDImageStoreDelegate> delegate,
                                         CompletionHandler completionHandler)
    : m_size(size)
    , m_resizingType(resizingType)
    , m_delegate(std::move(delegate))
    , m_completionHandler(std::move(completionHandler)) {}
