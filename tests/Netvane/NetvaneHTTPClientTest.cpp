// The kit's blocking HTTP client against a raw one-shot server: body framings, limits,
// time-outs and transport failures.

#include "Netvane/UPNPHTTPClient.h"

#include "tests/support/SilentHost.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Accepts one connection on 127.0.0.1, reads the request head, writes `reply` (unless
// `silent`), then closes.
class OneShotServer {
public:
    // Binds to port 0, so the kernel picks a free port and getsockname reads it back. The socket
    // is listening before the constructor returns, so a client may connect at once, even before
    // the thread reaches accept.
    OneShotServer(QByteArray reply, bool silent = false)
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread owns its copy of the reply but uses the object through this, which is why the
        // destructor has to join it.
        m_thread = std::thread([this, reply = std::move(reply), silent] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            // Reached when the destructor shuts the listener down before any client came.
            if (fd < 0)
                return;
            QByteArray head;
            char buffer[4096];
            // The head may arrive in several pieces; reading stops at the blank line or when the
            // client closes.
            while (!head.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
            // Stored before the reply goes out, so a test asks for request() only after its
            // exchange has ended.
            m_request = head;
            if (silent) {
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) { // until the client gives up
                }
            } else {
                ::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
            }
            ::close(fd);
        });
    }
    // Shutting the listener down first wakes a thread still blocked in accept, which close alone
    // would not do on Linux; without that the join could wait for ever.
    ~OneShotServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/x?y=1"_s.arg(m_port)); }
    QByteArray request() const { return m_request; }

private:
    int m_listener;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_request;
};

// Runs one exchange on the calling thread. Failures come back in the reply's error, not as
// exceptions.
UPNPHTTPClient::Reply get(const QUrl& url, qint64 limit = UPNPHTTPClient::defaultBodyLimit,
                          std::chrono::milliseconds timeout = 5s) {
    UPNPHTTPClient::Request request;
    request.url = url;
    request.bodyLimit = limit;
    request.timeout = timeout;
    return UPNPHTTPClient::send(request);
}

TEST(UPNPHTTPClient, BodyFramings) {
    // In row order: Content-Length 5 cuts the body to "hello"; chunks of 4 and 5 bytes join to
    // "Wikipedia", with the extension ;x=y ignored; without a length the body runs to the close; a
    // 204 has none.
    struct Row {
        QByteArray reply;
        int status;
        QByteArray body;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", 200, "hello"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n", 200, "Wikipedia"},
        {"HTTP/1.0 500 Internal Server Error\r\nServer: x\r\n\r\nclosed at the end", 500, "closed at the end"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
    };
    for (const Row& row : rows) {
        OneShotServer server(row.reply);
        const auto reply = get(server.url());
        // Error is for exchanges that failed. A complete reply with status 500 is not one of them.
        EXPECT_FALSE(reply.error) << row.reply.constData();
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.body);
        EXPECT_TRUE(server.request().startsWith("GET /x?y=1 HTTP/1.1\r\nHOST: 127.0.0.1:"));
    }
}

TEST(UPNPHTTPClient, LimitsAndMalformedReplies) {
    // All rows run with a limit of 1000 bytes. The first two announce 2000, the second as
    // hexadecimal 7d0, and must be refused on the announcement: no body follows, so waiting for it
    // would end in -1005. The third is caught at 1500 bytes without any length given. Then come a
    // bad chunk size, a negative length and a reply that is not HTTP (-1011), and connections
    // closed too early (-1005).
    struct Row {
        QByteArray reply;
        int code;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n", -1103},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n", -1103},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(1500, 'x'), -1103},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -1011},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", -1011},
        {"SSH-2.0-OpenSSH\r\n\r\n", -1011},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", -1005},
        {"", -1005},
    };
    for (const Row& row : rows) {
        OneShotServer server(row.reply);
        const auto reply = get(server.url(), 1000);
        ASSERT_TRUE(reply.error) << row.reply.left(60).constData();
        EXPECT_EQ(reply.error->domain(), UPNPURLErrorDomain);
        EXPECT_EQ(reply.error->code(), row.code) << row.reply.left(60).constData();
    }
}

TEST(UPNPHTTPClient, TransportFailures) {
    {
        OneShotServer silent({}, true);
        const auto started = std::chrono::steady_clock::now();
        // The server reads the request and stays quiet, so only the 200 ms limit can end the call.
        const auto reply = get(silent.url(), UPNPHTTPClient::defaultBodyLimit, 200ms);
        EXPECT_EQ(reply.error->code(), -1001);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    EXPECT_EQ(get(QUrl(u"file:///etc/passwd"_s)).error->code(), -1002);
    EXPECT_EQ(get(QUrl(u"https://127.0.0.1/"_s)).error->code(), -1002);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The kernel chose this port a moment ago, so after the close a connection to it is refused,
    // which gives -1004.
    const quint16 closedPort = ntohs(address.sin_port);
    ::close(fd); // bound, never listened: nothing accepts there
    EXPECT_EQ(get(QUrl(u"http://127.0.0.1:%1/"_s.arg(closedPort))).error->code(), -1004);
}

TEST(UPNPHTTPClient, ConnectDeadlineAndCancellation) {
    // A listener whose queue is full drops further connection attempts: only the connect
    // time-out ends the wait, long before the exchange's own deadline.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0, the filler connection below, which is never accepted, is enough to fill
    // the queue. It has to stay open until the send has returned.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    UPNPHTTPClient::Request request;
    request.url = QUrl(u"http://127.0.0.1:%1/d.xml"_s.arg(ntohs(address.sin_port)));
    // Far above the 300 ms connect limit. The 10 second bound below lies between the two, so
    // passing it shows which limit ended the wait.
    request.timeout = 20s;
    request.connectTimeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(UPNPHTTPClient::send(request).error->code(), -1001);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ::close(filler);
    ::close(listener);

    // A host that accepts and never answers: cancelling wakes the blocked exchange.
    qvtest::SilentHost silent;
    request.url = silent.url(u"/d.xml"_s);
    // The 300 ms limit was for the full queue only; this part is about cancelling.
    request.connectTimeout = UPNPHTTPClient::defaultConnectTimeout;
    auto cancellation = std::make_shared<UPNPCancellation>();
    request.cancellation = cancellation;
    std::atomic<int> code{0};
    started = std::chrono::steady_clock::now();
    // The lambda uses request by reference, so it must not be changed again before the join.
    std::thread exchange([&] {
        const UPNPHTTPClient::Reply reply = UPNPHTTPClient::send(request);
        code = reply.error ? reply.error->code() : 0;
    });
    // Waits until the connection stands, so the cancel meets an exchange that is already under way
    // and not one yet to start.
    ASSERT_TRUE(qvtest::waitUntil([&] { return silent.accepted() == 1; }));
    cancellation->cancel();
    exchange.join();
    EXPECT_EQ(code.load(), -999);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(UPNPHTTPClient::send(request).error->code(), -999); // cancelled for good
}

} // namespace
