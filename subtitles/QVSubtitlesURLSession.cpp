/*
 * Runs HTTP transfers on one dedicated thread and hands each outcome to its handler on a global
 * dispatch queue. dataTask() creates the worker when needed and posts start() to its thread, where
 * the reply is made, watched for size and turned into a result. Cancelling a task sets its flag
 * and posts an abort to that same thread. At application shutdown the worker is taken out of the
 * session, its open replies are aborted and its thread is joined. The session mutex guards the
 * worker pointer and the stopped flag; each task has its own mutex for its abort function.
 */
#include "subtitles/QVSubtitlesURLSession.h"

#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

constexpr int ErrorDataLengthExceedsMaximum = -1103;

// Going through the queue keeps a slow handler from holding up the network thread, and lets
// dataTask() report a failure while it holds the session mutex.
void deliver(const QVSubtitlesURLSession::Handler& handler, QVSubtitlesURLSession::Reply reply) {
    platform::DispatchQueue::global()->async([handler, reply = std::move(reply)] { handler(reply); });
}

QVSubtitlesURLSession::Reply replyOf(QNetworkReply& reply, bool tooLarge) {
    // Tested first, because the abort for size would otherwise be reported as an ordinary
    // cancelled transfer.
    if (tooLarge)
        return {{}, std::nullopt,
                KDURLError::errorWithCode(ErrorDataLengthExceedsMaximum, reply.url(),
                                          u"The resource exceeds the maximum size."_s)};
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports statuses such as 404 as errors too. Those still count as answers and keep their
    // body; without a status there was no HTTP answer at all.
    if (!status.isValid() || (reply.error() != QNetworkReply::NoError && !KDURLError::isHTTPStatusError(reply.error())))
        return {{}, std::nullopt,
                KDURLError::errorWithCode(KDURLError::codeForNetworkError(reply.error()), reply.url(),
                                          reply.errorString())};
    return {reply.readAll(), status.toInt(), std::nullopt};
}

} // namespace

// Lives on the network thread; everything but the constructor and stop() runs there.
class QVSubtitlesURLSession::Worker : public QObject, public std::enable_shared_from_this<Worker> {
public:
    // Once moved, the worker gets its queued calls on the new thread; calls posted before the
    // event loop runs wait there. The QThread object itself stays with the thread that created it.
    Worker() {
        m_thread.setObjectName(u"QVSubtitlesURLSession"_s);
        moveToThread(&m_thread);
        m_thread.start();
    }

    // Must be called from another thread: the blocking call and the wait would both deadlock on
    // the network thread.
    void stop() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                for (QNetworkReply* reply : m_manager ? m_manager->findChildren<QNetworkReply*>()
                                                      : QList<QNetworkReply*>()) {
                    reply->abort(); // delivers its failure
                    // The finished handler has already asked for deleteLater(). Deleting a QObject
                    // drops its pending events, so the reply is not freed twice.
                    delete reply;
                }
                delete m_manager;
                m_manager = nullptr;
                // Only the object's current thread may move it away, so this happens before the
                // thread ends.
                moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        // The thread must have ended before the worker is destroyed, since destroying a running
        // QThread is fatal.
        m_thread.wait();
    }

    void start(const Request& request, const std::shared_ptr<Task>& task, const Handler& handler) {
        // A task cancelled while start() was still queued ends here without any network traffic.
        if (task->isCancelled()) {
            deliver(handler, {{}, std::nullopt,
                              KDURLError::errorWithCode(KDURLErrorCancelled, request.url, u"cancelled"_s)});
            return;
        }
        QNetworkRequest networkRequest(request.url);
        networkRequest.setTransferTimeout(request.timeoutMs);
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        for (const auto& [name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        QNetworkReply* reply = manager().sendCustomRequest(networkRequest, request.method, request.body);
        // Shared by the two handlers below, which run after this function has returned.
        auto tooLarge = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, tooLarge](qint64 received, qint64 total) {
                             // The announced total stops a large body early; when it is unknown Qt
                             // gives -1, and the received count catches the excess. A body of
                             // exactly the maximum size passes.
                             if (received > MaximumBodySize || total > MaximumBodySize) {
                                 *tooLarge = true;
                                 // abort() emits finished before it returns, so the flag has to be
                                 // set first.
                                 reply->abort();
                             }
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, handler] {
            deliver(handler, replyOf(*reply, *tooLarge));
            // A reply must not be deleted directly inside its own signal.
            reply->deleteLater();
        });
        // Becomes null when the reply is deleted, so cancelling a finished transfer does nothing.
        QPointer<QNetworkReply> guarded(reply);
        std::lock_guard lock(task->m_mutex);
        // The abort runs on this thread, where the reply lives; the worker outlives
        // its replies, so it is the context while it exists.
        task->m_abort = [weakWorker = weak_from_this(), guarded] {
            if (std::shared_ptr<Worker> worker = weakWorker.lock())
                QMetaObject::invokeMethod(worker.get(), [guarded] {
                    if (guarded)
                        guarded->abort();
                });
        };
        // Covers a cancel() that found no abort function yet. It sets the flag before taking the
        // mutex, so either it sees the function stored above or this test sees the flag.
        if (task->isCancelled())
            reply->abort();
    }

private:
    // Created on first use inside start(), so the manager belongs to the network thread, as its
    // parent and its replies do.
    QNetworkAccessManager& manager() {
        if (!m_manager)
            m_manager = new QNetworkAccessManager(this);
        return *m_manager;
    }

    QThread m_thread;
    QNetworkAccessManager* m_manager = nullptr;
};

void QVSubtitlesURLSession::Task::cancel() {
    m_cancelled = true;
    std::function<void()> abort;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so the mutex is not held while the abort is
        // posted.
        abort = m_abort;
    }
    if (abort)
        abort();
}

void stopSubtitlesURLSession() {
    QVSubtitlesURLSession& session = QVSubtitlesURLSession::shared();
    std::shared_ptr<QVSubtitlesURLSession::Worker> worker;
    {
        std::lock_guard lock(session.m_mutex);
        // Set together with taking the worker, so a later dataTask() cannot start a new thread
        // during shutdown.
        session.m_stopped = true;
        // Moved out so that the blocking stop() runs without the session mutex.
        worker = std::move(session.m_worker);
    }
    if (worker)
        worker->stop();
}

QVSubtitlesURLSession& QVSubtitlesURLSession::shared() {
    // Never destroyed: it stops with the application object, and a process that ends
    // without one must not join a running thread from a static destructor.
    static QVSubtitlesURLSession* session = new QVSubtitlesURLSession;
    return *session;
}

std::shared_ptr<QVSubtitlesURLSession::Task> QVSubtitlesURLSession::dataTask(const Request& request,
                                                                             Handler handler) {
    auto task = std::make_shared<Task>();
    std::lock_guard lock(m_mutex);
    // Without an application object nothing would stop the thread, so none is started; a later
    // call can still succeed once the object exists.
    if (!m_worker && !m_stopped && QCoreApplication::instance()) {
        m_worker = std::make_shared<Worker>();
        qAddPostRoutine(stopSubtitlesURLSession);
    }
    if (!m_worker) {
        deliver(handler, {{}, std::nullopt,
                          KDURLError::errorWithCode(KDURLErrorUnknown, request.url, u"The network is not available."_s)});
        return task;
    }
    Worker* worker = m_worker.get();
    // Posted while the mutex is held. Shutdown takes the worker under the same mutex, so each
    // start() queued here runs before the call that aborts open replies.
    QMetaObject::invokeMethod(worker, [worker, request, task, handler] { worker->start(request, task, handler); });
    return task;
}
