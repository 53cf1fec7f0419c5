/*
 * Turns requests into tasks and carries each task from creation to its completion handler or its
 * delegate messages. The session's factories build a task and pass it to configureTask(), which
 * fills it in and puts it in the session's set; resume() then gives it a connection. Connection
 * events come back through post() on the task's queue, where the task stores the body in memory or
 * writes it to a file, then calls complete(). From there the session queues any delegate messages
 * and drops the task from its set. Tasks hold their session weakly, while the session holds its
 * tasks strongly until they complete or are cancelled.
 */
#include "crashsdk/network/FLTURLSession.h"

#include "crashsdk/network/FLTURLConnection.h"

#include <QDir>
#include <QFile>
#include <QUuid>

using namespace Qt::StringLiterals;

// --- configuration ---

FLTURLSessionConfiguration FLTURLSessionConfiguration::defaultSessionConfiguration() {
    return {};
}

// Gives the same plain values as the default configuration; nothing in the struct tells the two
// apart.
FLTURLSessionConfiguration FLTURLSessionConfiguration::ephemeralSessionConfiguration() {
    return {};
}

std::optional<FLTURLSessionConfiguration> FLTURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    const QString&) {
    return std::nullopt;
}

// --- tasks ---

FLTURLSessionTask::~FLTURLSessionTask() = default;

KELURLRequest FLTURLSessionTask::originalRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
}

KELURLResponse FLTURLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

KELOptionalError FLTURLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

QString FLTURLSessionTask::taskDescription() const {
    std::lock_guard lock(mutex_);
    return description_;
}

void FLTURLSessionTask::setTaskDescription(const QString& description) {
    std::lock_guard lock(mutex_);
    description_ = description;
}

void FLTURLSessionTask::resume() {
    // The block holds the task strongly, so a caller may drop its own pointer right after
    // resume().
    queue_->async([self = shared_from_this()] {
        const std::shared_ptr<FLTURLSession> session = self->session_.lock();
        std::lock_guard lock(self->mutex_);
        // connection_ is never reset, so it also marks a task that has been started, even one that
        // has since completed. A task whose session is gone does not start.
        if (self->connection_ || self->cancelled_ || !session)
            return;
        // The challenge is answered on the network thread, just before the handshake.
        std::weak_ptr<FLTURLSession> weakSession = session;
        // The connection belongs to the task and the task to the session's set, so a strong
        // session pointer in this lambda would close a cycle and keep all three alive. The host is
        // copied because the lambda runs later, on another thread.
        self->connection_ = std::make_shared<FLTURLConnection>(
            self, self->request_,
            [weakSession, host = self->request_.url.host()] {
                const auto alive = weakSession.lock();
                return alive ? alive->challengeAnswer(host) : KELChallengeAnswer{};
            },
            self->maximumBodySize_);
        self->connection_->start();
    });
}

void FLTURLSessionTask::cancel() {
    // Set before the connection is looked up. Either the block in resume() sees the flag and
    // starts nothing, or it already holds mutex_ and cancelConnection() waits, then finds the
    // connection it stored. In the other order a connection could start just after the lookup and
    // run on.
    cancelled_ = true;
    cancelConnection();
    // A cancelled task never completes, so nothing else would let it go: its session drops
    // it from its set, and the completion it holds (which may hold the session's owner) is
    // released on the task's queue, after any completion already running there.
    queue_->async([self = shared_from_this()] { self->releaseCompletion(); });
    if (const auto session = session_.lock())
        session->removeTaskFromSet(shared_from_this());
}

void FLTURLSessionTask::cancelConnection() {
    std::shared_ptr<FLTURLConnection> connection;
    {
        // Only the pointer is copied under the lock; cancel() is called after it is released, so
        // that the connection's work never runs inside this task's mutex.
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (connection)
        connection->cancel();
}

void FLTURLSessionTask::post(std::function<void()> event) {
    queue_->async([self = shared_from_this(), event = std::move(event)] {
        // Checked when the event runs, not when it is posted, so events already waiting in the
        // queue are dropped too once the task is cancelled or completed.
        if (!self->cancelled_ && !self->completed_)
            event();
    });
}

void FLTURLSessionTask::setError(const KELError& error) {
    std::lock_guard lock(mutex_);
    if (!error_)
        error_ = error;
}

void FLTURLSessionTask::didReceiveResponse(const KELHTTPURLResponse& response) {
    if (const auto session = session_.lock())
        session->taskDidReceiveResponse(*this, response);
    std::lock_guard lock(mutex_);
    response_ = response;
}

void FLTURLSessionTask::didReceiveData(const QByteArray&) {}

void FLTURLSessionTask::didFail(const KELError& error) {
    setError(error);
    complete();
}

void FLTURLSessionTask::didFinishLoading() {
    complete();
}

QByteArray FLTURLSessionDataTask::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void FLTURLSessionDataTask::didReceiveData(const QByteArray& data) {
    {
        std::lock_guard lock(mutex_);
        data_ += data;
    }
    if (const auto session = session_.lock())
        session->taskDidReceiveData(*this, data);
}

void FLTURLSessionDataTask::releaseCompletion() {
    completion_ = nullptr;
}

// Each accessor takes the lock and returns a copy, so mutex_ is free while the handler runs and
// the handler may call the task's own accessors. A task with a handler has invokesDelegate_ false,
// so for it taskDidComplete() sends no message and only removes it from the set.
void FLTURLSessionDataTask::complete() {
    completed_ = true;
    if (completion_)
        completion_(data(), response(), error());
    if (const auto session = session_.lock())
        session->taskDidComplete(*this, error());
}

// Covers a task that never completed, such as one cancelled halfway: its partial file goes with
// the last reference to the task.
FLTURLSessionDownloadTask::~FLTURLSessionDownloadTask() {
    cleanup();
}

bool FLTURLSessionDownloadTask::openStream() {
    // The file is opened once, at the first use. A failed open leaves stream_ set but closed, so
    // later calls report the failure again instead of trying anew.
    if (stream_)
        return stream_->isOpen();
    stream_ = std::make_unique<QFile>(target_);
    // Unbuffered: a short write shows at once, not at a later flush.
    return stream_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

// Writes the body to the file and nowhere else: data() stays empty for a download, and the
// delegate gets no data messages for it. If a chunk of 4096 bytes is written only up to 1000, the
// sizes differ and the task ends with an error.
void FLTURLSessionDownloadTask::didReceiveData(const QByteArray& data) {
    if (!openStream() || stream_->write(data) != data.size())
        return streamError();
}

void FLTURLSessionDownloadTask::didFinishLoading() {
    // Opening here as well gives an empty body its file: no data event came, yet the handler or
    // delegate is still handed a path that exists.
    if (!openStream() || !stream_->flush())
        return streamError();
    stream_->close();
    complete();
}

// A body that cannot be written whole ends the task: a short write is never a success.
void FLTURLSessionDownloadTask::streamError() {
    if (stream_)
        stream_->close();
    // The connection may still be receiving. Events it has already posted are dropped by post()
    // once complete() has set completed_.
    cancelConnection();
    setError(KELError{FLTURLSessionDownloadTaskError::domain, -1,
                      {{u"NSLocalizedDescription"_s, u"The downloaded body could not be written to %1."_s.arg(target_)}}});
    complete();
}

void FLTURLSessionDownloadTask::releaseCompletion() {
    FLTURLSessionDataTask::releaseCompletion();
    downloadCompletion_ = nullptr;
}

// The completion handler is given the target path even on failure, so it must look at the error
// before it uses the file. With a handler, the file is deleted soon after the handler returns,
// because delegateFor() then finds no delegate to pass it to; a handler that wants to keep the
// body must move or read it before returning.
void FLTURLSessionDownloadTask::complete() {
    completed_ = true;
    const KELOptionalError failure = error();
    if (downloadCompletion_)
        downloadCompletion_(target_, response(), failure);
    // The file message is queued before the completion message, so on a serial delegate queue the
    // delegate gets the file first. On failure, or with the session gone, nobody will take the
    // file and it is removed here.
    const auto session = session_.lock();
    if (!failure && session)
        session->downloadTaskDidFinish(*this, target_);
    else
        cleanup();
    if (session)
        session->taskDidComplete(*this, failure);
}

// May run more than once for a task, after delivery and again in the destructor. Removing a file
// that is gone or was moved away by its receiver does nothing.
void FLTURLSessionDownloadTask::cleanup() {
    if (stream_)
        stream_->close();
    if (!target_.isEmpty())
        QFile::remove(target_);
}

// --- session ---

std::shared_ptr<FLTURLSession> FLTURLSession::sessionWithConfiguration(const FLTURLSessionConfiguration& configuration) {
    return sessionWithConfiguration(configuration, {}, nullptr);
}

std::shared_ptr<FLTURLSession> FLTURLSession::sessionWithConfiguration(const FLTURLSessionConfiguration& configuration,
                                                                       std::weak_ptr<FLTURLSessionDelegate> delegate,
                                                                       std::shared_ptr<kel::OperationQueue> delegateQueue) {
    // A queue is made only for a live delegate. Without either, delegateQueue_ stays null,
    // delegateFor() then gives nothing, and getTasksWithCompletionHandler() uses the global queue.
    if (!delegateQueue && !delegate.expired())
        delegateQueue = newDefaultDelegateQueue();
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<FLTURLSession>(new FLTURLSession(configuration, std::move(delegate), std::move(delegateQueue)));
}

std::shared_ptr<kel::OperationQueue> FLTURLSession::newDefaultDelegateQueue() {
    static const QString className = u"FLTURLSession"_s;
    // The name ends in the static string's address in hexadecimal, without a prefix: an address of
    // 0x5581a0 gives "FLTURLSession 5581a0". The address is fixed for the process, so all default
    // queues share one name, which cannot tell sessions apart.
    return kel::OperationQueue::create(u"%1 %2"_s.arg(className).arg(quintptr(&className), 0, 16), 1);
}

FLTURLSession::FLTURLSession(const FLTURLSessionConfiguration& configuration, std::weak_ptr<FLTURLSessionDelegate> delegate,
                             std::shared_ptr<kel::OperationQueue> delegateQueue)
    : configuration_(configuration),
      delegateQueue_(std::move(delegateQueue)),
      queue_(kel::DispatchQueue::create(u"com.faultline.URLSession"_s)),
      delegate_(std::move(delegate)) {}

// Returns false for an invalidated session; the factories then return nullptr, and the completion
// handler is released without being called. From here on the set keeps the task alive, even if it
// is never resumed.
bool FLTURLSession::configureTask(const std::shared_ptr<FLTURLSessionTask>& task, const KELURLRequest& request) {
    {
        std::lock_guard lock(delegateMutex_);
        if (invalidated_)
            return false;
    }
    KELURLRequest copy = request;
    queue_->sync([&] {
        tasks_.append(task);
        for (const auto& [name, value] : configuration_.HTTPAdditionalHeaders)
            copy.addValue(name, value);
    });
    task->request_ = copy;
    task->session_ = weak_from_this();
    task->maximumBodySize_ = configuration_.maximumBodySize;
    return true;
}

std::shared_ptr<FLTURLSessionDataTask> FLTURLSession::dataTaskWithRequest(const KELURLRequest& request,
                                                                          FLTURLSessionDataTask::Completion completion) {
    auto task = std::make_shared<FLTURLSessionDataTask>();
    // Read before the move on the next line, which leaves `completion` in an unspecified state. A
    // task reports either to its handler or to the delegate, not to both.
    task->invokesDelegate_ = !completion;
    task->completion_ = std::move(completion);
    return configureTask(task, request) ? task : nullptr;
}

std::shared_ptr<FLTURLSessionUploadTask> FLTURLSession::uploadTaskWithRequest(const KELURLRequest& request,
                                                                              const QString& file,
                                                                              FLTURLSessionDataTask::Completion completion) {
    auto task = std::make_shared<FLTURLSessionUploadTask>();
    task->invokesDelegate_ = !completion;
    task->completion_ = std::move(completion);
    KELURLRequest streamed = request;
    // The in-memory body is cleared so that the file is the only body the request names.
    streamed.body.clear();
    streamed.bodyFile = file;
    return configureTask(task, streamed) ? task : nullptr;
}

std::shared_ptr<FLTURLSessionDownloadTask> FLTURLSession::downloadTaskWithRequest(
    const KELURLRequest& request, FLTURLSessionDownloadTask::Completion completion) {
    auto task = std::make_shared<FLTURLSessionDownloadTask>();
    task->invokesDelegate_ = !completion;
    task->downloadCompletion_ = std::move(completion);
    const QString folder =
        configuration_.temporaryDirectory.isEmpty() ? QDir::tempPath() : configuration_.temporaryDirectory;
    // A random name keeps downloads that share a folder apart. The folder itself must exist: it is
    // not created here, and a failed open ends the task through streamError().
    task->target_ = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return configureTask(task, request) ? task : nullptr;
}

std::shared_ptr<FLTURLSessionDownloadTask> FLTURLSession::downloadTaskWithURL(const QUrl& url) {
    KELURLRequest request;
    request.url = url;
    return downloadTaskWithRequest(request);
}

void FLTURLSession::getTasksWithCompletionHandler(
    std::function<void(QList<std::shared_ptr<FLTURLSessionTask>>, QList<std::shared_ptr<FLTURLSessionTask>>,
                       QList<std::shared_ptr<FLTURLSessionTask>>)>
        handler) {
    const auto run = [handler] { handler({}, {}, {}); };
    if (delegateQueue_)
        delegateQueue_->addOperationWithBlock(run);
    else
        kel::globalQueue().async(run);
}

void FLTURLSession::invalidateAndCancel() {
    queue_->sync([&] {
        // cancel() queues the removal from tasks_ instead of doing it at once, so the list does
        // not change during this walk; the removals run after this block.
        for (const std::shared_ptr<FLTURLSessionTask>& task : tasks_)
            task->cancel();
    });
    std::lock_guard lock(delegateMutex_);
    invalidated_ = true;
    delegate_.reset();
}

void FLTURLSession::finishTasksAndInvalidate() {
    std::lock_guard lock(delegateMutex_);
    invalidated_ = true;
    delegate_.reset();
}

// A task with a delegate that takes completion messages still counts until didCompleteWithError()
// has returned.
int FLTURLSession::liveTaskCount() const {
    int count = 0;
    queue_->sync([&] { count = int(tasks_.size()); });
    return count;
}

void FLTURLSession::removeTaskFromSet(const std::shared_ptr<FLTURLSessionTask>& task) {
    // Removing a task that has already left the set does nothing, so a cancel after completion is
    // harmless here.
    queue_->async([self = shared_from_this(), task] { self->tasks_.removeAll(task); });
}

// Gives the delegate only if this message should reach it. The strong pointer keeps it alive for
// the queued operation, so a message queued before an invalidation is still delivered. answers()
// runs with delegateMutex_ held, so it must not call back into session methods that lock it, such
// as the task factories or the invalidating calls.
std::shared_ptr<FLTURLSessionDelegate> FLTURLSession::delegateFor(FLTURLSessionDelegate::Message message,
                                                                  const FLTURLSessionTask& task) {
    std::lock_guard lock(delegateMutex_);
    std::shared_ptr<FLTURLSessionDelegate> delegate = delegate_.lock();
    if (!delegate || !task.invokesDelegate() || !delegate->answers(message) || !delegateQueue_)
        return nullptr;
    return delegate;
}

KELChallengeAnswer FLTURLSession::challengeAnswer(const QString& host) {
    std::shared_ptr<FLTURLSessionDelegate> delegate;
    {
        std::lock_guard lock(delegateMutex_);
        // The lock is dropped before the delegate is asked. Unlike delegateFor(), this does not
        // look at invokesDelegate(), so the delegate also answers for tasks that have a completion
        // handler. The call is made directly, not on the delegate queue, because the caller needs
        // the answer back.
        delegate = delegate_.lock();
    }
    if (!delegate || !delegate->answers(FLTURLSessionDelegate::Message::DidReceiveChallenge))
        return {};
    return delegate->didReceiveChallenge(*this, KELAuthenticationChallenge{host, true});
}

void FLTURLSession::taskDidReceiveResponse(FLTURLSessionTask& task, const KELHTTPURLResponse& response) {
    if (const auto delegate = delegateFor(FLTURLSessionDelegate::Message::DidReceiveResponse, task)) {
        // The operation owns the session, delegate and task and has its own copy of the response,
        // as it can run after this call has returned.
        delegateQueue_->addOperationWithBlock([self = shared_from_this(), delegate, task = task.shared_from_this(), response] {
            delegate->didReceiveResponse(*self, *task, response);
        });
    }
}

void FLTURLSession::taskDidReceiveData(FLTURLSessionTask& task, const QByteArray& data) {
    if (const auto delegate = delegateFor(FLTURLSessionDelegate::Message::DidReceiveData, task)) {
        delegateQueue_->addOperationWithBlock([self = shared_from_this(), delegate, task = task.shared_from_this(), data] {
            delegate->didReceiveData(*self, *task, data);
        });
    }
}

void FLTURLSession::downloadTaskDidFinish(FLTURLSessionDownloadTask& task, const QString& file) {
    const auto delegate = delegateFor(FLTURLSessionDelegate::Message::DidFinishDownloading, task);
    if (!delegate)
        return task.cleanup();
    auto held = std::static_pointer_cast<FLTURLSessionDownloadTask>(task.shared_from_this());
    // The file lives only until the delegate's method returns, so the delegate must move or read
    // it there. The operation holds the task, whose destructor would otherwise delete the file
    // early.
    delegateQueue_->addOperationWithBlock([self = shared_from_this(), delegate, held, file] {
        delegate->didFinishDownloadingToURL(*self, *held, file);
        held->cleanup();
    });
}

void FLTURLSession::taskDidComplete(FLTURLSessionTask& task, const KELOptionalError& error) {
    // Keeps the task alive past its removal from the set, which may hold the last other reference.
    const std::shared_ptr<FLTURLSessionTask> held = task.shared_from_this();
    const auto delegate = delegateFor(FLTURLSessionDelegate::Message::DidComplete, task);
    if (!delegate)
        return removeTaskFromSet(held);
    delegateQueue_->addOperationWithBlock([self = shared_from_this(), delegate, held, error] {
        delegate->didCompleteWithError(*self, *held, error);
        self->removeTaskFromSet(held);
    });
}
