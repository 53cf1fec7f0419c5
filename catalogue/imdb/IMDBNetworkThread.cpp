#include "catalogue/imdb/IMDBNetworkThread.h"

#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/NetworkThread.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace {

void deliver(const IMDBNetworkThread::Handler& handler, IMDBNetworkThread::Reply reply) {
    platform::DispatchQueue::global()->async([handler, reply = std::move(reply)] { handler(reply); });
}

// A reply that carries an HTTP status is an answer, whatever the status; anything
// else failed on the way.
IMDBNetworkThread::Reply replyOf(QNetworkReply& reply, bool tooLarge) {
    if (tooLarge)
        return {{},
                std::nullopt,
                KDURLError::errorWithCode(IMDBNetworkThread::ErrorDataLengthExceedsMaximum, reply.url(),
                                          u"The reply is larger than the catalogue accepts."_s)};
    KDURLResponse response = KDURLResponse::fromReply(reply);
    if (!response.isHTTPResponse())
        return {{},
                std::nullopt,
                KDURLError::errorWithCode(KDURLError::codeForNetworkError(reply.error()), reply.url(),
                                          reply.errorString())};
    return {reply.readAll(), std::move(response), std::nullopt};
}

} // namespace

// Lives on the network thread; everything but the constructor and stop() runs there.
class IMDBNetworkThread::Worker : public platform::NetworkThreadWorker {
public:
    Worker() : NetworkThreadWorker(u"IMDBURLSession"_s) {}

    void start(const IMDBURLRequest& request, const Handler& handler) {
        QNetworkRequest networkRequest(request.url);
        networkRequest.setTransferTimeout(TransferTimeoutMs);
        QNetworkReply* reply = sendWithMethod(networkRequest, request.method, request.body);
        auto tooLarge = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, tooLarge](qint64 received, qint64 total) {
                             if (received > MaximumBodySize || total > MaximumBodySize) {
                                 *tooLarge = true;
                                 reply->abort();
                             }
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, handler] {
            deliver(handler, replyOf(*reply, *tooLarge));
            reply->deleteLater();
        });
    }
};

void stopIMDBNetworkThread() {
    IMDBNetworkThread& network = IMDBNetworkThread::shared();
    std::shared_ptr<IMDBNetworkThread::Worker> worker;
    {
        std::lock_guard lock(network.m_mutex);
        network.m_stopped = true;
        worker = std::move(network.m_worker);
    }
    if (worker)
        worker->stop();
}

IMDBNetworkThread& IMDBNetworkThread::shared() {
    // Never destroyed: it stops with the application object, and a process that ends
    // without one must not join a running thread from a static destructor.
    static IMDBNetworkThread* network = new IMDBNetworkThread;
    return *network;
}

void IMDBNetworkThread::send(const IMDBURLRequest& request, Handler handler) {
    // Posting under the lock orders every request before a stop, which aborts it and
    // so still answers it; after the stop requests fail at once.
    std::lock_guard lock(m_mutex);
    if (!m_worker && !m_stopped && QCoreApplication::instance()) {
        m_worker = std::make_shared<Worker>();
        qAddPostRoutine(stopIMDBNetworkThread);
    }
    if (!m_worker) {
        deliver(handler, {{},
                          std::nullopt,
                          KDURLError::errorWithCode(KDURLErrorUnknown, request.url,
                                                    u"The network is not available."_s)});
        return;
    }
    Worker* worker = m_worker.get();
    QMetaObject::invokeMethod(worker, [worker, request, handler] { worker->start(request, handler); });
}
