/*
 * Opens the two listening sockets and speaks the companion protocol on the first. After one
 * greeting byte, a request is a count and that many strings, each with its length; a reply is a
 * length and its text, and these numbers are big-endian words of 32 bits. listen() must succeed
 * before serve(), which starts a thread with handle() for each connection. That logs each request
 * and passes it to answer(), which replies from the script or by itself. A Connection belongs to
 * its thread; the cache limit is shared under m_mutex.
 */
#include "FakeWire.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A colon in the address selects IPv6, as in "::1". Port 0 lets the system choose a free port,
// which boundPort() then finds out. Returns -1 if the address cannot be bound.
int listenOn(const QString& address, int port) {
    const bool v6 = address.contains(QLatin1Char(':'));
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray text = address.toLatin1();
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, text.constData(), &in6->sin6_addr);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, text.constData(), &in4->sin_addr);
        length = sizeof *in4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// Loops because send() may take only part of the bytes; false means that the peer can no longer be
// written to.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray lengthPrefix(quint32 length) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

// A value that is neither array nor object is sent as {}.
QByteArray compact(const QJsonValue& value) {
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

// Succeeds only with all `length` bytes. Each piece is written to the raw log and flushed as it
// arrives, so a request that breaks off is recorded too and can be read while the connection is
// open.
bool FakeServer::Connection::read(char* into, qsizetype length) {
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::recv(fd, into + done, static_cast<size_t>(length - done), 0);
        if (n <= 0)
            return false;
        raw.write(into + done, n);
        raw.flush();
        done += n;
    }
    return true;
}

bool FakeServer::Connection::readWord(quint32* word) {
    char bytes[4];
    if (!read(bytes, 4))
        return false;
    *word = qFromBigEndian<quint32>(bytes);
    return true;
}

bool FakeServer::Connection::reply(const QByteArray& json) {
    return writeAll(fd, lengthPrefix(static_cast<quint32>(json.size())) + json);
}

FakeServer::FakeServer(const FakeScript& script, QString address, int port)
    : m_script(script)
    , m_address(std::move(address))
    , m_port(port) {}

bool FakeServer::listen() {
    m_listener = listenOn(m_address, m_port);
    m_httpListener = listenOn(m_address, 0);
    if (m_listener < 0 || m_httpListener < 0)
        return false;
    m_port = boundPort(m_listener);
    m_httpPort = boundPort(m_httpListener);
    return true;
}

void FakeServer::serve() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the thread starts, so the numbers follow the order of accepting, from 1
        // for "conn-1.bin".
        const int number = ++m_connections;
        std::thread([this, fd, number] { handle(fd, number); }).detach();
    }
}

void FakeServer::handle(int fd, int number) {
    Connection connection{fd, {}, FakeScript::load(m_script.folder), {}};
    connection.raw.setFileName(m_script.folder + QStringLiteral("/conn-%1.bin").arg(number));
    connection.raw.open(QIODevice::WriteOnly);
    // A wrong greeting is only logged; the requests after it are still read.
    char greeting = 0;
    if (!connection.read(&greeting, 1) || greeting != 1)
        m_script.log("bad greeting");
    quint32 count = 0;
    // A count of 0 or from 1024 up ends the connection, so strings.first() below has an element.
    while (connection.readWord(&count) && count > 0 && count < 1024) {
        QStringList strings;
        for (quint32 i = 0; i < count; ++i) {
            quint32 length = 0;
            // The limit is checked before the buffer is allocated. This break leaves only the
            // inner loop; the size check after it ends the connection.
            if (!connection.readWord(&length) || length > 256u * 1024u * 1024u)
                break;
            QByteArray bytes(length, Qt::Uninitialized);
            if (!connection.read(bytes.data(), length))
                break;
            strings << QString::fromUtf8(bytes);
        }
        if (strings.size() != static_cast<qsizetype>(count))
            break;
        m_script.log("command " + strings.join(QLatin1Char('\t')).toUtf8());
        // Like the real program, the fake reports on standard output as it works: a parent
        // that stops reading it would block the answer.
        {
            // The lock must end with this block, as answer() locks the same mutex for the cache
            // limit.
            std::lock_guard lock(m_mutex);
            std::printf("handling %s\n", strings.first().toUtf8().constData());
            std::fflush(stdout);
        }
        answer(connection, strings.first(), strings.mid(1));
    }
    ::close(fd);
}

QJsonObject FakeServer::scriptedReply(Connection& connection, const QString& command) {
    const QJsonArray replies =
        connection.script.root.value(QStringLiteral("replies")).toObject().value(command).toArray();
    if (replies.isEmpty())
        return {};
    // With two replies, requests 1, 2 and 3 take indexes 0, 1 and 1. The counts are part of the
    // connection, so a new one starts again at the first reply.
    const int index = std::min<int>(connection.replyCounts[command]++, static_cast<int>(replies.size()) - 1);
    return replies.at(index).toObject();
}

bool FakeServer::sendScripted(Connection& connection, const QJsonObject& reply) {
    if (reply.contains(QStringLiteral("json")))
        return connection.reply(compact(reply.value(QStringLiteral("json"))));
    if (reply.contains(QStringLiteral("segments"))) {
        QByteArray whole;
        for (const QJsonValue& part : reply.value(QStringLiteral("segments")).toArray())
            whole += part.toString().toUtf8();
        // The length covers all segments and goes out with the first: "ab" and "cde" are sent as 5
        // and "ab", then "cde" after the pause. Clearing it keeps it from being sent again.
        QByteArray first = lengthPrefix(static_cast<quint32>(whole.size()));
        for (const QJsonValue& part : reply.value(QStringLiteral("segments")).toArray()) {
            if (!writeAll(connection.fd, first + part.toString().toUtf8()))
                return false;
            first.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return true;
    }
    // The announced length may differ from the text: 100 with "{}" leaves the reader waiting for
    // 98 more bytes.
    const QByteArray text = reply.value(QStringLiteral("text")).toString().toUtf8();
    const auto length = reply.contains(QStringLiteral("length"))
                            ? static_cast<quint32>(reply.value(QStringLiteral("length")).toDouble())
                            : static_cast<quint32>(text.size());
    const bool written = writeAll(connection.fd, lengthPrefix(length) + text);
    // Only shuts down: handle() still owns the descriptor and closes it once its next read fails.
    if (reply.value(QStringLiteral("close")).toBool())
        ::shutdown(connection.fd, SHUT_RDWR);
    return written;
}
