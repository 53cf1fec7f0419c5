// Reports to the service in the enciphered envelope: the torrent-site suggestions and
// whether a site works.

#include "catalogue/QVAPI.h"

#include "catalogue/QVAPIReplies.h"
#include "core/QVRequestEnvelope.h"
#include "platform/foundation/Json.h"

using namespace Qt::StringLiterals;

// Sends one report and answers through the completion. A QByteArray goes out as it is and any
// other payload is first written as JSON. When that fails, the completion has already run by the
// time null is returned.
std::shared_ptr<QVAPIReportRequest> QVAPI::reportWithData(const QVariant& payload, ReportCompletion completion) {
    QByteArray body;
    if (payload.typeId() == QMetaType::QByteArray) {
        body = payload.toByteArray();
    } else {
        body = platform::Json::write(payload);
        if (body.isEmpty()) {
            if (completion)
                completion(std::nullopt, platform::Error::withDescription(u"NSCocoaErrorDomain"_s, 3851,
                                                                          u"The report cannot be written as JSON."_s));
            return nullptr;
        }
    }
    auto handle = std::make_shared<QVAPIReportRequest>();
    // Only a weak reference goes into the callback, so dropping the handle does not cancel the
    // report. A handle that is gone counts as not cancelled and the completion still runs.
    std::weak_ptr<QVAPIReportRequest> weakHandle = handle;
    auto request = putData(QVRequestEnvelope::seal(body), u"/report"_s,
                           [weakHandle, completion](const QByteArray& data, const auto&, const Error& error) {
                               const auto handle = weakHandle.lock();
                               if (!completion || (handle && handle->isCancelled()))
                                   return;
                               // On an error the body is not read. Nothing in both arguments means
                               // the reply arrived but did not open to JSON.
                               completion(error ? std::nullopt : QVAPIReplies::reportReply(data), error);
                           });
    std::lock_guard lock(handle->m_mutex);
    handle->m_request = request;
    return handle;
}

std::shared_ptr<QVAPIReportRequest>
QVAPI::suggestedTorrentSites(const QString& text,
                             std::function<void(const std::optional<QStringList>&, const Error&)> completion) {
    const QVariantMap report{{u"k"_s, u"sg"_s}, {u"s"_s, text.isNull() ? u""_s : text}};
    // A reply without an "s" array gives no list and no error, so callers must expect both to be
    // empty.
    return reportWithData(report, [completion](const auto& reply, const Error& error) {
        if (completion)
            completion(QVAPIReplies::suggestedSites(reply), error);
    });
}

std::shared_ptr<QVAPIReportRequest> QVAPI::reportTorrentSite(const QString& site, bool working,
                                                             ErrorCompletion completion) {
    const QVariantMap report{{u"k"_s, u"sr"_s}, {u"s"_s, site.isNull() ? u""_s : site}, {u"w"_s, working}};
    // The reply's content is ignored, so only a transport error tells the caller that the report
    // failed.
    return reportWithData(report, [completion](const auto&, const Error& error) {
        if (completion)
            completion(error);
    });
}
