/*
 * Runs requests on one network thread and hands each outcome to a completion. The calling thread
 * wraps the request in a task and posts its start under the session mutex; after that the reply's
 * signals drive reading and finishing on the network thread. Whoever ends a transfer early first
 * sets a flag on the task and then aborts the reply, and the finishing step reads those flags to
 * tell why it ended. A synchronous request takes the same path, with its caller blocked on a
 * semaphore.
 */
#include "platform/urlsession/URLSession.h"
#include "platform/urlsession/URLSessionTask.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QCoreApplication>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

Error errorWithCode(int code, const QUrl& url, const QString& description) {
    QVariantMap userInfo{{Error::LocalizedDescriptionKey, description},
                         {u"NSErrorFailingURLKey"_s, url}};
    return Error(QString(URLErrorDomain), code, userInfo);
}

URLResponse responseOf(const QNetworkReply& reply) {
    URLResponse response;
    response.url = reply.url();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status becomes -1, which isHTTPResponse() reads as no HTTP answer.
    response.statusCode = status.isValid() ? status.toInt() : -1;
    for (const auto& pair : reply.rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    return response;
}

constexpr qint64 ReadAheadBytes = 1024 * 1024;

int timeoutMilliseconds(double seconds) {
    // Written as a negation so that NaN, like 0 and negative values, gets the 60 seconds.
    if (!(seconds > 0))
        return 60'000;
    // Rounding up keeps 0.0004 s at 1 ms instead of 0, and the cap of 86,400,000 ms keeps the cast
    // within int, even for infinity.
    return int(std::min(std::ceil(seconds * 1000.0), 24.0 * 3600 * 1000));
}

} // namespace

// -- Task ---------------------------------------------------------------------

URLSession::Task::Task(URLRequest request, Completion completion, bool deliverInPlace)
    : m_request(std::move(request)), m_completion(std::move(completion)), m_deliverInPlace(deliverInPlace) {}

void URLSession::Task::cancel() {
    if (m_done.load())
        return;
    // Set before the call is posted, so a start still waiting in the queue sees it and finishes
    // the task without sending.
    m_cancelled = true;
    if (auto worker = m_worker.lock()) {
        auto self = shared_from_this();
        QMetaObject::invokeMethod(worker.get(), [worker, self] { worker->cancel(self); });
    }
}

void URLSession::Task::finish(Result result) {
    // The exchange lets one caller through; a later finish returns here, so the completion can't
    // run twice.
    if (m_done.exchange(true))
        return;
    if (!m_completion)
        return;
    // The synchronous path runs its completion right here, so its blocked caller needs no free
    // thread of the global queue.
    if (m_deliverInPlace) {
        m_completion(result.data, result.response, result.error);
        return;
    }
    DispatchQueue::global()->async([completion = m_completion, result = std::move(result)] {
        completion(result.data, result.response, result.error);
    });
}

// -- Worker -------------------------------------------------------------------

URLSession::Worker::Worker() : NetworkThreadWorker(u"URLSession"_s) {}

void URLSession::Worker::configureManager(QNetworkAccessManager& manager) { manager.setCookieJar(nullptr); }

QNetworkReply* URLSession::Worker::send(const URLRequest& request) {
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Manual leaves the cookie jar out in both directions; a Cookie header set by the caller is
    // still sent.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(headerTextForWire(name), headerTextForWire(value));
    return sendWithMethod(networkRequest, request.method, request.body);
}

void URLSession::Worker::start(const std::shared_ptr<Task>& task) {
    if (task->isCancelled()) {
        task->finish({{}, {}, errorWithCode(ErrorCancelled, task->request().url, u"cancelled"_s)});
        return;
    }
    QNetworkReply* reply = send(task->request());
    // The network layer reads no further ahead than this, so a server that sends faster than
    // the body is taken never piles its bytes up in between.
    reply->setReadBufferSize(ReadAheadBytes);
    task->reply = reply;
    // A transfer that makes no progress for the request's time-out fails as timed out.
    auto* timer = new QTimer(reply);
    // The reply is the timer's parent, so the timer goes away with it.
    timer->setSingleShot(true);
    timer->setInterval(timeoutMilliseconds(task->request().timeoutInterval));
    // The flag must come before abort(), which can emit finished before it returns, and finished
    // reads the flag.
    QObject::connect(timer, &QTimer::timeout, reply, [task, reply] {
        task->timedOut = true;
        reply->abort();
    });
    timer->start();
    // Starting a running timer begins its interval again, so this limits silence, not total time:
    // with 60 seconds, a reply that brings bytes every 50 seconds never times out.
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [this, task, reply, timer] { received(task, reply, timer); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, task, reply] { finished(task, reply); });
}

void URLSession::Worker::received(const std::shared_ptr<Task>& task, QNetworkReply* reply, QTimer* timer) {
    if (task->stoppedEarly || task->tooLarge)
        return;
    timer->start();
    takeBody(task, reply);
}

// Moves what the reply holds straight into the task's one body buffer, which grows with
// what arrives; a body that would pass the maximum is dropped before it is read.
void URLSession::Worker::takeBody(const std::shared_ptr<Task>& task, QNetworkReply* reply) {
    const URLRequest& request = task->request();
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return;
    // A body of exactly the maximum passes; with a maximum of 1000, 900 bytes held and 101
    // available make 1001 and fail. Requests with stopAfterBytes skip this check, as the cut below
    // bounds them.
    if (request.stopAfterBytes < 0 && task->body.size() + available > request.maximumBodySize) {
        task->body = QByteArray();
        task->tooLarge = true;
        reply->abort();
        return;
    }
    const qsizetype had = task->body.size();
    task->body.resize(had + qsizetype(available));
    const qint64 read = reply->read(task->body.data() + had, available);
    // Shrinks the buffer to what was really read; a failed read returns -1 and counts as 0,
    // leaving the earlier bytes intact.
    task->body.resize(had + qsizetype(std::max<qint64>(read, 0)));
    // With stopAfterBytes 100, 80 bytes held and 50 more read make 130, which are cut to 100
    // before the abort.
    if (request.stopAfterBytes >= 0 && task->body.size() >= request.stopAfterBytes) {
        task->body.truncate(request.stopAfterBytes);
        task->stoppedEarly = true;
        reply->abort();
    }
}

void URLSession::Worker::finished(const std::shared_ptr<Task>& task, QNetworkReply* reply) {
    const QUrl& url = task->request().url;
    // Picks up bytes left in the reply when it ended. This call can itself set tooLarge or
    // stoppedEarly, so the flags are tested again below.
    if (!task->stoppedEarly && !task->tooLarge && !task->cancelledByCaller && !task->timedOut)
        takeBody(task, reply);
    URLResponse response = responseOf(*reply);
    Result result;
    // The flags are tested before the reply's own error, because an abort leaves the same error
    // whatever its cause. An HTTP status counts as an answer, so a 404 yields its body and
    // response without an error.
    if (task->cancelledByCaller)
        result.error = errorWithCode(ErrorCancelled, url, u"cancelled"_s);
    else if (task->timedOut)
        result.error = errorWithCode(ErrorTimedOut, url, u"The request timed out."_s);
    else if (task->tooLarge)
        result.error = errorWithCode(ErrorDataLengthExceedsMaximum, url, u"The resource exceeds the maximum size."_s);
    else if (task->stoppedEarly || response.isHTTPResponse() || reply->error() == QNetworkReply::NoError)
        result = {std::move(task->body), std::move(response), std::nullopt};
    else
        result.error = errorWithCode(URLErrorCodeForNetworkError(reply->error()), url, reply->errorString());
    // Makes a cancel that arrives later do nothing. The reply is deleted later because its own
    // signal is still running.
    task->reply = nullptr;
    reply->deleteLater();
    task->finish(std::move(result));
}

void URLSession::Worker::cancel(const std::shared_ptr<Task>& task) {
    if (task->reply) {
        task->cancelledByCaller = true;
        task->reply->abort();
    }
    // A task not started yet finishes when its start sees the flag.
}

// -- Session ------------------------------------------------------------------

URLSession& URLSession::shared() {
    // Never destroyed: it stops with the application object, and a process that ends
    // without one must not join a running thread from a static destructor.
    static URLSession* session = [] {
        auto* made = new URLSession;
        qAddPostRoutine([] { URLSession::shared().stop(); });
        return made;
    }();
    return *session;
}

URLSession::URLSession() = default;

URLSession::~URLSession() { stop(); }

void URLSession::stop() {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // Taken out under the lock but stopped outside it, so threads that need the mutex don't
        // wait for the join. A second stop finds nothing to do.
        worker = std::move(m_worker);
    }
    if (worker)
        worker->stop();
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(const URLRequest& request, Completion completion) {
    auto task = std::make_shared<Task>(request, std::move(completion), false);
    // Posting under the lock orders every task before a stop, which aborts it and so
    // still answers it; after the stop tasks fail at once.
    std::lock_guard lock(m_mutex);
    if (!m_worker && !m_stopped && QCoreApplication::instance())
        m_worker = std::make_shared<Worker>();
    if (!m_worker) {
        // Delivery goes through the global queue here, so the completion doesn't run under the
        // lock.
        task->finish({{}, {}, errorWithCode(ErrorUnknown, request.url, u"The network is not available."_s)});
        return task;
    }
    task->setWorker(m_worker);
    Worker* worker = m_worker.get();
    QMetaObject::invokeMethod(worker, [worker, task] { worker->start(task); });
    return task;
}

URLSession::Result URLSession::sendSynchronousRequest(const URLRequest& request) {
    const bool onMain = QCoreApplication::instance()
                        && QThread::currentThread() == QCoreApplication::instance()->thread();
    bool onSessionThread = false;
    {
        std::lock_guard lock(m_mutex);
        onSessionThread = m_worker && m_worker->isNetworkThread();
    }
    if (onMain || onSessionThread)
        return {{}, {}, errorWithCode(ErrorUnknown, request.url,
                                      u"A synchronous request can't be made on this thread."_s)};
    // The completion shares ownership of both, so the semaphore outlives signal() even if the
    // waiting thread returns first.
    auto result = std::make_shared<Result>();
    auto done = std::make_shared<DispatchSemaphore>(0);
    auto task = std::make_shared<Task>(
        request,
        [result, done](const std::optional<QByteArray>& data, const std::optional<URLResponse>& response,
                       const std::optional<Error>& error) {
            *result = {data, response, error};
            // Signalled after the result is written, since the waiter reads it as soon as it
            // wakes.
            done->signal();
        },
        true);
    {
        // The lock ends with this block, before the wait, so other threads can use or stop the
        // session meanwhile.
        std::lock_guard lock(m_mutex);
        if (!m_worker && !m_stopped && QCoreApplication::instance())
            m_worker = std::make_shared<Worker>();
        if (!m_worker)
            return {{}, {}, errorWithCode(ErrorUnknown, request.url, u"The network is not available."_s)};
        task->setWorker(m_worker);
        Worker* worker = m_worker.get();
        QMetaObject::invokeMethod(worker, [worker, task] { worker->start(task); });
    }
    (void)done->wait();
    return *result;
}

} // namespace platform
