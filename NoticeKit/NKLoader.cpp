#include "NoticeKit/NKLoader.h"

#include "NoticeKit/NKEnvironment.h"

#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace NKLoader {

namespace {

// Keeps Qt from buffering much more than we are about to accept.
constexpr qint64 readBufferSize = 64 * 1024;

struct Load {
    QNetworkReply* reply = nullptr;
    NKMessage::LoadHandler handler;
    QByteArray body;
    bool tooLarge = false;
    bool done = false;
};

void failTooLarge(Load& load) {
    load.tooLarge = true;
    load.reply->abort();
}

// Moves what the reply has into the body, stopping at the limit.
void drain(Load& load) {
    while (!load.tooLarge && load.reply->bytesAvailable() > 0) {
        const qint64 room = NKMessage::maximumBodySize - load.body.size();
        const QByteArray chunk = load.reply->read(std::min(load.reply->bytesAvailable(), room + 1));
        if (chunk.isEmpty())
            return;
        if (chunk.size() > room)
            return failTooLarge(load);
        load.body.append(chunk);
    }
}

void checkDeclaredLength(Load& load) {
    const QVariant length = load.reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > NKMessage::maximumBodySize)
        failTooLarge(load);
}

std::optional<NKError> failureOf(const Load& load, bool hasHttpStatus) {
    if (load.tooLarge)
        return NKError{NKError::Network, NKError::ResponseTooLarge,
                       u"The response is larger than %1 bytes."_s.arg(NKMessage::maximumBodySize)};
    const int error = int(load.reply->error());
    // An HTTP error status is an answer, not a failure: its body is read like any other.
    // Qt reports 4xx statuses as content errors (2xx codes) and 5xx as server errors (4xx).
    const bool httpStatusError = (error >= 201 && error <= 299) || (error >= 401 && error <= 499);
    if (error == QNetworkReply::NoError || (hasHttpStatus && httpStatusError))
        return std::nullopt;
    return NKError{NKError::Network, error, load.reply->errorString()};
}

void finish(const std::shared_ptr<Load>& load) {
    // Set first: draining may abort the reply, which can emit finished again from within.
    if (load->done)
        return;
    load->done = true;
    drain(*load);
    const QVariant status = load->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<NKError> failure = failureOf(*load, status.isValid());
    const QByteArray body = failure ? QByteArray() : load->body;
    load->reply->deleteLater();
    load->handler(status.toInt(), body, failure);
}

} // namespace

void load(const NKMessageRequest& request, NKMessage::LoadHandler handler) {
    NKRuntime* runtime = NKRuntime::instance();
    if (!runtime)
        return;
    QNetworkRequest bounded(request.request);
    bounded.setTransferTimeout(int(NKEnvironment::transferTimeout().count()));
    auto state = std::make_shared<Load>();
    state->handler = std::move(handler);
    const bool plainGET = (request.method.isEmpty() || request.method == "GET") && request.body.isEmpty();
    state->reply = plainGET ? runtime->network().get(bounded)
                            : runtime->network().sendCustomRequest(bounded, request.method, request.body);
    state->reply->setReadBufferSize(readBufferSize);
    QNetworkReply* reply = state->reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] { checkDeclaredLength(*state); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { drain(*state); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state] { finish(state); });
}

} // namespace NKLoader
