/*
 * Serves one HTTP request on a non-blocking socket: it reads the head, picks a handler, stores the
 * body, sends the answer and closes. Each stage keeps its progress in members and runs until the
 * socket would block; waitForSocket() then calls the same stage again. Pending stages share an
 * Activity, and releasing the last reference to it starts the ending, so a stage finishes the
 * connection simply by starting nothing further. One watchdog timer covers the waits and shuts the
 * socket down on a timeout. The server may stop the connection from outside, so the descriptor is
 * shut down and closed under m_socketMutex.
 */
#include "webserver/_WSInternalWebServerConnection.h"

#include "webserver/_WSInternalWebServer.h"
#include "webserver/_WSInternalWebServerDataResponse.h"
#include "webserver/_WSInternalWebServerFileResponse.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"
#include "webserver/_WSInternalWebServerSocketLinger.h"

#include "platform/dispatch/DispatchQueue.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {
// Counts the head with its closing empty line. Body bytes that arrived together with the head do
// not count.
constexpr qsizetype kMaximumHeadSize = 64 * 1024;
// Also the size of the stack buffer in receive(), and so the largest read that goes through it.
constexpr qsizetype kHeadReadSize = 16 * 1024;
constexpr qsizetype kBodyReadSize = 256 * 1024;
// Up to this length a body may be joined to its head in one write.
constexpr quint64 kCoalescedBodySize = 64 * 1024;
const QByteArray kContinueResponse = QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n");
const QByteArray kLastChunk = QByteArrayLiteral("0\r\n\r\n");

// The answer to a request whose body could not be taken: 413 when it was refused for its size.
int statusForBodyError(const std::optional<platform::Error>& error) {
    // The domain is compared as well, because the same code number can mean something else in
    // another domain.
    const bool tooLarge = error && error->domain() == _WSInternalWebServerErrorDomain &&
                          error->code() == kWSErrorCodeBodyTooLarge;
    return tooLarge ? 413 : 500;
}

QString describe(const std::optional<platform::Error>& error) {
    return error ? u"%1 (%2: %3)"_s.arg(error->localizedDescription(), error->domain(),
                                        QString::number(error->code()))
                 : u"(null)"_s;
}

// The Date field of an answer: written once a second per worker rather than for each answer.
QString currentHTTPDate() {
    // One copy per thread needs no lock. The start value of -1 differs from the current time, so
    // the first call on a thread writes the text.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        text = _WSInternalWebServerHTTPDateString(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
        second = now;
    }
    return text;
}

const platform::DispatchQueuePtr& connectionIOQueue() {
    static const platform::DispatchQueuePtr queue =
        platform::DispatchQueue::global(platform::DispatchPriority::Default);
    return queue;
}
} // namespace

// Held by every pending step; when the last step lets go, the connection ends.
struct _WSInternalWebServerConnection::Activity {
    explicit Activity(std::shared_ptr<_WSInternalWebServerConnection> owner)
        : connection(std::move(owner)) {}
    // A copy would run lastStepEnded() a second time. Steps share one object through ActivityPtr
    // instead.
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;
    ~Activity() { connection->lastStepEnded(); }
    // Keeps the connection alive while a step is pending. It is still held while the destructor's
    // body runs, so lastStepEnded() can take further references.
    const std::shared_ptr<_WSInternalWebServerConnection> connection;
};

_WSInternalWebServerConnection::_WSInternalWebServerConnection() = default;

_WSInternalWebServerConnection::~_WSInternalWebServerConnection() {
    // An ended connection has already left the server's list.
    if (m_server && !m_ended)
        m_server->forgetConnection(this);
    // Does nothing after an ordinary end, which has closed the socket already.
    closeSocket();
}

bool _WSInternalWebServerConnection::initWithServer(const std::shared_ptr<_WSInternalWebServer>& server,
                                                    const QByteArray& localAddress,
                                                    const QByteArray& remoteAddress, int socket) {
    m_server = server;
    m_localAddress = localAddress;
    m_remoteAddress = remoteAddress;
    m_socket = socket;
    // Kept for log messages, since m_socket becomes -1 on closing.
    m_socketNumber = socket;
    // Fixed once for the whole head, so a peer that sends a byte now and then does not gain time
    // with each one.
    m_headDeadline = Clock::now() + server->requestHeadTimeout();
    server->willStartConnection(this);
    // No Activity exists yet, so the usual ending does not run. The socket is closed and the
    // server told here, and m_ended keeps the destructor from reporting to the server again.
    if (!open()) {
        closeSocket();
        server->didEndConnection(this);
        m_ended = true;
        return false;
    }
    m_opened = true;
    // This first reference is dropped on return. From then on only the steps that readHead() left
    // waiting keep the connection going.
    auto activity = std::make_shared<Activity>(shared_from_this());
    readHead(activity);
    return true;
}

QString _WSInternalWebServerConnection::localAddressString() const {
    return _WSInternalWebServerAddressString(m_localAddress, true).value_or(QString());
}

QString _WSInternalWebServerConnection::remoteAddressString() const {
    return _WSInternalWebServerAddressString(m_remoteAddress, true).value_or(QString());
}

bool _WSInternalWebServerConnection::isUsingIPv6() const {
    // The size is checked first, so that an empty or cut-off address is not read as a sockaddr.
    return m_localAddress.size() >= static_cast<qsizetype>(sizeof(sa_family_t)) &&
           reinterpret_cast<const sockaddr*>(m_localAddress.constData())->sa_family == AF_INET6;
}

// --- Socket I/O

_WSInternalWebServerConnection::Receive _WSInternalWebServerConnection::receive(qsizetype maxLength,
                                                                                QByteArray* into) {
    // New bytes go behind what the buffer holds already, and only they are reported to
    // didReadBytes().
    const qsizetype start = into->size();
    // A head is read through the stack: growing the buffer by the whole read size for the few
    // hundred bytes of a usual request cost a large allocation per connection.
    char local[kHeadReadSize];
    // Depends on the size asked for and not on the stage: the last small part of a fixed-length
    // body takes this way as well.
    const bool viaStack = maxLength <= kHeadReadSize;
    if (!viaStack)
        into->resize(start + maxLength);
    ssize_t count = 0;
    do {
        count = ::recv(m_socket, viaStack ? local : into->data() + start, static_cast<size_t>(maxLength), 0);
    } while (count < 0 && errno == EINTR);
    // Saved at once, because the buffer and log calls below may change errno.
    const int error = errno;
    // Only received bytes are added. In the other case the buffer was enlarged beforehand and is
    // cut back to what came, or to its old size after an error.
    if (viaStack && count > 0)
        into->append(local, count);
    else if (!viaStack)
        into->resize(start + std::max<ssize_t>(count, 0));
    if (count > 0) {
        m_totalBytesRead += static_cast<quint64>(count);
        didReadBytes(into->constData() + start, count);
        return Receive::Data;
    }
    if (count == 0) {
        // A peer that connects and leaves without sending anything is only worth a warning; an end
        // after some data is logged as an error.
        if (m_totalBytesRead == 0)
            WS_LOG_WARNING(u"No data received from socket %1"_s.arg(m_socketNumber));
        else
            WS_LOG_ERROR(u"No more data available on socket %1"_s.arg(m_socketNumber));
        return Receive::End;
    }
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Receive::WouldBlock;
    WS_LOG_ERROR(u"Error while reading from socket %1: %2 (%3)"_s.arg(
        QString::number(m_socketNumber), _WSInternalWebServerErrnoText(error), QString::number(error)));
    return Receive::Failed;
}

namespace {
// Sends from `offset` on; 1: all sent, 0: the socket is full, -1: failed (errno set).
int sendFrom(int socket, const QByteArray& data, qsizetype& offset, int flags) {
    // The offset belongs to the caller and moves with each partial send, so a later call goes on
    // where this one stopped. Empty data counts as sent. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that could end the process.
    while (offset < data.size()) {
        const ssize_t count = ::send(socket, data.constData() + offset,
                                     static_cast<size_t>(data.size() - offset), flags | MSG_NOSIGNAL);
        if (count > 0)
            offset += count;
        else if (count < 0 && errno == EINTR)
            continue;
        else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        else
            return -1;
    }
    return 1;
}
} // namespace

// A write that found the socket full and goes on when it has room again.
struct _WSInternalWebServerConnection::PendingSend {
    QByteArray data;
    // Bytes the socket has taken so far. sendPart() continues from here.
    qsizetype offset = 0;
    // Called once, by continueSending(), when the rest is sent or has failed.
    std::function<void(bool ok)> done;
};

int _WSInternalWebServerConnection::sendPart(PendingSend& send) {
    const int result = sendFrom(m_socket, send.data, send.offset, 0);
    if (result < 0) {
        const int error = errno;
        WS_LOG_ERROR(u"Error while writing to socket %1: %2 (%3)"_s.arg(
            QString::number(m_socketNumber), _WSInternalWebServerErrnoText(error), QString::number(error)));
    } else if (result > 0) {
        // Counts a block only when it is complete. If 60 of 100 bytes go out first and 40 later,
        // the total rises by 100 at the second call.
        m_totalBytesWritten += static_cast<quint64>(send.data.size());
        didWriteBytes(send.data.constData(), send.data.size());
    }
    return result;
}

_WSInternalWebServerConnection::Write
_WSInternalWebServerConnection::sendAll(const ActivityPtr& activity, QByteArray data,
                                        std::function<void(bool ok)> whenPendingDone) {
    // Moved to the heap because the data must outlive this call if the socket is full.
    auto send = std::make_shared<PendingSend>(PendingSend{std::move(data), 0, std::move(whenPendingDone)});
    const int result = sendPart(*send);
    // The callback is not used when the result is known at once. The caller acts on Done or Failed
    // itself, and running the callback too would do the next step twice.
    if (result != 0)
        return result > 0 ? Write::Done : Write::Failed;
    continueSending(activity, std::move(send));
    return Write::Pending;
}

void _WSInternalWebServerConnection::continueSending(const ActivityPtr& activity,
                                                     std::shared_ptr<PendingSend> send) {
    // The captured activity keeps the connection, and with it the socket, until the remaining
    // bytes have been dealt with.
    waitForSocket(activity, true, [this, activity, send] {
        const int result = sendPart(*send);
        if (result == 0)
            continueSending(activity, send);
        else
            send->done(result > 0);
    });
}

void _WSInternalWebServerConnection::waitForSocket(const ActivityPtr& activity, bool forWriting,
                                                   std::function<void()> then) {
    // Reading the head has one deadline from the accept; a body may pause for the request
    // idle time between two reads; the answer waits longer for a reader that pauses.
    const Clock::time_point deadline = forWriting     ? Clock::now() + m_server->responseIdleTimeout()
                                       : m_readingHead ? m_headDeadline
                                                       : Clock::now() + m_server->requestIdleTimeout();
    // Tells watchdogFired() which directions to shut down, so it is set before the watchdog is
    // armed.
    m_waitingToWrite = forWriting;
    platform::DispatchSourcePtr source = forWriting ? platform::DispatchSource::write(m_socket, connectionIOQueue())
                                                    : platform::DispatchSource::read(m_socket, connectionIOQueue());
    m_waitSource = source;
    source->setEventHandler([this, activity, then = std::move(then)]() {
        // The wait may have been taken down already by the end of the connection; a late event is
        // then ignored.
        if (!m_waitSource)
            return;
        m_deadline = 0;
        m_waitSource->cancel();
        m_waitSource.reset();
        // Comes last because it may start another wait, which sets m_waitSource and m_deadline
        // anew. Clearing them afterwards would undo that wait.
        then();
    });
    // The source is resumed only after the deadline is set. An event that came earlier would clear
    // m_deadline, and this call would then set it again for a wait that is over.
    armWatchdog(deadline);
    source->resume();
}

void _WSInternalWebServerConnection::armWatchdog(Clock::time_point deadline) {
    // The deadline is renewed for each wait, but a timer is started only if none is running. Say a
    // timer is set for second 10 and a new wait ends at second 30: the timer fires at 10, finds
    // the time not reached and starts again for 30.
    m_deadline = deadline.time_since_epoch().count();
    if (m_watchdogArmed.exchange(true))
        return;
    // Weak, so that a running timer does not hold a finished connection in memory.
    std::weak_ptr<_WSInternalWebServerConnection> weak = weak_from_this();
    connectionIOQueue()->after(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()), [weak] {
        if (auto self = weak.lock())
            self->watchdogFired();
    });
}

void _WSInternalWebServerConnection::watchdogFired() {
    // Cleared before the deadline is read. A wait that begins from here on starts its own timer;
    // the other order could leave that wait with none.
    m_watchdogArmed = false;
    const qint64 deadline = m_deadline.load();
    if (deadline == 0)
        return; // not waiting for the peer; the next wait arms the watchdog again
    const Clock::time_point when{Clock::duration(deadline)};
    if (Clock::now() < when) {
        armWatchdog(when);
        return;
    }
    // Set before the shutdown, so that the step it wakes already finds it.
    m_timedOut = true;
    WS_LOG_WARNING(u"Timed out waiting for the peer on socket %1"_s.arg(m_socketNumber));
    // Shutting the socket down wakes the pending read or write, which then fails.
    std::lock_guard lock(m_socketMutex);
    // A read timeout closes only the reading side, which leaves the way open for a 408 answer.
    // After a stalled write nothing more can be delivered, so both sides go. The lock keeps
    // closeSocket() from releasing the descriptor between the test and the call.
    if (m_socket != -1)
        ::shutdown(m_socket, m_waitingToWrite ? SHUT_RDWR : SHUT_RD);
}

void _WSInternalWebServerConnection::serverDidStop() {
    // Stored before m_awaitingFirstByte is looked at, while readHead() sets that flag first and
    // then looks at this one. A stop that falls between the two is thus noticed on one side or the
    // other.
    m_serverStopped = true;
    if (!m_awaitingFirstByte)
        return; // a request under way is answered; the next read sees the stop
    // Shutting the reading side down wakes the pending read, which then ends the connection.
    std::lock_guard lock(m_socketMutex);
    if (m_socket != -1)
        ::shutdown(m_socket, SHUT_RD);
}

void _WSInternalWebServerConnection::onGlobalQueue(const ActivityPtr& activity, std::function<void()> step) {
    // Socket and body work is kept off the main thread; on another thread the step runs at once.
    // The queued block also captures the activity, or the connection could end before the step has
    // its turn.
    if (platform::DispatchQueue::main()->isCurrent())
        connectionIOQueue()->async([activity, step = std::move(step)] { step(); });
    else
        step();
}

// --- Request head

void _WSInternalWebServerConnection::readHead(const ActivityPtr& activity) {
    while (true) {
        // The closing empty line may be split between two reads, so the search starts three bytes
        // back. If 100 bytes end in CR LF CR, it starts at 97 and finds the match once the LF
        // arrives.
        const qsizetype searchFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
        const Receive result = receive(kHeadReadSize, &m_buffer);
        // True only while the peer has sent nothing at all, the one time when serverDidStop() may
        // cut the wait short.
        m_awaitingFirstByte = result == Receive::WouldBlock && m_buffer.isEmpty();
        if (m_awaitingFirstByte && m_serverStopped) {
            abortWithStatus(activity, 503);
            return;
        }
        if (result == Receive::WouldBlock) {
            waitForSocket(activity, false, [this, activity] { readHead(activity); });
            return;
        }
        if (result != Receive::Data) {
            // A shutdown from the watchdog or from a stop looks like an ordinary end of data here.
            // The flags tell them apart and must be asked before falling back to 500.
            abortWithStatus(activity, isTimedOut() ? 408 : m_serverStopped ? 503 : 500);
            return;
        }
        const qsizetype end = m_buffer.indexOf("\r\n\r\n", searchFrom);
        // Without a match, end is -1 and end + 4 is 3, so only the first test can apply. With a
        // match at 65532 the head is exactly 65536 bytes and passes; at 65533 it is refused.
        if ((end < 0 && m_buffer.size() > kMaximumHeadSize) || end + 4 > kMaximumHeadSize) {
            WS_LOG_ERROR(u"Request headers too large on socket %1"_s.arg(m_socketNumber));
            abortWithStatus(activity, 431);
            return;
        }
        if (end < 0)
            continue;
        const auto head =
            _WSInternalWebServerHTTPMessage::parseRequestHead(QByteArrayView(m_buffer).first(end + 4));
        if (!head) {
            WS_LOG_ERROR(u"Failed appending request headers data from socket %1"_s.arg(m_socketNumber));
            abortWithStatus(activity, 500);
            return;
        }
        // From here on, waits for reading use the request idle time instead of the head's
        // deadline.
        m_readingHead = false;
        // The last read may have reached into the body. These bytes will not come from the socket
        // again and are passed along.
        QByteArray initialBody = m_buffer.mid(end + 4);
        m_buffer.clear();
        handleHead(activity, *head, std::move(initialBody));
        return;
    }
}

void _WSInternalWebServerConnection::handleHead(const ActivityPtr& activity,
                                                const _WSInternalWebServerRequestHead& head,
                                                QByteArray initialBody) {
    QString method = head.method;
    // Handlers then see a GET, and m_virtualHEAD makes finishWithResponse() leave the body out.
    if (m_server->shouldAutomaticallyMapHEADToGET() && method == u"HEAD"_s) {
        method = u"GET"_s;
        m_virtualHEAD = true;
    }
    const _WSInternalWebServerHeaderFields& headers = head.headers;
    const QUrl receivedURL = head.url();
    QUrl url;
    std::optional<QString> path;
    _WSInternalWebServerFormFields query;
    if (receivedURL.isValid() && !receivedURL.isEmpty()) {
        url = rewriteRequestURL(receivedURL, method, headers);
        // As long as the URL is unchanged, path and query are taken from the head as received.
        // Only a rewritten URL has to supply its own.
        const bool rewritten = url != receivedURL;
        // A path whose escapes are not UTF-8 (a Linux file name is bytes) is still routed, with
        // replacement characters; a handler that needs the bytes takes them from the URL.
        const std::optional<QByteArray> pathBytes =
            _WSInternalWebServerPercentUnescapedBytes(rewritten ? url.path(QUrl::FullyEncoded) : head.rawPath());
        if (pathBytes)
            path = QString::fromUtf8(*pathBytes);
        const std::optional<QString> rawQuery =
            rewritten
                ? (url.hasQuery() ? std::optional<QString>(url.query(QUrl::FullyEncoded)) : std::nullopt)
                : head.rawQuery();
        if (rawQuery)
            query = _WSInternalWebServerFormFieldsFromString(*rawQuery);
    }
    // The path is missing when the URL is unusable or its escapes cannot be decoded.
    if (!path || !url.isValid()) {
        abortWithStatus(activity, 500);
        return;
    }
    const auto handlers = m_server->handlers();
    // Handlers are asked in list order, and the first one that returns a request takes it.
    for (const auto& handler : *handlers) {
        m_handler = handler;
        m_request = handler->matchBlock()(method, url, headers, *path, query);
        if (m_request)
            break;
    }
    // A plain request is made so that the abort has method, URL and headers to work with. The
    // handler is cleared because the loop leaves the last one it asked in place.
    if (!m_request) {
        m_handler.reset();
        m_request = _WSInternalWebServerRequest::create(method, url, headers, *path, query);
        abortWithStatus(activity, 405);
        return;
    }
    if (!m_request->hasBody()) {
        startProcessingRequest(activity);
        return;
    }
    startBody(activity, std::move(initialBody));
}

// --- Request body

void _WSInternalWebServerConnection::startBody(const ActivityPtr& activity, QByteArray initialBody) {
    // The limit has to be known before the first body byte is written.
    m_request->setMaximumBodySize(m_server->maximumRequestBodySize());
    m_request->prepareForWriting();
    const bool chunked = m_request->usesChunkedTransferEncoding();
    // With a Content-Length of 10, 12 bytes behind the head are more than the request announced. A
    // chunked body has no such length to compare with.
    if (!chunked && static_cast<quint64>(initialBody.size()) > m_request->contentLength()) {
        WS_LOG_ERROR(u"Unexpected 'Content-Length' header value on socket %1"_s.arg(m_socketNumber));
        abortWithStatus(activity, 400);
        return;
    }
    // The declared length alone is enough to refuse, before anything is opened or read. Other
    // bodies meet an error, if there is one, while they are written.
    if (!chunked && m_request->keepsBodyInMemory() &&
        m_request->contentLength() > m_request->maximumBodySize()) {
        WS_LOG_ERROR(u"Request body too large on socket %1"_s.arg(m_socketNumber));
        abortWithStatus(activity, 413);
        return;
    }
    // Captures by value because it may run after this method has returned, once a pending 100
    // Continue has been sent.
    auto begin = [this, activity, chunked, initialBody]() {
        std::optional<platform::Error> error;
        if (!m_request->performOpen(&error)) {
            WS_LOG_ERROR(u"Failed opening request body for socket %1: %2"_s.arg(
                QString::number(m_socketNumber), describe(error)));
            abortWithStatus(activity, statusForBodyError(error));
            return;
        }
        if (chunked) {
            // The chunk scanner works on m_buffer, so the bytes that came with the head go there
            // and are scanned before the socket is read.
            m_buffer = initialBody;
            readChunkedBody(activity);
            return;
        }
        m_bodyRemaining = m_request->contentLength();
        // These bytes count towards the length: of 1000 announced, 300 received with the head
        // leave 700 to read. If they are the whole body, readFixedBody() completes without
        // reading.
        if (!initialBody.isEmpty()) {
            if (!writeBody(initialBody)) {
                bodyFailed(activity, statusForBodyError(m_bodyError));
                return;
            }
            m_bodyRemaining -= static_cast<quint64>(initialBody.size());
        }
        readFixedBody(activity);
    };
    const std::optional<QString> expect = m_request->headers().value(u"Expect"_s);
    if (!expect) {
        begin();
        return;
    }
    if (expect->compare(u"100-continue"_s, Qt::CaseInsensitive) != 0) {
        WS_LOG_ERROR(
            u"Unsupported 'Expect' / 'Content-Length' header combination on socket %1"_s.arg(m_socketNumber));
        abortWithStatus(activity, 417);
        return;
    }
    // The peer may hold its body back until it sees this line, so reading starts only after it is
    // sent.
    const Write result = sendAll(activity, kContinueResponse, [begin](bool ok) {
        if (ok)
            begin();
    });
    // The callback covers the pending case and this line the immediate one, so begin() runs once.
    // After a failed send nothing follows, and the connection ends as the activity is released.
    if (result == Write::Done)
        begin();
}

bool _WSInternalWebServerConnection::writeBody(const QByteArray& data) {
    std::optional<platform::Error> error;
    if (m_request->performWriteData(data, &error))
        return true;
    WS_LOG_ERROR(u"Failed writing request body on socket %1: %2"_s.arg(QString::number(m_socketNumber),
                                                                       describe(error)));
    // Kept because the callers, one of them behind the chunk scanner, learn only true or false and
    // still need the error to choose between 413 and 500.
    m_bodyError = error;
    return false;
}

void _WSInternalWebServerConnection::readFixedBody(const ActivityPtr& activity) {
    // Each read is limited to what the body still lacks, so nothing behind it is taken from the
    // socket. A body of 600 KiB needs at least three reads, of up to 256, 256 and 88 KiB.
    while (m_bodyRemaining > 0) {
        QByteArray chunk;
        const Receive result =
            receive(static_cast<qsizetype>(std::min<quint64>(m_bodyRemaining, kBodyReadSize)), &chunk);
        if (result == Receive::WouldBlock) {
            waitForSocket(activity, false, [this, activity] { readFixedBody(activity); });
            return;
        }
        if (result != Receive::Data) {
            // The timeout is tested first because the watchdog's shutdown also shows up as End. A
            // status of 0 stands for a failed socket, where no answer is attempted.
            bodyFailed(activity, isTimedOut() ? 408 : result == Receive::End ? 400 : 0);
            return;
        }
        if (!writeBody(chunk)) {
            bodyFailed(activity, statusForBodyError(m_bodyError));
            return;
        }
        m_bodyRemaining -= static_cast<quint64>(chunk.size());
    }
    bodyComplete(activity);
}

void _WSInternalWebServerConnection::readChunkedBody(const ActivityPtr& activity) {
    const auto sink = [this](const QByteArray& data) { return writeBody(data); };
    while (true) {
        // Scanning comes before reading, since the bytes received with the head may already hold
        // the complete body. After a wait the scanner resumes in the state it was left in.
        switch (m_chunkScanner.scan(m_buffer, sink)) {
        case _WSInternalWebServerChunkScanner::Status::Complete:
            bodyComplete(activity);
            return;
        case _WSInternalWebServerChunkScanner::Status::InvalidLength:
            WS_LOG_ERROR(u"Invalid chunk length reading request body on socket %1"_s.arg(m_socketNumber));
            bodyFailed(activity, 500);
            return;
        case _WSInternalWebServerChunkScanner::Status::MissingCRLF:
            WS_LOG_ERROR(
                u"Missing terminating CRLF sequence for chunk reading request body on socket %1"_s.arg(
                    m_socketNumber));
            bodyFailed(activity, 500);
            return;
        case _WSInternalWebServerChunkScanner::Status::SinkFailed:
            bodyFailed(activity, statusForBodyError(m_bodyError));
            return;
        case _WSInternalWebServerChunkScanner::Status::NeedMore:
            break;
        }
        const Receive result = receive(kBodyReadSize, &m_buffer);
        if (result == Receive::WouldBlock) {
            waitForSocket(activity, false, [this, activity] { readChunkedBody(activity); });
            return;
        }
        if (result != Receive::Data) {
            bodyFailed(activity, isTimedOut() ? 408 : result == Receive::End ? 400 : 0);
            return;
        }
    }
}

// Closes the request's body in every case, so callers must not close it themselves. With a status
// of 0 nothing is sent, and the connection ends when the caller lets go of its activity.
void _WSInternalWebServerConnection::bodyFailed(const ActivityPtr& activity, int statusCode) {
    std::optional<platform::Error> error;
    if (!m_request->performClose(&error))
        WS_LOG_ERROR(u"Failed closing request body for socket %1: %2"_s.arg(QString::number(m_socketNumber),
                                                                            describe(error)));
    if (statusCode != 0)
        abortWithStatus(activity, statusCode);
}

void _WSInternalWebServerConnection::bodyComplete(const ActivityPtr& activity) {
    std::optional<platform::Error> error;
    // A body counts as received only once it has been closed without error, so a failure here is
    // answered like a failed write and the handler is not called.
    if (!m_request->performClose(&error)) {
        WS_LOG_ERROR(u"Failed closing request body for socket %1: %2"_s.arg(QString::number(m_socketNumber),
                                                                            describe(error)));
        abortWithStatus(activity, statusForBodyError(error));
        return;
    }
    startProcessingRequest(activity);
}

// --- Processing and the response

void _WSInternalWebServerConnection::startProcessingRequest(const ActivityPtr& activity) {
    // The handler may take its time: with no deadline set, a watchdog that fires meanwhile does
    // nothing.
    m_deadline = 0;
    // A response from here answers the request without asking the handler.
    if (auto response = preflightRequest(m_request)) {
        finishWithResponse(activity, std::move(response));
        return;
    }
    auto called = std::make_shared<std::atomic<bool>>(false);
    // The completion holds the activity, so the connection cannot end while a copy of it exists.
    // If it is dropped without being called, that reference goes and the connection can end
    // unanswered.
    processRequest(m_request, [activity, called](_WSInternalWebServerResponsePtr response) {
        // The exchange is atomic, so of two calls from different threads only one gets through.
        if (called->exchange(true))
            return; // a second call is ignored
        activity->connection->onGlobalQueue(activity, [activity, response = std::move(response)]() mutable {
            activity->connection->finishWithResponse(activity, std::move(response));
        });
    });
}

void _WSInternalWebServerConnection::finishWithResponse(const ActivityPtr& activity,
                                                        _WSInternalWebServerResponsePtr response) {
    // A missing response is not offered for overriding; it falls through to the 500 below.
    if (response)
        response = overrideResponse(response, m_request);
    bool sendBody = false;
    if (response && response->hasBody()) {
        response->prepareForReading();
        // For a HEAD mapped to GET the body is not opened or read, but the head still carries the
        // fields that describe it.
        sendBody = !m_virtualHEAD;
        std::optional<platform::Error> error;
        if (sendBody && !response->performOpen(&error)) {
            WS_LOG_ERROR(u"Failed opening response body for socket %1: %2"_s.arg(
                QString::number(m_socketNumber), describe(error)));
            response.reset();
        }
    }
    // Covers a handler without an answer, an override that returned nothing and a body that would
    // not open. No byte of a response has been sent yet, so a status can still be chosen.
    if (!response) {
        abortWithStatus(activity, 500);
        return;
    }
    m_response = response;
    m_statusCode = response->statusCode();
    _WSInternalWebServerHTTPMessage::ResponseHead message(static_cast<int>(m_statusCode));
    message.setValue(u"Connection"_s, u"Close"_s);
    message.setValue(u"Server"_s, m_server->serverName());
    message.setValue(u"Date"_s, currentHTTPDate());
    if (response->lastModifiedDate())
        message.setValue(u"Last-Modified"_s,
                         _WSInternalWebServerHTTPDateString(*response->lastModifiedDate()));
    if (response->eTag())
        message.setValue(u"ETag"_s, *response->eTag());
    // Caching is stated only for successful answers: a maximum age of 3600 gives "max-age=3600,
    // public", and 0 gives "no-cache".
    if (m_statusCode >= 200 && m_statusCode < 300) {
        message.setValue(u"Cache-Control"_s, response->cacheControlMaxAge() > 0
                                                 ? u"max-age=%1, public"_s.arg(response->cacheControlMaxAge())
                                                 : u"no-cache"_s);
    }
    if (response->contentType())
        message.setValue(u"Content-Type"_s,
                         *_WSInternalWebServerCanonicalHeaderValue(response->contentType()));
    // kWSMaxLength marks a length that is not known, and the field is then left out.
    if (response->contentLength() != kWSMaxLength)
        message.setValue(u"Content-Length"_s, QString::number(response->contentLength()));
    if (response->usesChunkedTransferEncoding())
        message.setValue(u"Transfer-Encoding"_s, u"chunked"_s);
    for (const auto& field : response->additionalHeaders().fields())
        message.setValue(field.name, field.value);
    m_responseMessage = message;
    sendResponse(activity, sendBody);
}

void _WSInternalWebServerConnection::sendResponse(const ActivityPtr& activity, bool sendBody) {
    QByteArray firstBlock;
    // A small body that its reader hands over at once goes out in the same segment as the
    // head; the bytes on the wire are the same.
    if (sendBody && !m_response->usesChunkedTransferEncoding() &&
        m_response->contentLength() <= kCoalescedBodySize &&
        (dynamic_cast<_WSInternalWebServerDataResponse*>(m_response.get()) ||
         dynamic_cast<_WSInternalWebServerFileResponse*>(m_response.get()))) {
        // Shared with the completion, which may still hold it after this method has returned.
        struct First {
            std::mutex mutex;
            bool answered = false;
            std::optional<QByteArray> data;
            std::optional<platform::Error> error;
        };
        auto first = std::make_shared<First>();
        m_response->performReadDataWithCompletion(
            [first](std::optional<QByteArray> data, std::optional<platform::Error> error) {
                std::lock_guard lock(first->mutex);
                first->answered = true;
                first->data = std::move(data);
                first->error = std::move(error);
            });
        // Taken only after the read call, because a completion that runs inside that call locks
        // the same mutex.
        std::lock_guard lock(first->mutex);
        if (!first->answered || !first->data) {
            WS_LOG_ERROR(u"Failed reading response body for socket %1: %2"_s.arg(
                QString::number(m_socketNumber), describe(first->error)));
            m_response->performClose();
            return;
        }
        firstBlock = std::move(*first->data);
    }
    QByteArray head = m_responseMessage->serialize(firstBlock);
    // Reading goes on after the head even if the whole body went with it: the next read returns
    // the empty block that leads to the close.
    auto afterHead = [this, activity, sendBody](bool ok) {
        if (ok && sendBody)
            writeResponseBody(activity);
        else if (sendBody)
            m_response->performClose();
    };
    const Write result = sendAll(activity, std::move(head), afterHead);
    // A pending send calls afterHead itself later. Calling it here as well would start the body
    // twice.
    if (result != Write::Pending)
        afterHead(result == Write::Done);
}

void _WSInternalWebServerConnection::writeResponseBody(const ActivityPtr& activity) {
    // Readers usually answer at once; the loop keeps such bodies off the call stack.
    struct Read {
        // Guards the handover between this loop and a completion that may run on another thread.
        // Whichever flag is set first decides who handles the block, so it is handled exactly
        // once.
        std::mutex mutex;
        bool returned = false;
        bool answered = false;
        std::optional<QByteArray> data;
        std::optional<platform::Error> error;
    };
    while (true) {
        // A fresh record for each read, so that a late completion cannot touch the state of the
        // next one.
        auto read = std::make_shared<Read>();
        m_response->performReadDataWithCompletion(
            [this, activity, read](std::optional<QByteArray> data, std::optional<platform::Error> error) {
                {
                    std::lock_guard lock(read->mutex);
                    // The loop is still waiting for the result, so it is only stored here.
                    // Handling it in place would nest one call per block and deepen the stack with
                    // the length of the body.
                    if (!read->returned) {
                        read->answered = true;
                        read->data = std::move(data);
                        read->error = std::move(error);
                        return;
                    }
                }
                // The loop has returned by now, so this block is handled here and a new loop is
                // started if there is more to send.
                onGlobalQueue(activity, [this, activity, data = std::move(data), error = std::move(error)] {
                    bool finished = false;
                    if (handleBodyChunk(activity, data, error, &finished))
                        writeResponseBody(activity);
                });
            });
        {
            std::lock_guard lock(read->mutex);
            // From this point an answer belongs to the completion. Setting the flag and testing
            // answered under one lock leaves no gap in which both sides or neither would act.
            read->returned = true;
            if (!read->answered)
                return; // the reader answers later
        }
        bool finished = false;
        // False means that the body is over, has failed or waits for the socket. In the last case
        // the send's callback starts this method again, so the next block is read only after the
        // previous one has gone out.
        if (!handleBodyChunk(activity, read->data, read->error, &finished))
            return;
    }
}

bool _WSInternalWebServerConnection::handleBodyChunk(const ActivityPtr& activity,
                                                     const std::optional<QByteArray>& data,
                                                     const std::optional<platform::Error>& error,
                                                     bool* finished) {
    // The head has been sent, so an error status is no longer possible. The body is closed and the
    // answer ends short.
    if (!data) {
        WS_LOG_ERROR(u"Failed reading response body for socket %1: %2"_s.arg(QString::number(m_socketNumber),
                                                                             describe(error)));
        m_response->performClose();
        return false;
    }
    const bool chunked = m_response->usesChunkedTransferEncoding();
    // An empty block marks the end of the body. It must not be framed like the others, since a
    // chunk of size 0 is itself the end marker.
    if (data->isEmpty()) {
        *finished = true;
        if (!chunked) {
            m_response->performClose();
            return false;
        }
        auto close = [this](bool) { m_response->performClose(); };
        // Done and Failed both lead to the close here; a pending send does it in its callback.
        if (sendAll(activity, kLastChunk, close) != Write::Pending)
            close(true);
        return false;
    }
    // The size is written in hexadecimal: 26 bytes become "1a", CRLF, the 26 bytes and another
    // CRLF.
    const QByteArray block = chunked ? QByteArray::number(data->size(), 16) + "\r\n" + *data + "\r\n" : *data;
    const Write result = sendAll(activity, block, [this, activity](bool ok) {
        if (ok)
            writeResponseBody(activity);
        else
            m_response->performClose();
    });
    // A pending send closes the response in its callback if it fails, so only an immediate failure
    // is handled here.
    if (result == Write::Failed)
        m_response->performClose();
    return result == Write::Done;
}

void _WSInternalWebServerConnection::abortWithStatus(const ActivityPtr& activity, int statusCode) {
    m_currentActivity = activity; // held by the caller while the abort's write starts
    // The request is still null if the head could not be read or parsed, so abortRequest() has to
    // work without one.
    abortRequest(m_request, statusCode);
}

// --- End

void _WSInternalWebServerConnection::closeSocket() {
    // Taken so that watchdogFired() and serverDidStop() do not shut down a descriptor that has
    // just been closed and perhaps given to another connection.
    std::lock_guard lock(m_socketMutex);
    if (m_socket == -1)
        return;
    if (::close(m_socket) != 0) {
        const int error = errno;
        WS_LOG_ERROR(u"Failed closing socket %1 for connection: %2 (%3)"_s.arg(
            QString::number(m_socketNumber), _WSInternalWebServerErrnoText(error), QString::number(error)));
    }
    // Set even when close() reports an error: Linux has released the descriptor by then, and
    // closing the number again could hit a newer socket.
    m_socket = -1;
}

void _WSInternalWebServerConnection::lastStepEnded() {
    // Reached from the destructor of Activity, on whichever thread released it last. A watchdog
    // that is still running finds no deadline and leaves the socket alone.
    m_deadline = 0;
    if (m_waitSource) {
        m_waitSource->cancel();
        m_waitSource.reset();
    }
    int socket = -1;
    {
        // The lock covers only the reading of the descriptor. endConnection() takes the same mutex
        // through closeSocket(), so it must be free by then.
        std::lock_guard lock(m_socketMutex);
        socket = m_socket;
    }
    if (socket == -1) {
        endConnection();
        return;
    }
    // The peer reads the answer to its end before the socket is closed under it.
    _WSInternalWebServerSocketLinger::Limits limits;
    limits.writeIdle = m_server->responseIdleTimeout();
    limits.checkInterval = m_server->requestIdleTimeout();
    // The callback holds the connection, which the Activity is about to release. The descriptor
    // stays in m_socket and open until endConnection() closes it.
    _WSInternalWebServerSocketLinger::start(socket, limits,
                                            [self = shared_from_this()] { self->endConnection(); });
}

void _WSInternalWebServerConnection::endConnection() {
    m_deadline = 0;
    if (m_waitSource) {
        m_waitSource->cancel();
        m_waitSource.reset();
    }
    closeSocket();
    // Runs only after a successful open(), so the two calls stay paired.
    if (m_opened)
        close();
    // The server is told before m_ended is set; from then on the destructor no longer reports to
    // it.
    m_server->didEndConnection(this);
    m_ended = true;
    // Released here because others may still hold the ended connection, and its request and
    // response need not stay in memory that long.
    m_responseMessage.reset();
    m_response.reset();
    m_request.reset();
}
