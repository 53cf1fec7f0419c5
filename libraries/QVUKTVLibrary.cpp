#include "libraries/QVUKTVLibrary.h"

#include "catalogue/QVLocalizedText.h"
#include "core/ErrorQV.h"
#include "core/kd/KDURLRequest.h"
#include "libraries/QVTVReplies.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLSession.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MaximumReplySize = 16 * 1024 * 1024;

} // namespace

// One round of requests, one per channel identifier, and the completions waiting for it.
// Its handlers run on the main thread.
struct QVUKTVLibrary::Fetch {
    QList<GroupCompletion> waiting;           // guarded by the library's fetch mutex
    QList<std::shared_ptr<KDURLRequest>> requests;
    QList<std::optional<QVTVReplies::ChannelRecord>> found; // by identifier's index
    int pending = 0;
    int unreached = 0;                             // requests that never reached the service
    std::optional<platform::Error> transportError; // the first of them
};

QVUKTVLibrary::QVUKTVLibrary(QVLiveTVEndpoints endpoints)
    : QVTVLibrary(std::nullopt, u"gb"_s, std::nullopt, {}), m_endpoints(std::move(endpoints)) {}

QList<qint64> QVUKTVLibrary::channelIds() {
    return {14, 2798, 27, 25, 113, 103, 3707};
}

std::optional<QUrl> QVUKTVLibrary::chooseStreamURL(const QVariant& streams) {
    return QVTVReplies::chooseStreamURL(streams);
}

QString QVUKTVLibrary::className() const {
    return QString::fromLatin1(ClassName);
}

std::optional<QString> QVUKTVLibrary::country() const {
    return u"gb"_s;
}

void QVUKTVLibrary::groupWithId(const QString& groupId, const GroupCompletion& completion) {
    if (!channels().isEmpty()) {
        QVTVLibrary::groupWithId(groupId, completion);
        return;
    }
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard lock(m_fetchMutex);
        if (m_fetch) {
            m_fetch->waiting << completion;
            return;
        }
        m_fetch = fetch = std::make_shared<Fetch>();
        fetch->waiting << completion;
    }
    // The requests start from the main thread, where their handlers then run.
    platform::DispatchQueue::main()->async([self = shared_from_this(), fetch] { self->startFetch(fetch); });
}

void QVUKTVLibrary::startFetch(const std::shared_ptr<Fetch>& fetch) {
    const QList<qint64> ids = channelIds();
    fetch->pending = int(ids.size());
    fetch->found.resize(ids.size());
    for (qsizetype index = 0; index < ids.size(); ++index) {
        const qint64 id = ids[index];
        KDHTTPRequest request(
            QVLiveEndpoints::urlWithPath(m_endpoints.channelAPI, u"/api-v2/channel/%1"_s.arg(id)));
        request.request.setRawHeader("User-Agent", QVTVChannel::BrowserUserAgent);
        const QUrl logo = m_endpoints.logo;
        auto handler = [self = shared_from_this(), fetch, index, id, logo](
                           const QByteArray& data, const std::optional<KDURLResponse>& response,
                           const std::optional<platform::Error>& error) {
            // An error page is no channel, whatever its body says.
            if (!error && QVTVReplies::isSuccess(response ? response->statusCode() : std::nullopt))
                fetch->found[index] = QVTVReplies::channelWithAPIReply(data, id, logo);
            if (error && error->domain() == QString(platform::URLErrorDomain)) {
                ++fetch->unreached;
                if (!fetch->transportError)
                    fetch->transportError = error;
            }
            if (--fetch->pending == 0)
                self->finishFetch(fetch);
        };
        auto kdRequest = KDURLRequest::requestWithRequest(request, handler, false);
        kdRequest->setMaximumBodySize(MaximumReplySize);
        fetch->requests << kdRequest;
        kdRequest->start();
    }
}

void QVUKTVLibrary::finishFetch(const std::shared_ptr<Fetch>& fetch) {
    fetch->requests.clear();
    QList<QVTVReplies::ChannelRecord> records;
    for (const auto& record : fetch->found) {
        if (record)
            records << *record;
    }
    QVTVReplies::sortChannels(records);
    ChannelList channels;
    for (const auto& record : records)
        channels << QVTVChannel::channelWithRecord(record);
    replaceChannels(channels);
    QList<GroupCompletion> waiting;
    {
        std::lock_guard lock(m_fetchMutex);
        waiting = std::move(fetch->waiting);
        m_fetch.reset();
    }
    // A service that none of the requests reached (no network, no such host) is told, not
    // shown as a page without channels; the next request tries again.
    if (channels.isEmpty() && fetch->transportError && fetch->unreached == fetch->found.size()) {
        const platform::Error error = ErrorQV::errorInContext(
            *fetch->transportError,
            QVLocalizedText::localized(u"The live TV service could not be reached: %1"_s));
        for (const auto& completion : waiting)
            completion(nullptr, error);
        return;
    }
    for (const auto& completion : waiting)
        completion(rootGroup(), std::nullopt);
}
