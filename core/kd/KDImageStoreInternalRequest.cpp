/*
 * Stores the URL and keeps waiting requests in arrival order, without checking for duplicates.
 */
#include "core/kd/KDImageStoreInternalRequest.h"

KDImageStoreInternalRequest::KDImageStoreInternalRequest(QUrl url)
    : m_url(std::move(url)) {}

void KDImageStoreInternalRequest::addRequest(std::shared_ptr<KDImageStoreRequest> request) {
    if (request)
        m_subrequests.append(std::move(request));
}
