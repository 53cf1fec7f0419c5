// The scripted test server that the NoticeKit tests (and later ones) stand on: it answers
// from its own thread while the test's thread blocks, in script order, and records requests.

#include "tests/support/ScriptedHttpServer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using qvtest::ScriptedHttpServer;
using namespace std::chrono_literals;

namespace {

// Reads one whole response (head and Content-Length body) while blocking this thread.
QByteArray readResponse(QTcpSocket& socket) {
    // Collects whatever the socket delivers until the head and the announced body are complete. If
    // the server closes or stays silent for 3 s, the wait fails and the bytes gathered so far come
    // back, so the caller's checks fail instead of hanging.
    QByteArray bytes;
    while (socket.waitForReadyRead(3000)) {
        bytes += socket.readAll();
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        // The blank line has not arrived yet, so Content-Length may still be cut off.
        if (headEnd < 0)
            continue;
        const qsizetype lengthAt = bytes.indexOf("Content-Length: ");
        // 16 is the length of "Content-Length: ", so for "Content-Length: 5" the slice runs from
        // just after the space to the line's end and gives 5.
        const qsizetype length =
            bytes.mid(lengthAt + 16, bytes.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
        // The 4 counts the blank line's "\r\n\r\n": with the head ending at 60 and a length of 5,
        // reading stops at 69 bytes.
        if (bytes.size() >= headEnd + 4 + length)
            break;
    }
    return bytes;
}

TEST(ScriptedHttpServerTest, AnswersInScriptOrderOnOneConnectionAndRecordsRequests) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedHttpServer::Response::withBody("first", "text/plain"));
    ScriptedHttpServer::Response delayed =
        ScriptedHttpServer::Response::withBody("second", "text/plain", 201);
    // readAll() takes everything that has arrived, so the delay also keeps the second answer from
    // landing in the first read.
    delayed.delay = 50ms;
    server.enqueue(delayed);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write("POST /a?x=1 HTTP/1.1\r\nHost: h\r\nX-Test: one\r\nContent-Length: 5\r\n\r\nhello");
    // Sent before the first answer is read, so two requests wait on one connection and must be
    // answered in order.
    socket.write("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    const QByteArray first = readResponse(socket);
    const QByteArray second = readResponse(socket);
    // Checked before the next request, which asks for the connection to be closed.
    EXPECT_EQ(server.openConnections(), 1);
    // The script holds two answers, both used by now, so this request gets a 404 and is still
    // recorded.
    socket.write("GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const QByteArray third = readResponse(socket);

    EXPECT_TRUE(first.startsWith("HTTP/1.1 200 OK\r\n")) << first.constData();
    EXPECT_TRUE(first.endsWith("\r\n\r\nfirst")) << first.constData();
    EXPECT_TRUE(second.startsWith("HTTP/1.1 201 ")) << second.constData();
    EXPECT_TRUE(second.endsWith("second")) << second.constData();
    EXPECT_TRUE(third.startsWith("HTTP/1.1 404 ")) << third.constData();

    const QList<ScriptedHttpServer::Request> requests = server.requests();
    // Fatal on a wrong count, because at() below needs all three entries.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(0).method, "POST");
    EXPECT_EQ(requests.at(0).target, "/a?x=1");
    EXPECT_EQ(requests.at(0).path(), "/a");
    EXPECT_EQ(requests.at(0).header("x-test"), "one");
    EXPECT_EQ(requests.at(0).body, "hello");
    EXPECT_EQ(requests.at(2).target, "/c");
    // waitForDisconnected() returns false on a socket that is already closed, so the state is
    // looked at first.
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(3000));
}

TEST(ScriptedHttpServerTest, ClosesWithoutAnsweringWhenScripted) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response dropped;
    dropped.closeWithoutAnswer = true;
    server.enqueue(dropped);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // The request is still counted although no byte of an answer comes back.
    EXPECT_TRUE(socket.waitForDisconnected(3000));
    EXPECT_TRUE(socket.readAll().isEmpty());
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace
