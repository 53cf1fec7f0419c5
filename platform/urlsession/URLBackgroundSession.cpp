/*
 * Keeps the table of download tasks and their states, passes network work to a Worker and carries
 * its results to the delegate queue. A task's resume, suspend and cancel come back to the session,
 * which changes the state, calls the worker and saves the table; the worker answers through the
 * deliver methods. m_mutex guards the table and m_workerMutex the worker. saveTable() takes
 * m_mutex itself, so callers must have released it.
 */
#include "platform/urlsession/URLBackgroundSession.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLBackgroundSessionWorker.h"
#include "platform/urlsession/URLSession.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

const QString tableName = u"tasks.cbor"_s;
// Bounds what a foreign or damaged table can make us read.
constexpr qint64 maximumTableSize = 16 * 1024 * 1024;

} // namespace

// -- Task ---------------------------------------------------------------------

URLSessionDownloadTask::URLSessionDownloadTask(std::weak_ptr<URLBackgroundSession> session, qint64 identifier,
                                               QUrl url)
    : m_session(std::move(session)), m_identifier(identifier), m_url(std::move(url)) {}

URLSessionDownloadTask::State URLSessionDownloadTask::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

// Swapping and reading the old state under one lock lets exactly one of several racing callers see
// a given transition. The deliver methods rely on this to complete a task once.
URLSessionDownloadTask::State URLSessionDownloadTask::exchangeState(State state) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_state, state);
}

QByteArray URLSessionDownloadTask::entityTag() const {
    std::lock_guard lock(m_mutex);
    return m_entityTag;
}

QByteArray URLSessionDownloadTask::lastModified() const {
    std::lock_guard lock(m_mutex);
    return m_lastModified;
}

void URLSessionDownloadTask::setValidators(QByteArray entityTag, QByteArray lastModified) {
    std::lock_guard lock(m_mutex);
    m_entityTag = std::move(entityTag);
    m_lastModified = std::move(lastModified);
}

// The session is held weakly: once it is gone, this and the two calls below do nothing. While it
// exists, the locked pointer keeps it alive for the length of the call.
void URLSessionDownloadTask::resume() {
    if (auto session = m_session.lock())
        session->resumeTask(shared_from_this());
}

void URLSessionDownloadTask::suspend() {
    if (auto session = m_session.lock())
        session->suspendTask(shared_from_this());
}

void URLSessionDownloadTask::cancel() {
    if (auto session = m_session.lock())
        session->cancelTask(shared_from_this());
}

// -- Session ------------------------------------------------------------------

std::shared_ptr<URLBackgroundSession> URLBackgroundSession::make(const QString& identifier, const QString& folder,
                                                                 std::weak_ptr<URLSessionDownloadDelegate> delegate,
                                                                 std::shared_ptr<DispatchQueue> delegateQueue) {
    std::shared_ptr<URLBackgroundSession> session(
        new URLBackgroundSession(identifier, folder, std::move(delegate), std::move(delegateQueue)));
    // Loading hands weak_from_this() to the tasks, which is empty until a shared_ptr owns the
    // session, so it cannot move into the constructor.
    session->loadTable();
    return session;
}

URLBackgroundSession::URLBackgroundSession(QString identifier, QString folder,
                                           std::weak_ptr<URLSessionDownloadDelegate> delegate,
                                           std::shared_ptr<DispatchQueue> delegateQueue)
    : m_identifier(std::move(identifier)), m_folder(std::move(folder)), m_delegate(std::move(delegate)),
      m_delegateQueue(std::move(delegateQueue)) {
    QDir().mkpath(m_folder);
}

// The worker keeps a plain pointer to the session, so its thread must be stopped before the
// members are destroyed.
URLBackgroundSession::~URLBackgroundSession() { invalidate(); }

QString URLBackgroundSession::partialPath(qint64 identifier) const {
    return m_folder + u"/%1.part"_s.arg(identifier);
}

// A missing, oversized or undecodable table leaves the session empty, with identifiers starting at
// 1. The saved state is not read back.
void URLBackgroundSession::loadTable() {
    QFile file(m_folder + u'/' + tableName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumTableSize)
        return;
    const QCborMap table = QCborValue::fromCbor(file.readAll()).toMap();
    std::lock_guard lock(m_mutex);
    m_nextIdentifier = std::max<qint64>(1, table.value(u"nextIdentifier"_s).toInteger(1));
    for (const QCborValue& value : table.value(u"tasks"_s).toArray()) {
        const QCborMap entry = value.toMap();
        const qint64 identifier = entry.value(u"identifier"_s).toInteger(-1);
        const QUrl url(entry.value(u"url"_s).toString());
        // Skips entries without a usable identifier or URL; of two entries with the same
        // identifier the first stays.
        if (identifier < 0 || !url.isValid() || m_tasks.count(identifier))
            continue;
        auto task = std::make_shared<URLSessionDownloadTask>(weak_from_this(), identifier, url);
        task->setValidators(entry.value(u"etag"_s).toByteArray(), entry.value(u"lastModified"_s).toByteArray());
        m_tasks[identifier] = task;
        // Keeps the next identifier above every loaded one, whatever the table says: a stored 3
        // beside a task 7 gives 8. Otherwise a new task could take over another task's partial
        // file.
        m_nextIdentifier = std::max(m_nextIdentifier, identifier + 1);
    }
}

// The lock is held through the write, so concurrent saves follow one another and the last one on
// disk has the newest table. Each task's own mutex is taken inside m_mutex, so code holding a
// task's mutex must not call in here.
void URLBackgroundSession::saveTable() {
    std::lock_guard lock(m_mutex);
    QCborArray tasks;
    for (const auto& [identifier, task] : m_tasks) {
        const bool running = task->state() == URLSessionDownloadTask::State::Running;
        tasks.append(QCborMap{{u"identifier"_s, identifier},
                              {u"url"_s, task->originalURL().toString()},
                              {u"state"_s, running ? u"running"_s : u"suspended"_s},
                              {u"etag"_s, task->entityTag()},
                              {u"lastModified"_s, task->lastModified()}});
    }
    const QCborMap table{{u"nextIdentifier"_s, m_nextIdentifier}, {u"tasks"_s, tasks}};
    QSaveFile file(m_folder + u'/' + tableName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(table.toCborValue().toCbor());
        (void)file.commit();
    }
}

// Made on first need, so a session that just lists its tasks starts no thread. A rate limit set
// earlier is passed on here. Null once the session is invalidated.
URLBackgroundSession::Worker* URLBackgroundSession::worker() {
    if (!m_worker && !m_invalidated) {
        m_worker = std::make_unique<Worker>(this);
        m_worker->setRateLimit(m_rateLimit);
    }
    return m_worker.get();
}

std::shared_ptr<URLSessionDownloadTask> URLBackgroundSession::downloadTaskWithURL(const QUrl& url) {
    std::shared_ptr<URLSessionDownloadTask> task;
    {
        std::lock_guard lock(m_mutex);
        // Taking the identifier and registering the task happen under one lock. The table is saved
        // before the caller gets the task, which keeps the number from being given out again after
        // a restart.
        task = std::make_shared<URLSessionDownloadTask>(weak_from_this(), m_nextIdentifier++, url);
        m_tasks[task->taskIdentifier()] = task;
    }
    saveTable();
    return task;
}

void URLBackgroundSession::getTasksWithCompletion(std::function<void(const Tasks&)> completion) {
    Tasks tasks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [identifier, task] : m_tasks)
            tasks.append(task);
    }
    // The completion gets a snapshot and runs without m_mutex, so it may call back into the
    // session.
    m_delegateQueue->async([completion = std::move(completion), tasks] { completion(tasks); });
}

void URLBackgroundSession::setRateLimit(qint64 bytesPerSecond) {
    std::lock_guard lock(m_workerMutex);
    m_rateLimit = bytesPerSecond;
    if (m_worker)
        m_worker->setRateLimit(bytesPerSecond);
}

qint64 URLBackgroundSession::rateLimit() const {
    std::lock_guard lock(m_workerMutex);
    return m_rateLimit;
}

void URLBackgroundSession::invalidate() {
    std::lock_guard lock(m_workerMutex);
    // Set before the worker goes, so that worker() cannot make another one. A second call finds no
    // worker and changes nothing.
    m_invalidated = true;
    if (m_worker)
        m_worker->stop();
    m_worker.reset();
}

bool URLBackgroundSession::isKnown(qint64 identifier) const {
    std::lock_guard lock(m_mutex);
    return m_tasks.count(identifier) > 0;
}

// The worker never takes m_workerMutex, so holding it across a blocking call into
// the worker is safe; m_mutex is never held across one (the worker takes it).
void URLBackgroundSession::resumeTask(const std::shared_ptr<URLSessionDownloadTask>& task) {
    // Completed and cancelled tasks have left the table, so resuming them does nothing.
    if (!isKnown(task->taskIdentifier()))
        return;
    {
        std::lock_guard lock(m_workerMutex);
        Worker* current = worker();
        // Checked and changed under m_workerMutex, so two resumes at once start one transfer.
        if (!current || task->state() != URLSessionDownloadTask::State::Suspended)
            return;
        task->exchangeState(URLSessionDownloadTask::State::Running);
        // Posted to the worker's thread without waiting. A later suspend posts its blocking stop
        // behind this call, so it finds the transfer already started.
        QMetaObject::invokeMethod(current, [current, task] { current->start(task); });
    }
    saveTable();
}

void URLBackgroundSession::suspendTask(const std::shared_ptr<URLSessionDownloadTask>& task) {
    {
        std::lock_guard lock(m_workerMutex);
        if (task->state() != URLSessionDownloadTask::State::Running)
            return;
        task->exchangeState(URLSessionDownloadTask::State::Suspended);
        // The partial file stays, and since the call blocks, it is closed by the time the table is
        // saved.
        stopTransfer(task->taskIdentifier(), false);
    }
    saveTable();
}

void URLBackgroundSession::cancelTask(const std::shared_ptr<URLSessionDownloadTask>& task) {
    // Claims the task first; one that was already cancelling or completed gets its state back. If
    // the worker finishes the download in between, deliverFinish() sets Completed, and
    // deliverFailure() below sees that and stays silent.
    const auto previous = task->exchangeState(URLSessionDownloadTask::State::Canceling);
    if (previous == URLSessionDownloadTask::State::Canceling || previous == URLSessionDownloadTask::State::Completed) {
        task->exchangeState(previous);
        return;
    }
    {
        std::lock_guard lock(m_workerMutex);
        stopTransfer(task->taskIdentifier(), true);
    }
    deliverFailure(task, Error(QString(URLErrorDomain), URLSession::ErrorCancelled,
                               {{Error::LocalizedDescriptionKey, u"cancelled"_s},
                                {u"NSErrorFailingURLKey"_s, task->originalURL()}}));
}

// Without a worker nobody has the file open, so it can be removed right here. Otherwise the worker
// closes and removes it on its own thread. The call blocks until then and must not come from the
// network thread, which would wait for itself.
void URLBackgroundSession::stopTransfer(qint64 identifier, bool deleteFile) {
    if (!m_worker) {
        if (deleteFile)
            QFile::remove(partialPath(identifier));
        return;
    }
    Worker* current = m_worker.get();
    QMetaObject::invokeMethod(
        current, [current, identifier, deleteFile] { current->stopTransfer(identifier, deleteFile); },
        Qt::BlockingQueuedConnection);
}

void URLBackgroundSession::forget(qint64 identifier) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(identifier);
    }
    saveTable();
}

void URLBackgroundSession::deliverProgress(const std::shared_ptr<URLSessionDownloadTask>& task, qint64 delta,
                                           qint64 written, qint64 expected) {
    // The captured pointer keeps the session alive until the queued call has run. The delegate is
    // looked up at that moment, so one that has gone by then is skipped.
    auto self = shared_from_this();
    m_delegateQueue->async([self, task, delta, written, expected] {
        if (auto delegate = self->m_delegate.lock())
            delegate->didWriteData(*self, task, delta, written, expected);
    });
}

void URLBackgroundSession::deliverFinish(const std::shared_ptr<URLSessionDownloadTask>& task, const QString& path) {
    if (task->exchangeState(URLSessionDownloadTask::State::Completed) == URLSessionDownloadTask::State::Completed)
        return;
    forget(task->taskIdentifier());
    auto self = shared_from_this();
    // The delegate has to move or copy the file inside didFinishDownloadingToURL, because it is
    // removed right after. The removal also happens without a delegate, since the table no longer
    // names the file. The completion call comes last.
    m_delegateQueue->async([self, task, path] {
        auto delegate = self->m_delegate.lock();
        if (delegate)
            delegate->didFinishDownloadingToURL(*self, task, path);
        QFile::remove(path);
        if (delegate)
            delegate->didCompleteWithError(*self, task, std::nullopt);
    });
}

// Network failures and cancellation both end here; whichever settles the task first is the one the
// delegate hears of.
void URLBackgroundSession::deliverFailure(const std::shared_ptr<URLSessionDownloadTask>& task, const Error& error) {
    if (task->exchangeState(URLSessionDownloadTask::State::Completed) == URLSessionDownloadTask::State::Completed)
        return;
    forget(task->taskIdentifier());
    auto self = shared_from_this();
    m_delegateQueue->async([self, task, error] {
        if (auto delegate = self->m_delegate.lock())
            delegate->didCompleteWithError(*self, task, error);
    });
}

} // namespace platform
