// The play-history exchange and title records with their local cache.

#include "catalogue/QVAPI.h"
#include "catalogue/QVAPIReplies.h"

#include "catalogue/QVTitleInfo.h"
#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace Qt::StringLiterals;

namespace {

// A cached record is shown before the request while it is younger than this.
constexpr double FreshTitleInfoSeconds = 300;

} // namespace

void QVAPIRequestHandle::cancel() {
    // The flag is set before the request is looked up. A sender that stores its request and then
    // tests the flag, as requestTitleInfo() does, is thus stopped either here or by its own test.
    m_cancelled = true;
    std::shared_ptr<KDURLRequest> request;
    {
        // The lock covers only the copy. Cancelling outside it means that a handler set off by
        // cancel() cannot meet this mutex already held. A request that has gone away gives null
        // here.
        std::lock_guard lock(m_mutex);
        request = m_request.lock();
    }
    if (request)
        request->cancel();
}

void QVAPI::syncEventsWithEvents(const QList<QVPlayEvent>& events, double localTimestamp,
                                 double previousServerTimestamp, SyncCompletion completion) {
    QVariantList plays;
    for (const QVPlayEvent& event : events)
        plays.append(event.JSONDictionary());
    const QVariantMap body{{u"plays"_s, plays}, {u"timestamp"_s, localTimestamp}, {u"since"_s, previousServerTimestamp}};
    PUTRequestWithAPIPath(u"/sync"_s, body,
                          [completion = std::move(completion)](const std::optional<QVariantMap>& object,
                                                               const Error& error) {
                              if (!completion)
                                  return;
                              if (error || !object) {
                                  // An object missing without an error is passed on as no events,
                                  // timestamp 0 and an empty error, so callers must not take an
                                  // empty error alone for a finished exchange.
                                  completion(std::nullopt, 0, error);
                                  return;
                              }
                              const auto reply = QVAPIReplies::syncReply(*object);
                              completion(reply.events, reply.timestamp, std::nullopt);
                          });
}

QString QVAPI::titleInfoCacheKeyWithIMDBID(const QString& imdbID) {
    return u"tti:"_s + imdbID;
}

// Looks in the cache first and then asks the service in any case, so the completion can run twice:
// with a recent cached record, then with the outcome of the request. Callers must accept the
// second as a replacement.
std::shared_ptr<QVAPITitleInfoRequest> QVAPI::titleInfoWithImdbID(const QString& imdbID,
                                                                  TitleInfoCompletion completion) {
    auto handle = std::make_shared<QVAPITitleInfoRequest>();
    // Without a completion neither the cache nor the service is asked, and the handle returned has
    // nothing to cancel.
    if (!completion)
        return handle;
    std::weak_ptr<QVAPI> weak = weak_from_this();
    // Taken before the cache lookup, so a slow lookup does not age the record.
    const double now = this->now();
    cache().cachedDataForKey(
        titleInfoCacheKeyWithIMDBID(imdbID), true,
        [weak, imdbID, handle, completion, now](std::optional<QByteArray> data, qint64 created, qint64) {
            const auto self = weak.lock();
            if (!self || handle->isCancelled())
                return;
            // A record stored at 1000 is shown at 1299 but not at 1300. Cached bytes that no
            // longer parse are passed over, and the request below replaces them.
            if (data && now - double(created) < FreshTitleInfoSeconds) {
                if (auto record = QVTitleInfo::titleInfoWithJSONData(*data)) {
                    platform::dispatchAsyncMain([handle, completion, record] {
                        // Tested again on the main queue, because the caller may cancel between
                        // the lookup and this block.
                        if (!handle->isCancelled())
                            completion(record, std::nullopt);
                    });
                }
            }
            self->requestTitleInfo(imdbID, handle, completion);
        });
    return handle;
}

void QVAPI::requestTitleInfo(const QString& imdbID, const std::shared_ptr<QVAPITitleInfoRequest>& handle,
                             const TitleInfoCompletion& completion) {
    std::weak_ptr<QVAPI> weak = weak_from_this();
    auto request = APIRequestWithMethod("GET", u"/info"_s, {{u"i"_s, imdbID}}, nullptr);
    // The URL is copied into the handler so that the handler need not hold the very request that
    // owns it.
    request->setHandler([weak, imdbID, handle, completion, url = request->request().url()](
                            const QByteArray& data, const std::optional<KDURLResponse>& response,
                            const Error& connectionError) {
        const auto self = weak.lock();
        if (!self || handle->isCancelled())
            return;
        // Cookies are kept before the reply is judged, so a refusal can renew them too.
        self->keepCookies(response);
        const std::optional<int> status = response ? response->statusCode() : std::nullopt;
        // Only the error is used here. A 404 whose object has no "error" passes this rule, which
        // is why the status is looked at again below.
        Error error = QVAPIReplies::decodeResponse(data, status, connectionError, url).error;
        // Only a successful reply is a record: a refusal kept under the key would
        // stand for the title for ever.
        if (!error)
            error = ErrorQV::errorWithURLResponse(url, status);
        std::optional<platform::Error> parseError;
        const auto record = error ? nullptr : QVTitleInfo::titleInfoWithJSONData(data, &parseError);
        if (record && !parseError) {
            // The service's own bytes are cached, not the parsed record, because
            // titleInfoWithJSONData() reads them back on the next lookup.
            self->cache().cacheData(data, titleInfoCacheKeyWithIMDBID(imdbID), 0);
            completion(record, std::nullopt);
            return;
        }
        // Any failure, a body that does not parse included, falls back to the cached copy and
        // shows its error only if there is none.
        self->deliverCachedTitleInfo(imdbID, handle, completion,
                                     error ? error : ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable));
    });
    {
        std::lock_guard lock(handle->m_mutex);
        handle->m_request = request;
    }
    // A cancel() that came before the request was stored found nothing to stop, so the flag is
    // tested once more before anything is sent.
    if (!handle->isCancelled())
        request->start();
}

// The age of the record does not matter here: an old one is preferred to an error, and the
// completion is then not told that the request failed. A recent record already shown may be
// delivered again.
void QVAPI::deliverCachedTitleInfo(const QString& imdbID, const std::shared_ptr<QVAPITitleInfoRequest>& handle,
                                   const TitleInfoCompletion& completion, const Error& error) {
    cache().cachedDataForKey(titleInfoCacheKeyWithIMDBID(imdbID), true,
                             [handle, completion, error](std::optional<QByteArray> data, qint64, qint64) {
                                 const auto record = data ? QVTitleInfo::titleInfoWithJSONData(*data) : nullptr;
                                 platform::dispatchAsyncMain([handle, completion, record, error] {
                                     if (handle->isCancelled())
                                         return;
                                     if (record)
                                         completion(record, std::nullopt);
                                     else
                                         completion(nullptr, error);
                                 });
                             });
}
