#include "core/kd/KDURLRequest.h"

#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/urlsession/URLRequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr int DefaultTimeoutMs = 60'000;
constexpr int MaximumRedirects = 16;
constexpr qint64 ReadAheadBytes = 1024 * 1024;

// The one network manager of the requests, on the main thread, owned by the application.
// It goes first thing as the application object is destroyed, while the event dispatcher and
// the rest of the application still stand: left to the application's children, it would end
// its network thread, and the connections kept alive there, after all of that was torn down.
QNetworkAccessManager* networkManager() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        static std::once_flag removal;
        std::call_once(removal, [] { qAddPostRoutine([] { delete manager.data(); }); });
    }
    return manager;
}

bool isMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

// The request a redirect leads to, made as URL loading does: a 303 (and a 301 or
// 302 after a POST) becomes a GET without body; 307 and 308 keep method and body.
KDHTTPRequest redirectedRequest(const KDHTTPRequest& current, const QUrl& target, int status) {
    KDHTTPRequest next = current;
    next.request.setUrl(target);
    const QByteArray method = current.httpMethod();
    const bool toGet =
        (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    if (toGet) {
        next.method.clear();
        next.body.reset();
        next.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
    return next;
}

// The request with every header name and value safe for the wire (see headerTextForWire).
void cleanHeaders(QNetworkRequest& request) {
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        const QByteArray cleanName = platform::headerTextForWire(name);
        const QByteArray cleanValue = platform::headerTextForWire(value);
        if (cleanName == name && cleanValue == value)
            continue;
        request.setRawHeader(name, QByteArray());
        request.setRawHeader(cleanName, cleanValue);
    }
}

} // namespace

KDURLRequestDelegate::~KDURLRequestDelegate() = default;

KDURLRequest::KDURLRequest() = default;

KDURLRequest::~KDURLRequest() {
    dropReply();
}

void KDURLRequest::start() {
    if (!isMainThread()) {
        platform::dispatchAsyncMain([self = shared_from_this()] { self->startOnMainThread(); });
        return;
    }
    startOnMainThread();
}

void KDURLRequest::startOnMainThread() {
    if (m_state != State::Created)
        return;
    m_state = State::Running;
    m_self = shared_from_this();
    m_currentRequest = m_request;
    post(KDURLRequestWillStartNotification);
    send(m_currentRequest);
    post(KDURLRequestDidStartNotification);
}

void KDURLRequest::send(const KDHTTPRequest& request) {
    QNetworkRequest networkRequest = request.request;
    cleanHeaders(networkRequest);
    if (networkRequest.transferTimeout() == 0)
        networkRequest.setTransferTimeout(DefaultTimeoutMs);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, m_canCache);

    QNetworkAccessManager* manager = networkManager();
    const QByteArray method = request.httpMethod();
    QNetworkReply* reply = nullptr;
    if (request.body)
        reply = manager->sendCustomRequest(networkRequest, method, *request.body);
    else if (method == "GET")
        reply = manager->get(networkRequest);
    else
        reply = manager->sendCustomRequest(networkRequest, method);

    // Qt's network thread reads no further ahead than this, so a body that comes faster
    // than it is taken (an endless one included) never piles up before the limit is counted.
    reply->setReadBufferSize(ReadAheadBytes);
    m_reply = reply;
    m_data = QByteArray("");
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
        m_response = KDURLResponse::fromReply(*reply);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && exceedsMaximum(length.toLongLong()))
            failTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { readBody(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { replyFinished(reply); });
}

// Reads what has arrived, refusing more than the maximum before it is buffered.
void KDURLRequest::readBody(QNetworkReply* reply) {
    if (exceedsMaximum(m_data.size() + reply->bytesAvailable())) {
        failTooLarge();
        return;
    }
    m_data += reply->readAll();
}

void KDURLRequest::failTooLarge() {
    if (m_state != State::Running)
        return;
    auto keep = shared_from_this();
    dropReply();
    finishWithError(KDURLError::errorWithCode(KDURLErrorDataLengthExceedsMaximum, m_currentRequest.url()));
}

void KDURLRequest::replyFinished(QNetworkReply* reply) {
    auto keep = shared_from_this();
    readBody(reply);
    if (m_state != State::Running)
        return;
    const KDURLResponse response = KDURLResponse::fromReply(*reply);
    const QNetworkReply::NetworkError error = reply->error();
    const bool answered =
        response.isHTTPResponse() && KDURLError::isHTTPStatusError(error, response.statusCode().value_or(0));
    dropReply();
    if (error != QNetworkReply::NoError && !answered) {
        finishWithError(
            KDURLError::errorWithCode(KDURLError::codeForNetworkError(error), m_currentRequest.url()));
        return;
    }
    if (followRedirect(reply, response))
        return;
    m_response = response;
    finishWithCompletion();
}

bool KDURLRequest::followRedirect(QNetworkReply* reply, const KDURLResponse& response) {
    const int status = response.statusCode().value_or(0);
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status < 300 || status > 399 || location.isEmpty())
        return false;
    const QUrl target = reply->url().resolved(location);
    if (target.scheme() != "http"_L1 && target.scheme() != "https"_L1) {
        finishWithError(
            KDURLError::errorWithCode(KDURLErrorUnsupportedURL, target, u"Redirect to an unsupported URL"_s));
        return true;
    }
    if (++m_redirects > MaximumRedirects) {
        finishWithError(
            KDURLError::errorWithCode(KDURLErrorHTTPTooManyRedirects, target, u"Too many HTTP redirects"_s));
        return true;
    }
    std::optional<KDHTTPRequest> next = redirectedRequest(m_currentRequest, target, status);
    if (m_redirectHandler)
        next = m_redirectHandler(*next, response);
    if (m_state != State::Running)
        return true; // cancelled from inside the redirect handler
    if (!next)
        return false;
    m_currentRequest = *next;
    send(m_currentRequest);
    return true;
}

void KDURLRequest::finishWithCompletion() {
    m_state = State::Finishing;
    postFinish(KDURLRequestWillFinishNotification, false, false, std::nullopt);
    if (m_handler)
        m_handler(m_data, m_response, std::nullopt);
    postFinish(KDURLRequestDidFinishNotification, false, false, std::nullopt);
    finish();
}

void KDURLRequest::finishWithError(const platform::Error& error) {
    m_state = State::Finishing;
    m_data = QByteArray();
    m_response.reset();
    postFinish(KDURLRequestWillFinishNotification, false, true, error);
    if (m_handler)
        m_handler(QByteArray(), std::nullopt, error);
    postFinish(KDURLRequestDidFinishNotification, false, true, error);
    finish();
}

void KDURLRequest::cancel() {
    if (!isMainThread()) {
        platform::dispatchAsyncMain([self = shared_from_this()] { self->cancelOnMainThread(); });
        return;
    }
    cancelOnMainThread();
}

void KDURLRequest::cancelOnMainThread() {
    if (m_state != State::Running)
        return;
    auto keep = shared_from_this();
    m_state = State::Finishing;
    postFinish(KDURLRequestWillFinishNotification, true, false, std::nullopt);
    dropReply();
    postFinish(KDURLRequestDidFinishNotification, true, false, std::nullopt);
    finish();
}

// Ends the request: no callback will run again, and the blocks, which often hold
// their owner, are let go so that nothing stays alive through them.
void KDURLRequest::finish() {
    m_state = State::Finished;
    setFinished(true);
    m_handler = nullptr;
    m_redirectHandler = nullptr;
    m_self.reset();
}

void KDURLRequest::setFinished(bool finished) {
    m_finished = finished;
    if (finished && m_waiting) {
        m_waiting = false;
        if (m_waitLoop)
            m_waitLoop->quit();
    }
}

void KDURLRequest::await() {
    start();
    if (m_finished)
        return;
    QEventLoop loop;
    m_waitLoop = &loop;
    m_waiting = true;
    loop.exec();
    m_waitLoop = nullptr;
}

void KDURLRequest::dropReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect();
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void KDURLRequest::postFinish(const QString& name, bool cancelled, bool failed,
                              const std::optional<platform::Error>& error) {
    post(name, {{u"Cancelled"_s, cancelled},
                {u"Failed"_s, failed},
                {u"Error"_s, error ? QVariant::fromValue(*error) : QVariant::fromValue(nullptr)}});
}

void KDURLRequest::post(const QString& name, const QVariantMap& userInfo) {
    platform::NotificationCenter::defaultCenter().post(name, this, userInfo);
}
