/*
 * Checks QVFile's size, range-read and movie-hash calls over HTTP, each case against a local
 * server with one particular behaviour: the embedded web server, a scripted one, or a raw socket
 * server that declares no length. A call goes through ask, which hands it the completion of a new
 * answer object, waits, and returns that object for checking. The answers sit in vectors owned by
 * the test, so they stay alive until it ends. The hash tests also look into QVFile's cache, where
 * a failed hash must leave no entry under the URL's key.
 */
#include "core/kd/KDKVCache.h"
#include "libraries/QVFile.h"
#include "platform/urlsession/URLSession.h"
#include "tests/libraries/LibrariesTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"
#include "webserver/_WSInternalWebServer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Answers a "Range: bytes=A-B" request with 206 and the slice of `body`, as a server should.
std::optional<ScriptedHttpServer::Response> rangeAnswer(const QByteArray& body, const ScriptedHttpServer::Request& request) {
    static const QRegularExpression range(QStringLiteral("bytes=(\\d+)-(\\d+)"));
    const auto match = range.match(QString::fromLatin1(request.header("Range")));
    // A request without a closed range, such as one with no Range header or with "bytes=5-", gets
    // the whole body without the 206 status.
    if (!match.hasMatch())
        return ScriptedHttpServer::Response::withBody(body, "video/mp4");
    const qint64 from = match.captured(1).toLongLong();
    // Both ends of an HTTP range are inclusive, so the last usable index is size - 1. With a
    // 100-byte body, bytes=90-199 is cut to 90-99, and to - from + 1 gives 10 bytes.
    const qint64 to = std::min<qint64>(match.captured(2).toLongLong(), body.size() - 1);
    auto response = ScriptedHttpServer::Response::withBody(body.mid(from, to - from + 1), "video/mp4", 206);
    // The number after the slash is the size of the whole body, not of the slice: here "bytes
    // 90-99/100".
    response.headers.append(ScriptedHttpServer::Header{
        "Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' +
                             QByteArray::number(body.size())});
    return response;
}

// A server that never declares a length: HEAD gets no Content-Length, GET a body
// ended by closing the connection. Ranges are honoured. Runs on the main thread.
class LengthlessServer {
public:
    // No port is given to listen, so the system picks a free one and url() reads it back. The
    // sockets are served by the event loop of this thread, so a test must keep that loop running
    // while it waits.
    explicit LengthlessServer(QByteArray body) : m_body(std::move(body)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/file.mkv").arg(m_server.serverPort())); }
    // Request methods in order of arrival, so that a test can show which kinds of request were
    // made.
    QList<QByteArray> methods;

private:
    void answer(QTcpSocket* socket) {
        const QByteArray head = socket->readAll();
        // The method is the text before the first space: "GET /file.mkv HTTP/1.1" is recorded as
        // GET.
        methods.append(head.left(head.indexOf(' ')));
        // HTTP header names may come in any case, hence the case-insensitive match.
        static const QRegularExpression range(QStringLiteral("Range: bytes=(\\d+)-(\\d+)"),
                                              QRegularExpression::CaseInsensitiveOption);
        const auto match = range.match(QString::fromLatin1(head));
        QByteArray reply;
        if (methods.last() == "HEAD") {
            // Without a Content-Length here the client has no way to learn the size from HEAD.
            reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        } else if (match.hasMatch()) {
            const qint64 from = match.captured(1).toLongLong();
            const qint64 to = std::min<qint64>(match.captured(2).toLongLong(), m_body.size() - 1);
            // The "*" in place of the total tells the client that the full size is unknown, so a
            // ranged answer does not give the length away either.
            reply = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Range: bytes " +
                    QByteArray::number(from) + '-' + QByteArray::number(to) + "/*\r\n\r\n" +
                    m_body.mid(from, to - from + 1);
        } else {
            reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + m_body;
        }
        socket->write(reply);
        // disconnectFromHost first lets the written bytes go out and then closes. The close is
        // what marks the end of the body, as no length was sent.
        socket->disconnectFromHost();
    }
    QTcpServer m_server;
    QByteArray m_body;
};

// Starts one asynchronous call and waits for its completion. Each answer is held by its own
// unique_ptr, so pointers returned earlier stay valid when the vector grows. A time-out is
// recorded as a failed expectation, but the answer is still returned and the caller's checks go
// on.
template <typename Answer, typename Call>
Answer* ask(std::vector<std::unique_ptr<Answer>>& answers, Call call, int timeoutMs = 10000) {
    answers.push_back(std::make_unique<Answer>());
    call(answers.back()->completion());
    EXPECT_TRUE(answers.back()->wait(timeoutMs));
    return answers.back().get();
}

TEST(RemoteFileTest, TheEmbeddedServerGivesTheLocalBytesAndTheSameHash) {
    const QString folder = freshFolder(QStringLiteral("served"));
    const QByteArray bytes = patternBytes(300000);
    const QString path = writeFile(folder + QStringLiteral("/film.mkv"), bytes);
    auto server = std::make_shared<_WSInternalWebServer>();
    server->addGETHandlerForBasePath(QStringLiteral("/"), folder, QStringLiteral("index.html"), 0, true);
    std::optional<platform::Error> error;
    // Port 0 asks for a free port, so the URL can be built only after the start, from
    // server->port().
    ASSERT_TRUE(server->startWithOptions({{_WSInternalWebServerOption::Port, 0},
                                          {_WSInternalWebServerOption::BindToLocalhost, true}},
                                         &error));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/film.mkv").arg(server->port()));

    std::vector<std::unique_ptr<SizeAnswer>> sizes;
    EXPECT_EQ(ask(sizes, [&](auto c) { QVFile::actualFileSizeWithURL(url, c); })->get<0>(), 300000);
    std::vector<std::unique_ptr<DataAnswer>> reads;
    // A negative offset counts from the end of the file: 300000 - 1000 = 299000, and 500 bytes are
    // read from there.
    DataAnswer* slice = ask(reads, [&](auto c) { QVFile::readDataWithItem(url, 500, -1000, c); });
    EXPECT_EQ(slice->get<0>(), bytes.mid(299000, 500));
    std::vector<std::unique_ptr<HashAnswer>> hashes;
    HashAnswer* remote = ask(hashes, [&](auto c) { QVFile::movieHashWithURL(url, c); });
    // The same file read through a file URL gives the reference hash, so the test needs no fixed
    // value.
    HashAnswer* local = ask(hashes, [&](auto c) { QVFile::movieHashWithURL(QUrl::fromLocalFile(path), c); });
    EXPECT_FALSE(remote->get<2>()) << descriptionOf(remote->get<2>()).toStdString();
    EXPECT_EQ(remote->get<0>(), local->get<0>());
    EXPECT_EQ(remote->get<1>(), 300000);
    server->stop();
}

TEST(RemoteFileTest, AServerIgnoringRangeGivesAnErrorAndCachesNothingUntilItHonoursRange) {
    const QByteArray body = patternBytes(200 * 1024 * 1024);
    ScriptedHttpServer server;
    // Atomic because the responder reads the flag while the test changes it, possibly from
    // different threads.
    std::atomic<bool> honoursRange{false};
    server.setResponder([&](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
        // HEAD is answered alike in both phases, so only the treatment of range reads changes when
        // the flag is set.
        if (request.method == "HEAD" || !honoursRange)
            return ScriptedHttpServer::Response::withBody(body, "video/mp4");
        return rangeAnswer(body, request);
    });
    const QUrl url = server.url(QStringLiteral("/big.mkv"));
    std::vector<std::unique_ptr<HashAnswer>> hashes;
    const auto started = std::chrono::steady_clock::now();
    HashAnswer* refused = ask(hashes, [&](auto c) { QVFile::movieHashWithURL(url, c); }, 30000);
    // Refused at the first answer, not after reading the whole 200 MiB (a bound generous
    // enough for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(refused->get<0>(), 0u);
    EXPECT_TRUE(refused->get<2>());
    // A cached failure would be served again later; with no entry, the second phase has to ask the
    // server anew.
    EXPECT_FALSE(QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(url)));
    // From the start a whole answer will do, read only as far as asked. A server of its own,
    // with a smaller file: the first one may still be busy with the answer it wrote above,
    // and a loaded machine could then keep this read waiting past its time-out.
    {
        const QByteArray file = body.left(8 * 1024 * 1024);
        ScriptedHttpServer whole;
        whole.setResponder([&](const ScriptedHttpServer::Request&) -> std::optional<ScriptedHttpServer::Response> {
            return ScriptedHttpServer::Response::withBody(file, "video/mp4");
        });
        const QUrl wholeURL = whole.url(QStringLiteral("/whole.mkv"));
        std::vector<std::unique_ptr<DataAnswer>> reads;
        // A whole answer starts at byte 0, which is also the offset asked for, so its first 65536
        // bytes are the right ones. The file is 128 times that long, and the surplus must not show
        // up in the result.
        DataAnswer* head =
            ask(reads, [&](auto c) { QVFile::readDataWithItem(wholeURL, 65536, 0, file.size(), c); }, 40000);
        EXPECT_EQ(head->get<0>(), file.left(65536)) << descriptionOf(head->get<1>()).toStdString();
    }

    // The first server answers one request at a time: on a loaded machine it can still be
    // writing (or cutting off) the whole answer it gave above, and the hash's reads would
    // then wait behind it past their time-out.
    EXPECT_TRUE(qvtest::waitUntil([&] { return server.requestsInProgress() == 0; }, 60s));
    honoursRange = true;
    // Each of the hash's three requests has the product's 5 s bound; at the start of a
    // loaded sanitizer run one of them has been seen to pass it. A time-out is asked
    // again (at most twice); any other error fails at once.
    HashAnswer* right = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        right = ask(hashes, [&](auto c) { QVFile::movieHashWithURL(url, c); }, 30000);
        if (!right->get<2>() || right->get<2>()->code() != platform::URLSession::ErrorTimedOut)
            break;
    }
    EXPECT_FALSE(right->get<2>()) << descriptionOf(right->get<2>()).toStdString();
    // The hash depends on the first and last 65536 bytes and the size, so the expected value is
    // built from those two blocks without going through all 200 MiB.
    EXPECT_EQ(right->get<0>(), QVFile::hashWithStartBlock(body.left(65536), body.right(65536), body.size()));
    EXPECT_EQ(right->get<1>(), body.size());
    EXPECT_TRUE(QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(url)));
}

// An undeclared length is not an error in itself: the size is -1 and the hash 0, both without an
// error. It becomes one when an offset from the end has to be resolved.
TEST(RemoteFileTest, WithoutADeclaredLengthNoHashIsReadAndOnlyKnownOffsetsAre) {
    LengthlessServer server(patternBytes(1000));
    std::vector<std::unique_ptr<SizeAnswer>> sizes;
    SizeAnswer* size = ask(sizes, [&](auto c) { QVFile::actualFileSizeWithURL(server.url(), c); });
    EXPECT_EQ(size->get<0>(), -1);
    EXPECT_FALSE(size->get<1>());
    std::vector<std::unique_ptr<HashAnswer>> hashes;
    HashAnswer* hash = ask(hashes, [&](auto c) { QVFile::movieHashWithURL(server.url(), c); });
    EXPECT_EQ(hash->get<0>(), 0u);
    EXPECT_EQ(hash->get<1>(), 0);
    EXPECT_FALSE(hash->get<2>());
    // This has to stand before the reads below, which do send GET requests.
    EXPECT_FALSE(server.methods.contains("GET"));

    std::vector<std::unique_ptr<DataAnswer>> reads;
    // Turning -10 into an absolute position needs the size, so the read fails with a text that
    // names the URL.
    DataAnswer* fromEnd = ask(reads, [&](auto c) { QVFile::readDataWithItem(server.url(), 10, -10, c); });
    EXPECT_FALSE(fromEnd->get<0>());
    EXPECT_EQ(descriptionOf(fromEnd->get<1>()),
              QStringLiteral("Can't determine file size for %1").arg(server.url().toString()));
    // Offset 5 counts from the start and needs no size: bytes 5 to 14 are asked for and returned.
    DataAnswer* known = ask(reads, [&](auto c) { QVFile::readDataWithItem(server.url(), 10, 5, c); });
    EXPECT_EQ(known->get<0>(), patternBytes(1000).mid(5, 10));
}

TEST(RemoteFileTest, ErrorStatusesAreErrors) {
    ScriptedHttpServer server;
    // The default response serves all paths and methods, so size, read and hash each meet the 404.
    // Its HTML body must not be handed out as file data.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("<html>not here</html>", "text/html", 404));
    const QUrl url = server.url(QStringLiteral("/missing.mkv"));
    std::vector<std::unique_ptr<SizeAnswer>> sizes;
    SizeAnswer* size = ask(sizes, [&](auto c) { QVFile::actualFileSizeWithURL(url, c); });
    EXPECT_EQ(size->get<0>(), -1);
    EXPECT_TRUE(size->get<1>());
    std::vector<std::unique_ptr<DataAnswer>> reads;
    DataAnswer* read = ask(reads, [&](auto c) { QVFile::readDataWithItem(url, 10, 0, 100000, c); });
    EXPECT_FALSE(read->get<0>());
    EXPECT_TRUE(read->get<1>());
    std::vector<std::unique_ptr<HashAnswer>> hashes;
    EXPECT_TRUE(ask(hashes, [&](auto c) { QVFile::movieHashWithURL(url, c); })->get<2>());
    EXPECT_FALSE(QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(url)));
}

// The body has exactly the 10 bytes asked for and the status is 206, so Content-Range alone
// reveals that they come from offset 0 and not 50.
TEST(RemoteFileTest, APartialAnswerFromTheWrongOffsetIsRefused) {
    ScriptedHttpServer server;
    auto wrong = ScriptedHttpServer::Response::withBody(QByteArray(10, 'x'), "video/mp4", 206);
    wrong.headers.append(ScriptedHttpServer::Header{"Content-Range", "bytes 0-9/100"});
    server.setDefaultResponse(wrong);
    std::vector<std::unique_ptr<DataAnswer>> reads;
    DataAnswer* read = ask(reads, [&](auto c) { QVFile::readDataWithItem(server.url(QStringLiteral("/f")), 10, 50, 100, c); });
    EXPECT_TRUE(read->get<1>());
    // The size 100 was passed in, so the first request is already the range read: from 50 to 50 +
    // 10 - 1 = 59.
    EXPECT_EQ(server.requests().first().header("Range"), "bytes=50-59");
}

} // namespace
