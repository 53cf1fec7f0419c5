#include "platform/urlsession/NetworkThread.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QDebug>

namespace platform {

bool startNetworkThread(QThread& thread, const char* what) {
    thread.start();
    if (thread.isRunning() || thread.isFinished())
        return true;
    qWarning("urlsession: cannot start a network thread: %s go unanswered", what);
    return false;
}

int URLErrorCodeForNetworkError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
        return -1004; // cannot connect to host
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
        return -1005; // network connection lost
    case E::HostNotFoundError:
        return -1003; // cannot find host
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return -1001; // timed out
    case E::OperationCanceledError:
        return -999; // cancelled
    case E::SslHandshakeFailedError:
        return -1200; // secure connection failed
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return -1009; // not connected to the internet
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return -1007; // too many redirects
    case E::ContentNotFoundError:
        return -1100; // file does not exist
    case E::ContentAccessDenied:
        return -1102; // no permission to read
    case E::ProtocolUnknownError:
        return -1002; // unsupported URL
    case E::ProtocolInvalidOperationError:
        return -1000; // bad URL
    case E::ProtocolFailure:
        return -1017; // cannot parse response
    default:
        return -1;
    }
}

NetworkThreadWorker::NetworkThreadWorker(const QString& threadName) {
    m_thread.setObjectName(threadName);
    // On the new thread, before its event loop: its signal stack, for a crash reporter.
    QObject::connect(&m_thread, &QThread::started, &m_thread, [] { DispatchQueue::runThreadStartHook(); },
                     Qt::DirectConnection);
    moveToThread(&m_thread);
    m_started = startNetworkThread(m_thread, qPrintable(QStringLiteral("the requests of \"%1\"").arg(threadName)));
}

NetworkThreadWorker::~NetworkThreadWorker() = default;

void NetworkThreadWorker::stop() {
    if (!m_started)
        return; // nothing ran there, and a call waiting for that thread would wait for good
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_manager) {
                for (QNetworkReply* reply : m_manager->findChildren<QNetworkReply*>()) {
                    reply->abort();
                    delete reply;
                }
            }
            delete m_manager;
            m_manager = nullptr;
            moveToThread(nullptr);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QNetworkAccessManager& NetworkThreadWorker::manager() {
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        configureManager(*m_manager);
    }
    return *m_manager;
}

QNetworkReply* NetworkThreadWorker::sendWithMethod(const QNetworkRequest& request, const QByteArray& method,
                                                   const QByteArray& body) {
    if (method == "GET")
        return manager().get(request);
    if (method == "HEAD")
        return manager().head(request);
    return manager().sendCustomRequest(request, method, body);
}

} // namespace platform
