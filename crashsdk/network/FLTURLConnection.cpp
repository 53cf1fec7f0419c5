#include "crashsdk/network/FLTURLConnection.h"

#include "crashsdk/base/KELQueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// The kit's network thread: one QNetworkAccessManager, made on the thread itself.
class NetworkThread {
public:
    NetworkThread() {
        thread_.setObjectName(u"com.faultline.network"_s);
        // On the new thread, before its event loop: its own signal stack.
        QObject::connect(&thread_, &QThread::started, &thread_, [] { kel::runThreadStartHook(); },
                         Qt::DirectConnection);
        context_.moveToThread(&thread_);
        thread_.start();
        // The thread ends with the application object, so that quitting mid-request exits at once.
        qAddPostRoutine([] {
            NetworkThread& self = instance();
            self.thread_.quit();
            self.thread_.wait(1000);
        });
    }
    static NetworkThread& instance() {
        static auto* thread = new NetworkThread;
        return *thread;
    }
    void run(std::function<void()> work) {
        QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    }
    // One manager per way of trusting servers: a connection kept alive after one
    // client's handshake must never carry a request that trusts other roots.
    QNetworkAccessManager& manager(const QByteArray& trust) {
        QNetworkAccessManager*& manager = managers_[trust];
        if (!manager) {
            manager = new QNetworkAccessManager(&context_);
            manager->setCookieJar(nullptr);
            manager->setAutoDeleteReplies(false);
        }
        return *manager;
    }
    QObject& context() { return context_; }

private:
    QThread thread_;
    QObject context_;
    std::map<QByteArray, QNetworkAccessManager*> managers_;
};

KELError urlError(qint64 code, const QString& description) {
    return KELError{KELURLError::domain, code, {{u"NSLocalizedDescription"_s, description}}};
}

KELError errorForReply(QNetworkReply::NetworkError error, const QString& text) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return urlError(KELURLError::cannotConnectToHost, u"Could not connect to the server."_s);
    case QNetworkReply::HostNotFoundError:
        return urlError(KELURLError::cannotFindHost, u"A server with the specified hostname could not be found."_s);
    case QNetworkReply::TimeoutError:
        return urlError(KELURLError::timedOut, u"The request timed out."_s);
    case QNetworkReply::RemoteHostClosedError:
        return urlError(KELURLError::networkConnectionLost, u"The network connection was lost."_s);
    case QNetworkReply::SslHandshakeFailedError:
        return urlError(KELURLError::secureConnectionFailed, u"An SSL error has occurred: %1"_s.arg(text));
    default:
        return urlError(KELURLError::unknown, text);
    }
}

// Errors of the connection rather than of the answer: Qt numbers those of the network,
// the proxy and the protocol below 200 and from 300 to 399.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code > 0 && code < 200) || (code >= 300 && code < 400);
}

QByteArray trustKey(bool secure, const KELChallengeAnswer& tls) {
    if (!secure)
        return "plain";
    QCryptographicHash anchors(QCryptographicHash::Sha256);
    for (const QSslCertificate& anchor : tls.anchors)
        anchors.addData(anchor.toDer());
    return QByteArray::number(int(tls.disposition)) + ':' + anchors.result().toHex();
}

QList<KELHeader> headersOf(const QNetworkReply& reply) {
    QList<KELHeader> headers;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        headers.append({name, value});
    return headers;
}

} // namespace

struct FLTURLConnection::Reply {
    QPointer<QNetworkReply> reply;
    // The receiver of this connection's own handlers, a child of the reply: stopping
    // disconnects these alone. The reply's other connections are Qt's own, to the thread
    // that does the transfer; cut, an abort never reaches it and the upload goes on
    // asking for a body that is no longer there.
    QObject* handlers = nullptr;
    QTimer* idle = nullptr;
    qint64 received = 0;
    bool responded = false;
    bool cancelled = false;
    std::optional<KELError> ownError; // time-out, body cap, refused server

    void stop() {
        if (idle) {
            idle->stop();
            idle->deleteLater();
        }
        idle = nullptr;
        if (reply) {
            QObject::disconnect(reply, nullptr, handlers, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    }
};

FLTURLConnection::FLTURLConnection(std::weak_ptr<FLTURLSessionTask> task, KELURLRequest request,
                                   std::function<KELChallengeAnswer()> challenge, qint64 maximumBodySize)
    : task_(std::move(task)),
      request_(std::move(request)),
      challenge_(std::move(challenge)),
      maximumBodySize_(maximumBodySize) {}

FLTURLConnection::~FLTURLConnection() = default;

void FLTURLConnection::onNetworkThread(std::function<void()> work) {
    NetworkThread::instance().run(std::move(work));
}

void FLTURLConnection::start() {
    onNetworkThread([self = shared_from_this()] { self->send(); });
}

void FLTURLConnection::cancel() {
    onNetworkThread([self = shared_from_this()] {
        if (!self->reply_)
            return;
        self->reply_->cancelled = true;
        self->reply_->stop();
    });
}

void FLTURLConnection::send() {
    const std::shared_ptr<FLTURLSessionTask> task = task_.lock();
    if (!task || task->cancelled_)
        return;
    auto state = std::make_shared<Reply>();
    reply_ = state;
    const bool secure = request_.url.scheme() == u"https"_s;
    const KELChallengeAnswer tls = secure ? challenge_() : KELChallengeAnswer{};
    if (tls.disposition == KELChallengeDisposition::CancelAuthenticationChallenge)
        return task->post([task] { task->didFail(urlError(KELURLError::cancelled, u"cancelled"_s)); });

    QNetworkRequest request(request_.url);
    for (const auto& [name, value] : request_.headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const bool pinned = tls.disposition == KELChallengeDisposition::UseCredential;
    if (secure) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (pinned)
            configuration.setCaCertificates(tls.anchors); // the pinned roots are the only anchors
        request.setSslConfiguration(configuration);
    }
    QNetworkAccessManager& manager = NetworkThread::instance().manager(trustKey(secure, tls));
    if (!request_.bodyFile.isEmpty()) {
        auto body = std::make_unique<QFile>(request_.bodyFile);
        if (!body->open(QIODevice::ReadOnly)) {
            return task->post([task] {
                task->didFail(urlError(-1100, u"The requested body file could not be read."_s));
            });
        }
        state->reply = manager.sendCustomRequest(request, request_.method, body.get());
        // The reply reads its body until it is destroyed, whoever lets go of this request first.
        body.release()->setParent(state->reply);
    } else {
        state->reply = manager.sendCustomRequest(request, request_.method, request_.body);
    }

    QNetworkReply* reply = state->reply;
    QObject* handlers = state->handlers = new QObject(reply);
    state->idle = new QTimer(&NetworkThread::instance().context());
    state->idle->setSingleShot(true);
    state->idle->setInterval(std::max(1, int(request_.timeoutInterval * 1000)));
    const std::weak_ptr<FLTURLSessionTask> weakTask = task_;
    const auto failOwn = [state](KELError error) {
        state->ownError = std::move(error);
        if (state->reply)
            state->reply->abort();
    };
    QObject::connect(state->idle, &QTimer::timeout, handlers, [failOwn] {
        failOwn(urlError(KELURLError::timedOut, u"The request timed out."_s));
    });
    const auto respond = [state, weakTask] {
        if (state->responded || !state->reply)
            return;
        const QVariant status = state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        state->responded = true;
        KELHTTPURLResponse response{state->reply->url(), status.toInt(), headersOf(*state->reply)};
        if (const auto task = weakTask.lock())
            task->post([task, response] { task->didReceiveResponse(response); });
    };
    const qint64 maximumBodySize = maximumBodySize_;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, handlers, [maximumBodySize, state, failOwn] {
        const QVariant length = state->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumBodySize)
            failOwn(urlError(KELURLError::dataLengthExceedsMaximum, u"The response body is too large."_s));
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, handlers, [state] { state->idle->start(); });
    QObject::connect(reply, &QNetworkReply::readyRead, handlers, [maximumBodySize, state, weakTask, respond, failOwn] {
        state->idle->start();
        respond();
        const QByteArray chunk = state->reply->readAll();
        state->received += chunk.size();
        if (state->received > maximumBodySize)
            return failOwn(urlError(KELURLError::dataLengthExceedsMaximum, u"The response body is too large."_s));
        if (const auto task = weakTask.lock(); task && !chunk.isEmpty())
            task->post([task, chunk] { task->didReceiveData(chunk); });
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, handlers, [state, pinned](const QList<QSslError>&) {
        // Not ignored: the handshake fails. A pinned connection that fails is one the
        // challenge refused, which ends as a cancellation.
        if (pinned)
            state->ownError = urlError(KELURLError::cancelled, u"cancelled"_s);
    });
    QObject::connect(reply, &QNetworkReply::finished, handlers, [state, weakTask, respond] {
        state->idle->stop();
        const auto task = weakTask.lock();
        if (state->cancelled || !task)
            return state->stop();
        if (!state->ownError)
            respond();
        // An aborted reply (time-out, body cap) is closed: nothing is left to read.
        const QByteArray rest = state->reply->isOpen() ? state->reply->readAll() : QByteArray();
        std::optional<KELError> failure = state->ownError;
        // Before the head any error fails the task; after it only a transport error (the
        // connection lost mid-body): an HTTP status of failure is the answer itself.
        if (!failure && state->reply->error() != QNetworkReply::NoError &&
            (!state->responded || isTransportError(state->reply->error())))
            failure = errorForReply(state->reply->error(), state->reply->errorString());
        if (!failure && !state->responded)
            failure = urlError(KELURLError::unknown, u"No response."_s);
        if (!failure && !rest.isEmpty())
            task->post([task, rest] { task->didReceiveData(rest); });
        if (failure)
            task->post([task, error = *failure] { task->didFail(error); });
        else
            task->post([task] { task->didFinishLoading(); });
        state->stop();
    });
    state->idle->start();
}
