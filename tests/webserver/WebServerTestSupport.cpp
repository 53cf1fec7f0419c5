/*
 * Talks to an HTTP server over loopback from the client side, either through a blocking TCP socket
 * or through an external program, and picks the answers apart. An exchange connects, sends the
 * request, collects bytes until the peer closes or time runs out, and hands back the raw answer
 * for the status, header and body parsers. Failures come back as values: an empty array, 0, no
 * value or exit code -1.
 */
#include "tests/webserver/WebServerTestSupport.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wstest {

RawClient::RawClient(quint16 port, bool ipv6) {
    m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    // On failure m_fd goes back to -1, which is what isConnected() tests and what keeps the
    // destructor from closing the number a second time.
    if (result != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient() {
    if (m_fd != -1)
        ::close(m_fd);
}

bool RawClient::send(const QByteArray& bytes) {
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        // One call may take only part of the data, so the loop resumes at offset. MSG_NOSIGNAL
        // turns a write to a closed peer into an error return instead of a SIGPIPE that would end
        // the test process.
        const ssize_t count = ::send(m_fd, bytes.constData() + offset,
                                     static_cast<size_t>(bytes.size() - offset), MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        offset += count;
    }
    return true;
}

QByteArray RawClient::readAll(std::chrono::milliseconds timeout) {
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{m_fd, POLLIN, 0};
        // Waiting in slices of 20 ms lets the loop recheck the deadline even when the peer stays
        // silent.
        if (::poll(&descriptor, 1, 20) <= 0)
            continue;
        char buffer[65536];
        const ssize_t count = ::recv(m_fd, buffer, sizeof(buffer), 0);
        // Zero means the peer closed and a negative count is an error; both end the read and keep
        // what has arrived.
        if (count <= 0)
            break;
        answer.append(buffer, count);
    }
    return answer;
}

bool RawClient::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{m_fd, POLLIN, 0};
        if (::poll(&descriptor, 1, 20) <= 0)
            continue;
        char buffer[4096];
        if (::recv(m_fd, buffer, sizeof(buffer), 0) <= 0)
            return true;
    }
    return false;
}

QByteArray exchange(quint16 port, const QByteArray& request, bool ipv6) {
    RawClient client(port, ipv6);
    if (!client.isConnected() || !client.send(request))
        return {};
    // If the server keeps the connection open, this returns only after readAll's default five
    // seconds, so a request that asks for closing finishes sooner.
    return client.readAll();
}

int statusOf(const QByteArray& answer) {
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    // The prefix is 9 characters long, so "HTTP/1.1 404 Not Found" yields 404; toInt() gives 0 if
    // these three characters are not a number.
    return answer.mid(9, 3).toInt();
}

std::optional<QString> headerOf(const QByteArray& answer, const QString& name) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    const QList<QByteArray> lines = head.split('\n');
    // Index 0 is the status line. Splitting at '\n' leaves a '\r' on the lines, which trimmed()
    // removes.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        // Only the first colon separates, so "Host: a:80" gives "a:80". With repeated fields the
        // first match wins.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && QString::fromLatin1(line.left(colon)).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return std::nullopt;
}

QByteArray bodyOf(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

ProcessResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    QProcess process;
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(5000))
        return result;
    // The server's delegate calls need the main event loop, so wait while turning it.
    (void)qvtest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    // After a timeout the child is killed and reaped before process is destroyed; the result keeps
    // exit code -1 and empty output.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    // A crashed program also reports -1, but its output is still returned.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool ipv6LoopbackAvailable() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port stays 0, so the kernel picks a free one and a busy port cannot make IPv6 look
    // unavailable.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

int openDescriptorCount() {
    // Sockets and pipes appear here as links without a real target, which QDir lists only with the
    // System flag. The descriptor used to read the directory is counted too, so compare two counts
    // instead of relying on one.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                                .size());
}

} // namespace wstest
