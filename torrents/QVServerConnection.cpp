/*
 * Exchanges requests and JSON replies with a server over a blocking TCP socket. open() looks up
 * the host, connects and sends one greeting byte. A request is a big-endian count followed by
 * length-prefixed UTF-8 strings; a reply is a 4-byte big-endian length and that many bytes of
 * JSON. writeAll and readAll loop over partial transfers and report failures as errors. close()
 * shuts the socket down but leaves the descriptor to the destructor, so a call blocked on another
 * thread wakes without its descriptor number being reused meanwhile.
 */
#include "torrents/QVServerConnection.h"

#include "core/DictionaryQV.h"
#include "platform/foundation/Json.h"

#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString PosixDomain = u"NSPOSIXErrorDomain"_s;
constexpr qsizetype ReadChunk = 64 * 1024;

// The code stays the plain errno value; the context is put before the system's text, separated by
// a colon.
platform::Error posixError(int code, const QString& context = {}) {
    QString text = QString::fromLocal8Bit(std::strerror(code));
    if (!context.isEmpty())
        text = context + u": "_s + text;
    return platform::Error::withDescription(PosixDomain, code, text);
}

void setError(std::optional<platform::Error>* out, const platform::Error& error) {
    if (out)
        *out = error;
}

// Returns a connected descriptor, or the negated errno when the socket or the connection fails, so
// a result of 0 or more means success.
int connectTo(const addrinfo* address) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0)
        return -errno;
    int result;
    do {
        result = ::connect(fd, address->ai_addr, address->ai_addrlen);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return -code;
    }
    // Without Nagle's delay a small request leaves at once instead of waiting for earlier data to
    // be acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// For example, 5 becomes the bytes 00 00 00 05.
QByteArray bigEndian(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

QVServerConnection::QVServerConnection(QString hostname, qint64 port)
    : m_hostname(std::move(hostname))
    , m_port(port) {}

QVServerConnection::~QVServerConnection() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<QVServerConnection> QVServerConnection::connectionWithSocket(int fd, QString hostname) {
    auto connection = std::make_shared<QVServerConnection>(std::move(hostname), 0);
    // Marked as opened so that open() returns at once and leaves the given socket alone. The
    // connection takes over the descriptor and closes it in its destructor.
    connection->m_opened = true;
    connection->m_fd = fd;
    return connection;
}

std::optional<platform::Error> QVServerConnection::open() {
    std::lock_guard lock(m_openMutex);
    if (m_opened)
        return std::nullopt;
    // Set before the outcome is known: a failed attempt also uses up the connection, and another
    // try needs a new object.
    m_opened = true;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is a port number in text, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const QByteArray host = m_hostname.toUtf8();
    const QByteArray service = QByteArray::number(m_port);
    const int status = ::getaddrinfo(host.constData(), service.constData(), &hints, &addresses);
    if (status != 0) {
        return platform::Error::withDescription(
            PosixDomain, EHOSTUNREACH,
            u"Cannot find the host %1: %2"_s.arg(m_hostname, QString::fromLocal8Bit(::gai_strerror(status))));
    }
    // "localhost" gives ::1 and 127.0.0.1, and the program may listen on only one of them.
    int lastError = ECONNREFUSED;
    int fd = -1;
    // Ends at the first address that accepts.
    for (const addrinfo* address = addresses; address && fd < 0; address = address->ai_next) {
        const int result = connectTo(address);
        if (result >= 0)
            fd = result;
        else
            lastError = -result;
    }
    ::freeaddrinfo(addresses);
    if (fd < 0)
        return posixError(lastError, u"Cannot connect to %1:%2"_s.arg(m_hostname).arg(m_port));
    // Must come before the greeting, as writeAll fetches the descriptor from m_fd.
    m_fd = fd;
    const char greeting = 0x01;
    // A greeting that cannot be sent does not fail the opening; a lost connection shows up in the
    // request that follows.
    std::optional<platform::Error> ignored;
    writeAll(&greeting, 1, &ignored);
    return std::nullopt;
}

// Takes the mutex that open() holds through lookup and connecting, so a close() during an open()
// waits and then shuts down the new socket.
void QVServerConnection::close() {
    std::lock_guard lock(m_openMutex);
    const int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void QVServerConnection::closeAfterPeer(double timeout) {
    const int fd = descriptor();
    // Shutting down just the sending side lets the peer read what was already sent and then see
    // the end of the stream.
    if (fd >= 0 && ::shutdown(fd, SHUT_WR) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        char buffer[4096];
        for (;;) {
            // Taken from a fixed deadline, so a peer that keeps sending cannot prolong the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
                break;
            // 0 means that the peer has closed its side, the awaited end; an error ends the wait
            // as well.
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    }
    close();
}

bool QVServerConnection::writeAll(const char* bytes, qsizetype length, std::optional<platform::Error>* error) {
    const int fd = descriptor();
    if (fd < 0) {
        setError(error, posixError(ENOTCONN));
        return false;
    }
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. A partial send is continued by the loop.
        const ssize_t written = ::send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            setError(error, posixError(errno));
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

// Succeeds only when the full length has arrived; after a failure the buffer may hold part of the
// data.
bool QVServerConnection::readAll(char* bytes, qsizetype length, std::optional<platform::Error>* error) {
    const int fd = descriptor();
    if (fd < 0) {
        setError(error, posixError(ENOTCONN));
        return false;
    }
    while (length > 0) {
        const ssize_t got = ::recv(fd, bytes, static_cast<size_t>(length), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // An end of stream in the middle of a reply is a failure too.
            setError(error, got < 0 ? posixError(errno)
                                    : platform::Error::withDescription(
                                          PosixDomain, ECONNRESET,
                                          u"The companion program closed the connection."_s));
            return false;
        }
        bytes += got;
        length -= got;
    }
    return true;
}

bool QVServerConnection::sendCommand(const QString& command, std::optional<platform::Error>* error) {
    return sendCommandWithArguments(command, {}, error);
}

bool QVServerConnection::sendCommandWithArgument(const QString& command, const std::optional<QString>& argument,
                                                 std::optional<platform::Error>* error) {
    return sendCommandWithArguments(command, argument ? QStringList{*argument} : QStringList{}, error);
}

bool QVServerConnection::sendCommandWithArguments(const QString& command, const QStringList& arguments,
                                                  std::optional<platform::Error>* error) {
    // The count includes the command itself. The command "ab" with the argument "c" gives the
    // count 2, then length 2 and "ab", then length 1 and "c": 4 + 6 + 5 = 15 bytes.
    const QStringList strings = QStringList{command} + arguments;
    // One buffer, written at once: the request leaves in as few segments as it can.
    QByteArray request = bigEndian(static_cast<quint32>(strings.size()));
    for (const QString& string : strings) {
        const QByteArray utf8 = string.toUtf8();
        // The length counts UTF-8 bytes, not characters: "é" is sent with length 2.
        request += bigEndian(static_cast<quint32>(utf8.size()));
        request += utf8;
    }
    return writeAll(request.constData(), request.size(), error);
}

QVariant QVServerConnection::readValueWithError(std::optional<platform::Error>* error) {
    char header[4];
    if (!readAll(header, 4, error))
        return {};
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > MaximumReplyLength) {
        setError(error, platform::Error::withDescription(
                            PosixDomain, EMSGSIZE,
                            u"The companion program's reply of %1 bytes is too long."_s.arg(length)));
        // The unread body would otherwise be taken for the header of the next reply, so the
        // connection cannot be used further.
        close();
        return {};
    }
    // The buffer grows with what arrives, never to the announced length at once.
    QByteArray data;
    // A reply of 150000 bytes is read in steps of 65536, 65536 and 18928. A length of 0 skips the
    // loop and leaves the verdict on empty data to the parser.
    while (static_cast<quint32>(data.size()) < length) {
        const qsizetype chunk = std::min<qsizetype>(ReadChunk, length - data.size());
        const qsizetype at = data.size();
        data.resize(at + chunk);
        if (!readAll(data.data() + at, chunk, error))
            return {};
    }
    return valueWithReplyData(data, error);
}

QVariant QVServerConnection::valueWithReplyData(const QByteArray& data, std::optional<platform::Error>* error) {
    std::optional<platform::Error> parseError;
    const std::optional<QVariant> value = platform::Json::parse(data, &parseError);
    if (!value) {
        // EINVAL stands in when the parser fails without giving an error.
        setError(error, parseError.value_or(platform::Error(platform::Error(PosixDomain, EINVAL))));
        return {};
    }
    if (const auto map = DictionaryQV::dictValue(*value)) {
        // A map that carries an "error" dictionary is a failure even though it parsed; its message
        // becomes the error text. Other values are handed on unchanged.
        if (const auto failure = DictionaryQV::dictForKey(*map, u"error"_s)) {
            const QString message = DictionaryQV::stringForKey(*failure, u"message"_s).value_or(QString());
            if (!message.isEmpty())
                setError(error, platform::Error::withDescription(QVServerConnectionErrorDomain, 0, message));
            return {};
        }
    }
    return *value;
}
