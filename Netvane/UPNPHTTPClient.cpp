/*
 * Carries out one HTTP exchange over a non-blocking socket, using poll to make it behave as a
 * blocking call. send connects, writes head and body, collects bytes until the blank line that
 * ends the head, and hands whatever arrived after it to readBody. Each wait goes through waitFor,
 * so the deadline and the cancellation are enforced in one place. Failures travel back as an
 * optional error and end up in the Reply, which keeps its status and headers when only the body
 * failed.
 */
#include "Netvane/UPNPHTTPClient.h"

#include <QByteArrayView>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

// Tested before each further read, so the buffer can pass this by up to one 16 KiB chunk, and it
// may already hold the start of the body.
constexpr qsizetype maximumHeadSize = 64 * 1024;

platform::Error urlError(int code, const QString& message) {
    return platform::Error::withDescription(UPNPURLErrorDomain, code, message);
}

// Owns the descriptor and closes it on every return path of send. Copying is deleted because two
// owners would close the same number twice, possibly hitting a descriptor opened in between.
class Socket {
public:
    explicit Socket(int fd)
        : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// How long a step of the exchange may wait, and what ends the wait early.
struct Limits {
    // A point in time rather than a duration, so that many short waits share one budget; the
    // steady clock keeps it unaffected by changes to the system time.
    Clock::time_point deadline;
    const UPNPCancellation* cancellation = nullptr;
};

platform::Error timedOut() { return urlError(-1001, u"The request timed out."_s); }
platform::Error cancelled() { return urlError(-999, u"cancelled"_s); }

// Waits for `events` until the deadline; the time-out or cancellation error when it
// ends without them.
std::optional<platform::Error> waitFor(int fd, short events, const Limits& limits) {
    for (;;) {
        // Checked on every turn, because a wake-up through the cancellation descriptor leaves
        // p[0].revents at 0 and comes back here to be turned into the error.
        if (limits.cancellation && limits.cancellation->isCancelled())
            return cancelled();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
        if (left <= 0)
            return timedOut();
        // poll ignores a negative descriptor, so -1 simply switches the second slot off. A
        // cancellation without a descriptor is then noticed only at the next turn, which the cap
        // below puts at most 60 s away.
        pollfd p[2] = {{fd, events, 0}, {limits.cancellation ? limits.cancellation->fd() : -1, POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000 * 60)));
        // Any result counts, including POLLERR and POLLHUP, which poll reports unasked; the
        // caller's next socket call finds out what happened.
        if (r > 0 && p[0].revents != 0)
            return std::nullopt;
        if (r < 0 && errno != EINTR)
            return std::nullopt; // let the following call report the error
    }
}

// Tries the resolved addresses in order until one connects. On success the caller owns the
// descriptor in `out`; on failure `out` is left untouched.
std::optional<platform::Error> connectTo(const QUrl& url, const Limits& limits, int* out) {
    const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    const QByteArray port = QByteArray::number(url.port(80));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &list) != 0 || !list)
        return urlError(-1003, u"A server with the specified hostname could not be found."_s);
    std::optional<platform::Error> failure = urlError(-1004, u"Could not connect to the server."_s);
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on
        // success and on failure alike, so SO_ERROR has to tell them apart; a refused first
        // address is closed and the next one tried.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            if (auto error = waitFor(fd, POLLOUT, limits)) {
                ::close(fd);
                // The deadline and the cancellation cover all addresses together, so trying
                // another would be pointless.
                failure = error;
                break;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0) {
                *out = fd;
                failure.reset();
                break;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return failure;
}

std::optional<platform::Error> sendAll(int fd, const QByteArray& bytes, const Limits& limits) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the running offset. MSG_NOSIGNAL turns a
        // write to a closed connection into an error; without it SIGPIPE would by default end the
        // process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto error = waitFor(fd, POLLOUT, limits))
                return error;
            continue;
        }
        return urlError(-1005, u"The network connection was lost."_s);
    }
    return std::nullopt;
}

// Reads what is available into `buffer`; false at end of stream. Sets `error` on failure.
bool readSome(int fd, QByteArray& buffer, const Limits& limits, std::optional<platform::Error>& error) {
    for (;;) {
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, n);
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // False with `error` set means failure, false without it a plain end of stream;
            // callers have to look at both.
            if ((error = waitFor(fd, POLLIN, limits)))
                return false;
            continue;
        }
        error = urlError(-1005, u"The network connection was lost."_s);
        return false;
    }
}

QByteArray requestHead(const UPNPHTTPClient::Request& request) {
    QByteArray target = request.url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (request.url.hasQuery())
        target += '?' + request.url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\n";
    QByteArray host = request.url.host(QUrl::FullyEncoded).toUtf8();
    // A colon can only come from an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's.
    if (host.contains(':'))
        host = '[' + host + ']';
    head += "HOST: " + host + ':' + QByteArray::number(request.url.port(80)) + "\r\n";
    for (const auto& header : request.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

bool parseHead(const QByteArray& head, UPNPHTTPClient::Reply& reply) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    // Splitting at the line feed leaves a carriage return at the end of each line; the trims here
    // and below remove it.
    const QByteArray statusLine = lines.first().trimmed();
    if (!statusLine.startsWith("HTTP/"))
        return false;
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() < 2)
        return false;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    if (!ok || status < 100 || status > 999)
        return false;
    reply.status = status;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        reply.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    return true;
}

// Decodes a complete chunked body from `raw`; nothing while more bytes are needed.
// Sets `bad` on a malformed size line.
std::optional<QByteArray> dechunk(const QByteArray& raw, qint64 limit, bool& bad, bool& tooLarge) {
    // Starts over from the first byte on each call, so the caller keeps the raw bytes and only
    // appends. For "5\r\nhello\r\n0\r\n" the data starts at 3, the next size line at 3 + 5 + 2 =
    // 10, and the zero there ends the body as "hello".
    QByteArray body;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = raw.mid(pos, lineEnd - pos);
        // A size may be followed by extensions: "1a;x=y" is cut to "1a", which is 26 bytes.
        const qsizetype semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        sizeText = sizeText.trimmed();
        bool ok = false;
        const qulonglong size = sizeText.toULongLong(&ok, 16);
        if (!ok || sizeText.isEmpty()) {
            bad = true;
            return std::nullopt;
        }
        // The size is compared alone first, so that the cast to a signed type cannot turn negative
        // and the sum cannot overflow.
        if (size > static_cast<qulonglong>(limit) || body.size() + static_cast<qint64>(size) > limit) {
            tooLarge = true;
            return std::nullopt;
        }
        pos = lineEnd + 2;
        if (size == 0)
            return body; // trailers are not read
        if (raw.size() < pos + static_cast<qsizetype>(size) + 2)
            return std::nullopt;
        body.append(raw.constData() + pos, static_cast<qsizetype>(size));
        pos += static_cast<qsizetype>(size) + 2;
    }
}

// Picks the body's framing in order: none, chunked, Content-Length, then end of connection. `rest`
// holds the body bytes that came in with the head. On an error the body stays empty.
void readBody(int fd, const UPNPHTTPClient::Request& request, QByteArray rest, const Limits& limits,
              UPNPHTTPClient::Reply& reply) {
    // These replies end with their head even if they announce a length, so waiting for a body
    // would last until the peer closed or the deadline passed.
    const bool noBody = request.method == "HEAD" || reply.status < 200 || reply.status == 204 || reply.status == 304;
    if (noBody)
        return;
    const auto tooLarge = [&] { reply.error = urlError(-1103, u"The data length exceeds the maximum allowed."_s); };
    const auto encoding = reply.header("Transfer-Encoding");
    if (encoding && encoding->toLower().contains("chunked")) {
        for (;;) {
            bool bad = false;
            bool large = false;
            if (auto body = dechunk(rest, request.bodyLimit, bad, large)) {
                reply.body = *body;
                return;
            }
            if (large)
                return tooLarge();
            // dechunk limits only decoded bytes; this bounds the raw ones, with 64 KiB to spare
            // for size lines.
            if (bad || rest.size() > request.bodyLimit + 64 * 1024) {
                reply.error = urlError(-1011, u"The server returned a malformed chunked body."_s);
                return;
            }
            if (!readSome(fd, rest, limits, reply.error)) {
                // The stream ended before the closing chunk. A cut-off body is reported as a lost
                // connection, never returned as complete.
                if (!reply.error)
                    reply.error = urlError(-1005, u"The network connection was lost."_s);
                return;
            }
        }
    }
    if (const auto length = reply.header("Content-Length")) {
        bool ok = false;
        const qlonglong expected = length->trimmed().toLongLong(&ok);
        if (!ok || expected < 0) {
            reply.error = urlError(-1011, u"The server returned an invalid Content-Length."_s);
            return;
        }
        // Refused on the announced length, before any more is read.
        if (expected > request.bodyLimit)
            return tooLarge();
        while (rest.size() < expected) {
            if (!readSome(fd, rest, limits, reply.error)) {
                if (!reply.error)
                    reply.error = urlError(-1005, u"The network connection was lost."_s);
                return;
            }
        }
        // Bytes beyond the announced length are dropped.
        reply.body = rest.left(static_cast<qsizetype>(expected));
        return;
    }
    // Delimited by the end of the connection.
    while (rest.size() <= request.bodyLimit && readSome(fd, rest, limits, reply.error)) {
    }
    // The loop stops once the limit is passed, so at most one extra chunk is held in memory. End
    // of stream is the normal finish here.
    if (rest.size() > request.bodyLimit)
        return tooLarge();
    if (!reply.error)
        reply.body = rest;
}

} // namespace

UPNPCancellation::UPNPCancellation()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UPNPCancellation::~UPNPCancellation() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void UPNPCancellation::cancel() {
    // The flag is set before the descriptor is written, since waitFor wakes on the descriptor but
    // decides by the flag. The event is never read back, so it stays readable for every exchange
    // sharing this object.
    if (m_cancelled.exchange(true))
        return;
    const eventfd_t one = 1;
    if (m_fd >= 0)
        (void)::eventfd_write(m_fd, one);
}

std::optional<QByteArray> UPNPHTTPClient::Reply::header(const QByteArray& name) const {
    for (const auto& field : headers)
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    return std::nullopt;
}

UPNPHTTPClient::Reply UPNPHTTPClient::send(const Request& request) {
    Reply reply;
    if (request.url.scheme().compare(u"http"_s, Qt::CaseInsensitive) != 0 || request.url.host().isEmpty()) {
        reply.error = urlError(-1002, u"unsupported URL"_s);
        return reply;
    }
    const Clock::time_point start = Clock::now();
    // Both limits count from the same start. With 15 s in total and 5 s to connect, a connection
    // made after 4 s leaves 11 s for the rest; a total of 2 s also shortens the connect limit to 2
    // s.
    const Limits limits{start + request.timeout, request.cancellation.get()};
    // A host that never answers the connection costs its connect time-out, not the whole deadline.
    const Limits connectLimits{std::min(limits.deadline, start + request.connectTimeout), limits.cancellation};
    int fd = -1;
    if (auto failure = connectTo(request.url, connectLimits, &fd)) {
        reply.error = failure;
        return reply;
    }
    Socket socket(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (auto failure = sendAll(fd, requestHead(request) + request.body, limits)) {
        reply.error = failure;
        return reply;
    }
    QByteArray buffer;
    qsizetype headEnd = -1;
    // The whole buffer is searched again after each read, because the blank line may be split
    // across two reads.
    while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > maximumHeadSize) {
            reply.error = urlError(-1011, u"The server's reply head is too large."_s);
            return reply;
        }
        if (!readSome(fd, buffer, limits, reply.error)) {
            if (!reply.error)
                reply.error = buffer.isEmpty() ? urlError(-1005, u"The network connection was lost."_s)
                                               : urlError(-1011, u"The server returned a bad response."_s);
            return reply;
        }
    }
    if (!parseHead(buffer.left(headEnd), reply)) {
        // parseHead may have filled in part of the reply; resetting it keeps status 0 meaning that
        // no HTTP reply was read.
        reply.status = 0;
        reply.headers.clear();
        reply.error = urlError(-1011, u"The server returned a bad response."_s);
        return reply;
    }
    readBody(fd, request, buffer.mid(headEnd + 4), limits, reply);
    return reply;
}
