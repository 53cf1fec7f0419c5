// The server end to end: real sockets on loopback, real curl and ab as clients.

#include "tests/support/TestHelpers.h"
#include "tests/webserver/WebServerTestSupport.h"

#include "webserver/_WSInternalWebServerConnection.h"
#include "webserver/_WSInternalWebServerDataRequest.h"
#include "webserver/_WSInternalWebServerDataResponse.h"
#include "webserver/_WSInternalWebServerFileResponse.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"
#include "webserver/_WSInternalWebServerMultiPartFormRequest.h"
#include "webserver/_WSInternalWebServerStreamedResponse.h"
#include "webserver/_WSInternalWebServerURLEncodedFormRequest.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Counts the bytes each connection reads, so a test can pace its writes to the server's reads.
std::atomic<quint64> g_bytesRead{0};
class CountingConnection : public _WSInternalWebServerConnection {
protected:
    // The counter is atomic because the server's threads add to it while the test polls it. It
    // sums over all connections, so a test sets it to zero before it starts counting.
    void didReadBytes(const char*, qsizetype length) override { g_bytesRead += static_cast<quint64>(length); }
};

// Gives each test a fresh, unstarted server and a delegate that counts its callbacks. A test adds
// its handlers first and then calls start. Handlers often capture the test's locals by reference,
// and those are gone before TearDown stops the server, so a test has to wait for its requests
// inside its own body.
class WebServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting WS_TEST_LOG in the environment prints the server's log lines to stderr, which
        // helps when a test fails.
        if (qEnvironmentVariableIsSet("WS_TEST_LOG")) {
            _WSInternalWebServer::setLogLevel(0);
            _WSInternalWebServerSetLogHook([](int level, const QString& line) {
                std::fprintf(stderr, "log %d: %s\n", level, line.toUtf8().constData());
            });
        }
        m_server = std::make_shared<_WSInternalWebServer>();
        m_delegate = std::make_shared<wstest::CountingDelegate>();
        m_server->setDelegate(m_delegate);
    }
    // Several tests have already stopped the server by now, so stop must also work on a server
    // that is not running.
    void TearDown() override { m_server->stop(); }

    // Port, loopback binding, server name and connection class replace whatever the caller passed;
    // the two request time-outs are defaults that a caller may override. Port 0 lets the system
    // pick a free port, which port() reports after the start, so test runs do not compete for a
    // fixed number.
    bool start(QVariantMap options = {}) {
        options.insert(_WSInternalWebServerOption::Port, 0);
        options.insert(_WSInternalWebServerOption::BindToLocalhost, true);
        options.insert(_WSInternalWebServerOption::ServerName, u"TestServer"_s);
        // Half a second keeps the tests that wait for a time-out short.
        if (!options.contains(_WSInternalWebServerOption::RequestHeadTimeout))
            options.insert(_WSInternalWebServerOption::RequestHeadTimeout, 0.5);
        if (!options.contains(_WSInternalWebServerOption::RequestIdleTimeout))
            options.insert(_WSInternalWebServerOption::RequestIdleTimeout, 0.5);
        // The option holds a factory rather than an object, and each call makes a new
        // CountingConnection; this is what feeds g_bytesRead.
        options.insert(_WSInternalWebServerOption::ConnectionClass,
                       QVariant::fromValue(_WSInternalWebServerConnectionClass(
                           [] { return std::make_shared<CountingConnection>(); })));
        return m_server->startWithOptions(options);
    }
    quint16 port() const { return static_cast<quint16>(m_server->port()); }
    // The path is appended after arg has filled in the port. Inside the format string, escapes
    // such as %2e or %3C in a path could be taken for place markers.
    QString url(const QString& path, bool ipv6 = false) const {
        return (ipv6 ? u"http://[::1]:%1"_s : u"http://127.0.0.1:%1"_s).arg(port()) + path;
    }
    // With --globoff curl takes brackets and braces in a URL literally, and -sS hides the progress
    // meter but keeps error messages, which the tests print on failure.
    wstest::ProcessResult curl(QStringList arguments) const {
        arguments.prepend(u"-sS"_s);
        arguments.prepend(u"--globoff"_s);
        return wstest::run(u"curl"_s, arguments);
    }
    // A handler answering GET /echo with the request's body and method.
    void addEchoHandler(const QString& method) {
        // A default handler answers its method on whatever path is asked for, so the tests below
        // use paths such as /e.
        m_server->addDefaultHandlerForMethod(
            method, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerDataRequest>(),
            [](const _WSInternalWebServerRequestPtr& request) {
                // The cast holds because the handler was registered with this request class, from
                // which the server creates the request.
                auto data = std::static_pointer_cast<_WSInternalWebServerDataRequest>(request);
                return _WSInternalWebServerDataResponse::responseWithData(data->data(),
                                                                          u"application/octet-stream"_s);
            });
    }

    std::shared_ptr<_WSInternalWebServer> m_server;
    std::shared_ptr<wstest::CountingDelegate> m_delegate;
};

TEST_F(WebServer, NotifyBodyArrivesWholeOverBothFamilies) {
    // The handler runs on a server thread, so the list it fills is guarded by this mutex, also
    // when the test reads it at the end.
    std::mutex mutex;
    QList<QByteArray> bodies;
    m_server->addDefaultHandlerForMethod(
        u"NOTIFY"_s, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerDataRequest>(),
        [&](const _WSInternalWebServerRequestPtr& request) {
            std::lock_guard lock(mutex);
            bodies << std::static_pointer_cast<_WSInternalWebServerDataRequest>(request)->data();
            return _WSInternalWebServerResponse::responseWithStatusCode(200);
        });
    ASSERT_TRUE(start());
    EXPECT_NE(port(), 0);
    // The delegate may hear of the start only after start() has returned, hence the wait.
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->started == 1; }));
    EXPECT_EQ(m_server->serverURL().port(), port());

    QByteArray body = "<e:propertyset>\r\n\0\x01\xff";
    body.append(QByteArray(300000, 'x'));
    QTemporaryDir dir;
    QFile file(dir.filePath(u"body"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();

    // The IPv6 half is left out on a machine without ::1, and the number of bodies expected below
    // follows the length of this list.
    QList<bool> families{false};
    if (wstest::ipv6LoopbackAvailable())
        families << true;
    else
        std::printf("[ SKIPPED  ] the ::1 half: this machine has no IPv6 loopback\n");
    for (const bool ipv6 : families) {
        // --data-binary sends the file unchanged, where -d would strip line breaks. The answer's
        // body goes to /dev/null and -w prints the status, so the output is exactly "200".
        const auto result = curl({u"-X"_s, u"NOTIFY"_s, u"-H"_s, u"Content-Type: text/xml"_s,
                                  u"--data-binary"_s, u"@"_s + file.fileName(), u"-o"_s, u"/dev/null"_s,
                                  u"-w"_s, u"%{http_code}"_s, url(u"/event"_s, ipv6)});
        EXPECT_EQ(result.out, "200") << result.err.constData();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), families.size());
    for (const QByteArray& received : bodies)
        EXPECT_EQ(received, body);
}

// No handler is registered, so the server has to refuse the request on its own; 405 is its answer
// to a GET that nothing matches.
TEST_F(WebServer, RefusedRequestsCarryTheStandardFields) {
    ASSERT_TRUE(start());
    QList<bool> families{false};
    if (wstest::ipv6LoopbackAvailable())
        families << true;
    // HTTP dates use English names, a two-digit day and GMT whatever the locale, so the pattern
    // spells the names out.
    const QRegularExpression rfc1123(
        u"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        u"\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"_s);
    for (const bool ipv6 : families) {
        // "-D -" writes the response head to standard output ahead of the body, and the wstest
        // helpers take the two apart again.
        const auto result = curl({u"-D"_s, u"-"_s, url(u"/nothing"_s, ipv6)});
        const QByteArray& answer = result.out;
        EXPECT_EQ(wstest::statusOf(answer), 405) << result.err.constData();
        EXPECT_EQ(wstest::headerOf(answer, u"Connection"_s), u"Close"_s);
        EXPECT_EQ(wstest::headerOf(answer, u"Server"_s), u"TestServer"_s);
        const QString dateText = wstest::headerOf(answer, u"Date"_s).value_or(QString());
        EXPECT_TRUE(rfc1123.match(dateText).hasMatch()) << dateText.toStdString();
        // Reading the date back with the server's own parser checks both directions; a minute of
        // difference allows for a slow machine.
        const auto date = _WSInternalWebServerDateFromHTTPDate(dateText);
        ASSERT_TRUE(date);
        EXPECT_LT(std::abs(date->secsTo(QDateTime::currentDateTimeUtc())), 60);
        EXPECT_FALSE(wstest::headerOf(answer, u"Content-Length"_s));
        EXPECT_TRUE(wstest::bodyOf(answer).isEmpty());
    }
}

TEST_F(WebServer, CurlDecodesAGzipResponse) {
    QByteArray payload;
    for (int i = 0; i < 5000; ++i)
        payload += "line " + QByteArray::number(i) + "\n";
    // The payload is captured by value, so the handler does not depend on the test's copy.
    m_server->addHandlerForMethodPath(
        u"GET"_s, u"/text"_s, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerRequest>(),
        [payload](const _WSInternalWebServerRequestPtr& request) {
            auto response = _WSInternalWebServerDataResponse::responseWithData(payload, u"text/plain"_s);
            // Encoding follows the request's Accept-Encoding, which curl sends because of
            // --compressed. curl also unpacks the body, while the head it prints still shows the
            // encoding used on the wire.
            response->setGzipContentEncodingEnabled(request->acceptsGzipContentEncoding());
            return _WSInternalWebServerResponsePtr(response);
        });
    ASSERT_TRUE(start());
    // The handler was registered as /text, so this request also shows that path matching ignores
    // case.
    const auto result = curl({u"--compressed"_s, u"-D"_s, u"-"_s, url(u"/TEXT"_s)});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(wstest::headerOf(result.out, u"Content-Encoding"_s), u"gzip"_s);
    EXPECT_EQ(wstest::headerOf(result.out, u"Transfer-Encoding"_s), u"chunked"_s);
    EXPECT_EQ(wstest::bodyOf(result.out), payload);
}

TEST_F(WebServer, CurlFormUploadArrivesWhole) {
    QTemporaryDir dir;
    QByteArray upload;
    // The cast keeps the low byte of i * 7. Since 7 is odd, 256 consecutive bytes take on all 256
    // values, control characters included: byte 36 is 252 and byte 37 wraps to 3.
    for (int i = 0; i < 700000; ++i)
        upload.append(static_cast<char>(i * 7));
    QFile file(dir.filePath(u"photo.jpg"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(upload);
    file.close();

    std::mutex mutex;
    QString text;
    QByteArray received;
    QString fileName;
    m_server->addHandlerForMethodPath(
        u"POST"_s, u"/upload"_s,
        _WSInternalWebServerRequest::requestClass<_WSInternalWebServerMultiPartFormRequest>(),
        [&](const _WSInternalWebServerRequestPtr& request) {
            auto form = std::static_pointer_cast<_WSInternalWebServerMultiPartFormRequest>(request);
            std::lock_guard lock(mutex);
            if (auto argument = form->firstArgumentForControlName(u"note"_s))
                text = argument->string().value_or(QString());
            if (auto part = form->firstFileForControlName(u"photo"_s)) {
                // The upload is on disk at the part's temporary path. Its contents are copied out
                // here, so the comparison after curl needs neither that file nor the request.
                QFile stored(part->temporaryPath());
                if (stored.open(QIODevice::ReadOnly))
                    received = stored.readAll();
                fileName = part->fileName();
            }
            return _WSInternalWebServerResponse::responseWithStatusCode(204);
        });
    // Files go to disk as they arrive: only the fields held in memory count against the body limit.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::MaxRequestBodySize, 100'000}}));
    const auto result = curl({u"-F"_s, u"note=héllo wörld"_s, u"-F"_s, u"photo=@"_s + file.fileName(),
                              u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s, url(u"/upload"_s)});
    EXPECT_EQ(result.out, "204") << result.err.constData();
    std::lock_guard lock(mutex);
    EXPECT_EQ(text, u"héllo wörld"_s);
    EXPECT_EQ(fileName, u"photo.jpg"_s);
    EXPECT_EQ(received, upload);
}

TEST_F(WebServer, BasicAndDigestAuthentication) {
    // Counts the requests that got past authentication; refused ones must leave it unchanged.
    std::atomic<int> handled{0};
    m_server->addHandlerForMethodPath(
        u"GET"_s, u"/secret"_s, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerRequest>(),
        [&](const _WSInternalWebServerRequestPtr&) {
            ++handled;
            return _WSInternalWebServerDataResponse::responseWithText(u"ok"_s);
        });
    const QVariantMap accounts{{u"ann"_s, u"s3cret"_s}};
    // One server is started and stopped for both methods. The count restarts at zero each time, so
    // the value 1 below refers to the current method.
    for (const QString& method : {u"Basic"_s, u"DigestAccess"_s}) {
        handled = 0;
        ASSERT_TRUE(start({{_WSInternalWebServerOption::AuthenticationMethod, method},
                           {_WSInternalWebServerOption::AuthenticationRealm, u"Quenvo"_s},
                           {_WSInternalWebServerOption::AuthenticationAccounts, accounts}}));
        const QString mode = method == u"Basic"_s ? u"--basic"_s : u"--digest"_s;
        // For digest, curl first asks without credentials, receives the challenge and then repeats
        // the request. The first attempt is stopped before the handler, so the count is 1 for both
        // methods.
        auto result = curl({mode, u"-u"_s, u"ann:s3cret"_s, url(u"/secret"_s)});
        EXPECT_EQ(result.out, "ok") << method.toStdString() << result.err.constData();
        EXPECT_EQ(handled, 1);
        result = curl({mode, u"-u"_s, u"ann:wrong"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s,
                       url(u"/secret"_s)});
        EXPECT_EQ(result.out, "401");
        // The password is right but the account is unknown, and that has to be refused like a
        // wrong password. -I sends a HEAD request and prints the head.
        result = curl({u"-I"_s, mode, u"-u"_s, u"bob:s3cret"_s, url(u"/secret"_s)});
        EXPECT_EQ(wstest::statusOf(result.out), 401);
        EXPECT_EQ(handled, 1);
        // Without this the next start would fail, because a running server refuses to be started
        // again.
        m_server->stop();
    }

    ASSERT_TRUE(start({{_WSInternalWebServerOption::AuthenticationMethod, u"DigestAccess"_s},
                       {_WSInternalWebServerOption::AuthenticationRealm, u"Quenvo"_s},
                       {_WSInternalWebServerOption::AuthenticationAccounts, accounts}}));
    // Builds a digest header by hand. The response value "0" is not a correct hash, so the request
    // is refused, and what matters is how the new challenge varies with realm and nonce.
    const auto digest = [&](const QString& realm, const QString& nonce) {
        return wstest::exchange(
            port(), u"GET /secret HTTP/1.1\r\nAuthorization: Digest username=\"ann\", realm=\"%1\", "
                    u"nonce=\"%2\", uri=\"/secret\", response=\"0\"\r\n\r\n"_s.arg(realm, nonce)
                        .toUtf8());
    };
    const auto challenge = [](const QByteArray& answer) {
        return wstest::headerOf(answer, u"WWW-Authenticate"_s).value_or(QString());
    };
    // stale=TRUE tells a client that its nonce has expired and that it may retry without asking
    // the user again. It appears for the right realm with a nonce the server does not accept, but
    // not for an empty nonce or another realm.
    EXPECT_TRUE(
        challenge(digest(u"Quenvo"_s, u"0123456789abcdef0123456789abcdef"_s)).endsWith(u", stale=TRUE"_s));
    EXPECT_FALSE(challenge(digest(u"Quenvo"_s, u""_s)).contains(u"stale"_s));
    EXPECT_FALSE(challenge(digest(u"Other"_s, u"0123456789abcdef0123456789abcdef"_s)).contains(u"stale"_s));
    EXPECT_TRUE(challenge(digest(u"Quenvo"_s, u""_s)).startsWith(u"Digest realm=\"Quenvo\", nonce=\""_s));
    // Still the 1 left by the digest pass of the loop: none of the handmade headers reached the
    // handler.
    EXPECT_EQ(handled, 1);
}

TEST_F(WebServer, ConditionalRequests) {
    QTemporaryDir dir;
    QFile file(dir.filePath(u"page.html"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>page</p>");
    file.close();
    // The last arguments are no attachment, a cache age of 60 seconds and byte ranges allowed; the
    // Cache-Control check and the Range case below depend on them.
    m_server->addGETHandlerForPathFilePath(u"/page"_s, file.fileName(), false, 60, true);
    // PUT answers with the same file, so its response carries the same ETag and the two methods
    // can be compared under one condition.
    m_server->addHandlerForMethodPath(
        u"PUT"_s, u"/page"_s, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerDataRequest>(),
        [path = file.fileName()](const _WSInternalWebServerRequestPtr&) {
            return _WSInternalWebServerResponsePtr(_WSInternalWebServerFileResponse::responseWithFile(path));
        });
    ASSERT_TRUE(start());
    // The first plain request supplies the validators that the cases send back.
    const auto first = curl({u"-D"_s, u"-"_s, url(u"/page"_s)});
    EXPECT_EQ(wstest::headerOf(first.out, u"Cache-Control"_s), u"max-age=60, public"_s);
    const QString eTag = wstest::headerOf(first.out, u"ETag"_s).value_or(QString());
    const QString lastModified = wstest::headerOf(first.out, u"Last-Modified"_s).value_or(QString());
    ASSERT_FALSE(eTag.isEmpty());

    struct Case {
        QStringList arguments;
        int status;
    };
    // A matching If-None-Match means "not modified" for GET, giving 304, but a failed precondition
    // for PUT, giving 412; "*" matches whatever tag the file has. Range ends are inclusive: bytes
    // 3 to 5 of "<p>page</p>" are "pag", since "<p>" fills 0 to 2.
    const Case cases[] = {
        {{u"-H"_s, u"If-None-Match: "_s + eTag}, 304},
        {{u"-H"_s, u"If-None-Match: other"_s}, 200},
        {{u"-H"_s, u"If-Modified-Since: "_s + lastModified}, 304},
        {{u"-H"_s, u"If-None-Match: "_s + eTag, u"-X"_s, u"PUT"_s, u"--data-binary"_s, u"x"_s}, 412},
        {{u"-H"_s, u"If-None-Match: *"_s, u"-X"_s, u"PUT"_s, u"--data-binary"_s, u"x"_s}, 412},
        {{u"-H"_s, u"Range: bytes=3-5"_s}, 206},
    };
    for (const Case& c : cases) {
        const auto result = curl(QStringList{u"-D"_s, u"-"_s} + c.arguments + QStringList{url(u"/page"_s)});
        EXPECT_EQ(wstest::statusOf(result.out), c.status) << c.arguments.join(u' ').toStdString();
        // A 304 repeats the ETag but leaves out the body and, here, Cache-Control.
        if (c.status == 304) {
            EXPECT_EQ(wstest::headerOf(result.out, u"ETag"_s), eTag);
            EXPECT_FALSE(wstest::headerOf(result.out, u"Cache-Control"_s));
            EXPECT_TRUE(wstest::bodyOf(result.out).isEmpty());
        }
        if (c.status == 206) {
            EXPECT_EQ(wstest::bodyOf(result.out), "pag");
        }
    }
    // A HEAD request runs the GET handler and sends the head only.
    const QByteArray head = wstest::exchange(port(), "HEAD /page HTTP/1.1\r\n\r\n");
    EXPECT_EQ(wstest::statusOf(head), 200);
    // 11 is the length of "<p>page</p>": the head reports the size a GET would deliver although no
    // body follows.
    EXPECT_EQ(wstest::headerOf(head, u"Content-Length"_s), u"11"_s);
    EXPECT_TRUE(wstest::bodyOf(head).isEmpty());
}

TEST_F(WebServer, DirectoryHandlerStaysInsideItsFolder) {
    // Lives apart from the served tree and holds the target that the symbolic links lead to.
    QTemporaryDir outside;
    QTemporaryDir dir;
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(u"site/sub"_s));
    // Succeeds only if the whole content was accepted; the file is closed when the helper returns.
    const auto write = [](const QString& path, const QByteArray& data) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    ASSERT_TRUE(write(root.filePath(u"site/index.html"_s), "index"));
    ASSERT_TRUE(write(root.filePath(u"site/<b>&.txt"_s), "angle"));
    ASSERT_TRUE(write(root.filePath(u"site/.hidden"_s), "hidden"));
    // Lies next to the served folder "site", one level above what a request may reach.
    ASSERT_TRUE(write(root.filePath(u"secret.txt"_s), "secret"));
    ASSERT_TRUE(write(QDir(outside.path()).filePath(u"passwd"_s), "passwd"));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath(u"passwd"_s), root.filePath(u"site/link"_s)));
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(u"site/out"_s)));
    m_server->addGETHandlerForBasePath(u"/base/"_s, root.filePath(u"site"_s), u"index.html"_s, 30, true);
    // The base path lacks its closing slash, so no handler is added and /nobase ends in 405 below.
    m_server->addGETHandlerForBasePath(u"/nobase"_s, root.filePath(u"site"_s), std::nullopt, 0,
                                       false); // refused
    ASSERT_TRUE(start());

    struct Case {
        QString path;
        int status;
        QByteArray body;
    };
    // The climbing paths are written with %2e%2e, so the server sees the dots only after decoding.
    // Leaving the folder gives 404, the same as a missing file. Links are refused both as the
    // final name and as a folder on the way, even though their targets exist.
    const Case cases[] = {
        {u"/base/"_s, 200, "index"},
        {u"/base/%3Cb%3E%26.txt"_s, 200, "angle"},
        {u"/base/%2e%2e/secret.txt"_s, 404, {}},
        {u"/base/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd"_s, 404, {}},
        {u"/base/sub/%2e%2e/%2e%2e/secret.txt"_s, 404, {}},
        {u"/base/link"_s, 404, {}},
        {u"/base/out/passwd"_s, 404, {}},
        {u"/base/missing"_s, 404, {}},
        {u"/nobase"_s, 405, {}},
    };
    for (const Case& c : cases) {
        // --path-as-is keeps curl from resolving dot segments itself, which would hide them from
        // the server.
        const auto result = curl({u"--path-as-is"_s, u"-D"_s, u"-"_s, url(c.path)});
        EXPECT_EQ(wstest::statusOf(result.out), c.status) << c.path.toStdString();
        // {} makes a null array, which means "do not compare the body"; an empty but non-null one
        // would be compared.
        if (!c.body.isNull()) {
            EXPECT_EQ(wstest::bodyOf(result.out), c.body) << c.path.toStdString();
        }
    }
    // The listing of a folder escapes names and leaves out hidden entries and links.
    ASSERT_TRUE(QFile::remove(root.filePath(u"site/index.html"_s)));
    const QByteArray listing = wstest::bodyOf(curl({u"-D"_s, u"-"_s, url(u"/base/"_s)}).out);
    EXPECT_TRUE(listing.contains("<li><a href=\"sub/\">sub/</a></li>")) << listing.constData();
    // The same name is escaped twice in different ways: percent-encoding for the link, HTML
    // entities for the visible text.
    EXPECT_TRUE(listing.contains("<li><a href=\"%3Cb%3E%26.txt\">&lt;b&gt;&amp;.txt</a></li>"))
        << listing.constData();
    EXPECT_FALSE(listing.contains("hidden"));
    EXPECT_FALSE(listing.contains("link"));
    EXPECT_FALSE(listing.contains("<b>"));
}

// Linux names are bytes: a name that is not UTF-8 is listed with its bytes escaped in the link
// and replacement characters in the text, and the link serves the file.
TEST_F(WebServer, NamesThatAreNotUTF8AreListedAndServed) {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // Uses C file functions because they take the name as raw bytes; a QString cannot carry a name
    // that is not valid UTF-8 without altering it.
    const auto write = [&](const QByteArray& name, const QByteArray& data) {
        FILE* file = std::fopen((folder + '/' + name).constData(), "wb");
        const bool written = file && std::fwrite(data.constData(), 1, data.size(), file) == size_t(data.size());
        // fclose comes before the test of written, so the file is closed even after a short write,
        // and an error while flushing counts as failure.
        return file && std::fclose(file) == 0 && written;
    };
    // QTemporaryDir cannot remove names it cannot decode: take them away by their bytes.
    struct Cleanup {
        QByteArray folder;
        ~Cleanup() {
            // The nested file goes before its folder, since rmdir removes empty folders only. The
            // object is declared after the QTemporaryDir and so is destroyed first; declared ahead
            // of the writes, it also cleans up when an ASSERT ends the test early.
            for (const char* name : {"caf\xE9.txt", "caf\xC3\xA9.txt", "d\xFF/in\x80side"})
                ::unlink((folder + '/' + name).constData());
            ::rmdir((folder + "/d\xFF").constData());
        }
    } cleanup{folder};
    ASSERT_TRUE(write("caf\xE9.txt", "latin-1 name"));
    ASSERT_TRUE(write("caf\xC3\xA9.txt", "utf-8 name"));
    ASSERT_EQ(::mkdir((folder + "/d\xFF").constData(), 0700), 0);
    // A hex escape swallows all hex digits that follow it. Here "s" ends \x80; a name going on
    // with a letter from a to f would need the literal split.
    ASSERT_TRUE(write("d\xFF/in\x80side", "nested"));
    m_server->addGETHandlerForBasePath(u"/"_s, dir.path(), std::nullopt, 0, false);
    ASSERT_TRUE(start());

    const QByteArray listing = wstest::bodyOf(curl({u"-D"_s, u"-"_s, url(u"/"_s)}).out);
    // The lone byte E9 is not valid UTF-8, so the text shows U+FFFD, the bytes EF BF BD, while the
    // link keeps %E9 and still leads to the file.
    EXPECT_TRUE(listing.contains("<li><a href=\"caf%E9.txt\">caf\xEF\xBF\xBD.txt</a></li>")) << listing.constData();
    EXPECT_TRUE(listing.contains("<li><a href=\"caf%C3%A9.txt\">caf\xC3\xA9.txt</a></li>")) << listing.constData();
    EXPECT_TRUE(listing.contains("<li><a href=\"d%FF/\">d\xEF\xBF\xBD/</a></li>")) << listing.constData();
    struct Case {
        QString path;
        int status;
        QByteArray body;
    };
    // E8 and E9 would both decode to the replacement character. The 404 for %E8 shows that files
    // are looked up by their bytes and not by the decoded name.
    const Case cases[] = {
        {u"/caf%E9.txt"_s, 200, "latin-1 name"},
        {u"/caf%C3%A9.txt"_s, 200, "utf-8 name"},
        {u"/d%FF/in%80side"_s, 200, "nested"},
        {u"/caf%E8.txt"_s, 404, {}},
    };
    for (const Case& c : cases) {
        const auto result = curl({u"-D"_s, u"-"_s, url(c.path)});
        EXPECT_EQ(wstest::statusOf(result.out), c.status) << c.path.toStdString();
        // Here the 404 body is compared too: a null array equals an empty one, so the answer must
        // have no content.
        EXPECT_EQ(wstest::bodyOf(result.out), c.body) << c.path.toStdString();
    }
    const QByteArray nested = wstest::bodyOf(curl({u"-D"_s, u"-"_s, url(u"/d%FF/"_s)}).out);
    EXPECT_TRUE(nested.contains("<li><a href=\"in%80side\">in\xEF\xBF\xBDside</a></li>")) << nested.constData();
}

TEST_F(WebServer, HandlersAreTriedNewestFirst) {
    // Makes a handler that answers with its own label, so the body tells which handler was chosen.
    // Regex captures follow the label; without that attribute the list is empty and the label
    // stands alone.
    const auto answer = [](const QString& text) {
        return [text](const _WSInternalWebServerRequestPtr& request) {
            const QStringList captures =
                request->attributeForKey(_WSInternalWebServerRequestAttribute_RegexCaptures).toStringList();
            return _WSInternalWebServerDataResponse::responseWithText(text + captures.join(u','));
        };
    };
    const auto plain = _WSInternalWebServerRequest::requestClass<_WSInternalWebServerRequest>();
    m_server->addDefaultHandlerForMethod(u"GET"_s, plain, answer(u"first"_s));
    m_server->addDefaultHandlerForMethod(u"GET"_s, plain, answer(u"second"_s));
    m_server->addHandlerForMethodPath(u"GET"_s, u"/lower"_s, plain, answer(u"path"_s));
    // A path without a leading slash and, two lines below, a pattern that does not compile are
    // both refused. Requests then go on to the default handlers, so "never" must not turn up in an
    // answer.
    m_server->addHandlerForMethodPath(u"GET"_s, u"relative"_s, plain, answer(u"never"_s));
    m_server->addHandlerForMethodPathRegex(u"GET"_s, u"/(a)(b)"_s, plain, answer(u"regex:"_s));
    m_server->addHandlerForMethodPathRegex(u"GET"_s, u"(("_s, plain, answer(u"never"_s));
    ASSERT_TRUE(start());
    const auto body = [&](const QString& path) {
        return wstest::bodyOf(curl({u"-D"_s, u"-"_s, url(path)}).out);
    };
    EXPECT_EQ(body(u"/other"_s), "second");
    EXPECT_EQ(body(u"/LOWER"_s), "path");
    EXPECT_EQ(body(u"/relative"_s), "second");
    // The pattern is found anywhere in the path, regardless of case and more than once: /AB gives
    // A,B and /ab gives a,b, joined in that order.
    EXPECT_EQ(body(u"/x/AB/ab"_s), "regex:A,B,a,b");
}

TEST_F(WebServer, MalformedRequestsGetAnAnswerAndAClose) {
    addEchoHandler(u"POST"_s);
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        QByteArray body;
    };
    // "g" and "-1" are not hexadecimal sizes, and 7fffffffffffffff is the largest signed 64-bit
    // number, so adding even the line break's length to it would overflow. In "xy0" the y stands
    // where the chunk's CRLF is due. The "continue" case expects 100 because the interim answer is
    // the first status line received.
    const Case cases[] = {
        {"chunked with extension and trailer",
         "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n",
         200, "hello"},
        {"chunk size with a letter beyond f",
         "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\ng\r\nx\r\n0\r\n\r\n",
         500,
         {}},
        {"negative chunk size",
         "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nx\r\n0\r\n\r\n",
         500,
         {}},
        {"huge chunk size",
         "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nx",
         500,
         {}},
        {"chunk without its CRLF",
         "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy0\r\n\r\n",
         500,
         {}},
        {"body longer than Content-Length", "POST /e HTTP/1.1\r\nContent-Length: 2\r\n\r\nhello", 400, {}},
        {"unknown expectation", "POST /e HTTP/1.1\r\nContent-Length: 2\r\nExpect: foo\r\n\r\n", 417, {}},
        {"continue", "POST /e HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-Continue\r\n\r\nhi", 100, {}},
        {"oversized body", "POST /e HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413, {}},
        {"bad request line", "POST /e\r\n\r\n", 500, {}},
        {"folded header", "POST /e HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 500, {}},
        {"two lengths", "POST /e HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 500, {}},
        {"control character", "POST /e HTTP/1.1\r\nX: a\x01\r\n\r\n", 500, {}},
        {"bad escape in path", "POST /%ZZ HTTP/1.1\r\n\r\n", 500, {}},
        {"type without length", "POST /e HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nabc", 405, {}},
    };
    for (const Case& c : cases) {
        // A new connection per case, because the server answers one request and then closes.
        wstest::RawClient client(port());
        ASSERT_TRUE(client.send(c.request));
        const QByteArray answer = client.readAll();
        EXPECT_EQ(wstest::statusOf(answer), c.status) << c.name;
        // A null body, written {}, leaves the content unchecked.
        if (!c.body.isNull()) {
            EXPECT_EQ(wstest::bodyOf(answer), c.body) << c.name;
        }
        EXPECT_TRUE(client.waitForClose(2s)) << c.name;
    }
    // The interim answer and the final one arrive on the same connection, in this order. The table
    // above spelled the expectation 100-Continue, so its case does not matter.
    const QByteArray continued =
        wstest::exchange(port(), "POST /e HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nhi");
    EXPECT_TRUE(continued.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
        << continued.constData();
    EXPECT_TRUE(continued.endsWith("\r\n\r\nhi"));
}

TEST_F(WebServer, ChunkedBodySplitInsideItsLastLineBreak) {
    addEchoHandler(u"POST"_s);
    ASSERT_TRUE(start());
    // The first piece ends with the CR of the closing line break and the second is its LF alone.
    // The parser has to wait at that point instead of treating the body as complete or malformed.
    const QByteArray pieces[] = {
        "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r", "\n"};
    wstest::RawClient client(port());
    // Reset after connecting but before the first send, so that the count covers exactly the
    // pieces sent here and can be compared with the running total.
    g_bytesRead = 0;
    quint64 sent = 0;
    for (const QByteArray& piece : pieces) {
        ASSERT_TRUE(client.send(piece));
        sent += static_cast<quint64>(piece.size());
        // Let the server read this piece on its own before the next one goes out.
        ASSERT_TRUE(qvtest::waitUntil([&] { return g_bytesRead.load() >= sent; }));
    }
    const QByteArray answer = client.readAll();
    EXPECT_EQ(wstest::statusOf(answer), 200);
    EXPECT_EQ(wstest::bodyOf(answer), "abcdefg");
}

TEST_F(WebServer, OversizedHeadIsRefused) {
    addEchoHandler(u"GET"_s);
    ASSERT_TRUE(start());
    wstest::RawClient client(port());
    // The single field is 102400 bytes long. The answer has to be the specific 431 and not the 500
    // given to malformed heads.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nX-Long: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n"));
    const QByteArray answer = client.readAll();
    EXPECT_EQ(wstest::statusOf(answer), 431);
    EXPECT_TRUE(client.waitForClose(2s));
}

TEST_F(WebServer, SilentAndTricklingClientsAreClosed) {
    addEchoHandler(u"POST"_s);
    ASSERT_TRUE(start({{_WSInternalWebServerOption::RequestHeadTimeout, 0.6}}));
    wstest::RawClient silent(port());
    EXPECT_TRUE(silent.waitForClose(3s));

    // One byte every 50 ms never completes the head: the head time-out ends it anyway.
    wstest::RawClient trickle(port());
    // The head is 18 + 11 + 200 + 4 = 233 bytes, almost 12 seconds at this pace, against a head
    // time-out of 0.6 seconds. The pauses of 50 ms stay below the idle time-out of 0.5 seconds, so
    // that one does not end the connection.
    const QByteArray head = "POST /e HTTP/1.1\r\nX-Padding: " + QByteArray(200, 'p') + "\r\n\r\n";
    bool closed = false;
    for (qsizetype i = 0; i < head.size() && !closed; ++i) {
        // A send may still succeed just after the peer has closed, so failure to send is not the
        // sole sign; every tenth byte the loop also looks for the close directly.
        closed = !trickle.send(head.mid(i, 1));
        qvtest::spinEventLoop(50ms);
        if (i % 10 == 9)
            closed = closed || trickle.waitForClose(1ms);
    }
    EXPECT_TRUE(closed || trickle.waitForClose(1s));

    // A body that stops arriving is ended after the idle time-out.
    wstest::RawClient stalled(port());
    // Three of the ten announced bytes arrive. The head is complete, so the idle time-out applies
    // and the client gets a 408 rather than a bare close.
    ASSERT_TRUE(stalled.send("POST /e HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    const QByteArray answer = stalled.readAll(3s);
    EXPECT_EQ(wstest::statusOf(answer), 408);
}

TEST_F(WebServer, ConnectionBurstLeavesNoDescriptorsBehind) {
    const QString ab = QStandardPaths::findExecutable(u"ab"_s);
    if (ab.isEmpty())
        GTEST_SKIP() << "ab (apache2-utils) is not installed";
    m_server->addGETHandlerForPathStaticData(u"/small"_s, QByteArray(1024, 's'), u"text/plain"_s, 0);
    // The server waits 0.3 seconds after the last connection before it reports a disconnect. Gaps
    // inside the burst are shorter, so 2000 requests should yield one connect and one disconnect.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.3}}));
    // Counted after the start, so the listening sockets are included on both sides of the
    // comparison.
    const int before = wstest::openDescriptorCount();
    const auto result =
        wstest::run(ab, {u"-q"_s, u"-n"_s, u"2000"_s, u"-c"_s, u"32"_s, url(u"/small"_s)}, 60s);
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.out.contains("Complete requests:      2000")) << result.out.constData();
    EXPECT_TRUE(result.out.contains("Failed requests:        0")) << result.out.constData();
    // ab can exit while the server is still finishing its last connections, so the descriptors are
    // compared after the disconnect has been reported.
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 1; }, 5s));
    EXPECT_EQ(wstest::openDescriptorCount(), before);
    EXPECT_EQ(m_delegate->connected, 1);
    EXPECT_EQ(m_delegate->disconnected, 1);
}

// Workers take waiting peers from the accept queue themselves. A stop in the middle of a burst
// still leaves every peer answered whole, told 503 or refused, never hanging; no descriptor
// stays open, and the port can be listened on again at once.
TEST_F(WebServer, StoppingDuringABurstLeavesNoPeerHanging) {
    const QByteArray small(1024, 's');
    m_server->addGETHandlerForPathStaticData(u"/small"_s, small, u"text/plain"_s, 0);
    // A backlog that holds the whole burst: no connect waits for a dropped SYN's retry.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.0},
                       {_WSInternalWebServerOption::MaxPendingConnections, 128}}));
    // Kept because port() returns 0 once the server has stopped, and the restart below needs the
    // same number.
    const quint16 first = port();
    // Taken before the clients exist. Their sockets belong to this same process and would
    // otherwise be counted as the server's.
    const int before = wstest::openDescriptorCount();
    std::vector<std::unique_ptr<wstest::RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<wstest::RawClient>(first));
        ASSERT_TRUE(clients.back()->isConnected());
        ASSERT_TRUE(clients.back()->send("GET /small HTTP/1.1\r\n\r\n"));
    }
    // Requests are now at different stages: some answered, some in progress, some still waiting to
    // be accepted.
    m_server->stop();
    for (const auto& client : clients) {
        const QByteArray answer = client->readAll(3s);
        const int status = wstest::statusOf(answer);
        // An empty answer stands for a refused connection. A 200 counts only with the full 1024
        // bytes, so an answer cut short fails here.
        EXPECT_TRUE((status == 200 && wstest::bodyOf(answer) == small) || status == 503 || answer.isEmpty())
            << answer.left(200).constData();
        EXPECT_TRUE(client->waitForClose(1s));
    }
    // Closes the test's own ends of the connections, which the final descriptor count would
    // otherwise include.
    clients.clear();
    // Bypasses start(), which would put port 0 in place of the remembered port.
    ASSERT_TRUE(m_server->startWithOptions(
        {{_WSInternalWebServerOption::Port, first}, {_WSInternalWebServerOption::BindToLocalhost, true}}));
    EXPECT_EQ(wstest::statusOf(wstest::exchange(first, "GET /small HTTP/1.1\r\n\r\n")), 200);
    // Listening again, on as many descriptors as before the burst.
    EXPECT_TRUE(qvtest::waitUntil([&] { return wstest::openDescriptorCount() == before; }, 5s));
}

TEST_F(WebServer, StartStopAndRestart) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(m_server->isRunning());
    // A second start is refused and must leave the running server as it was; the checks that
    // follow still use its port.
    EXPECT_FALSE(m_server->startWithOptions({})); // already running
    const quint16 first = port();
    if (wstest::ipv6LoopbackAvailable()) {
        wstest::RawClient v6(first, true);
        EXPECT_TRUE(v6.isConnected()); // both families listen on the one port
    }
    m_server->stop();
    EXPECT_FALSE(m_server->isRunning());
    EXPECT_EQ(m_server->port(), 0u);
    EXPECT_TRUE(m_server->serverURL().isEmpty());
    // A refused connection shows that the listening socket is really gone, not just that the
    // object calls itself stopped.
    EXPECT_FALSE(wstest::RawClient(first).isConnected());
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->stopped == 1; }));

    // A port that is taken fails the start with the system's error.
    ASSERT_TRUE(start());
    // A second server outside the fixture tries the port that the first one holds. It must stay
    // stopped and leave the cause in the error argument.
    auto other = std::make_shared<_WSInternalWebServer>();
    std::optional<platform::Error> error;
    EXPECT_FALSE(other->startWithOptions(
        {{_WSInternalWebServerOption::Port, port()}, {_WSInternalWebServerOption::BindToLocalhost, true}},
        &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), u"NSPOSIXErrorDomain"_s);
    EXPECT_EQ(error->code(), EADDRINUSE);
    EXPECT_FALSE(other->isRunning());
}

TEST_F(WebServer, LargeResponsesWaitForSlowReadersButNotForever) {
    QByteArray big(8 << 20, '\0');
    // 253 does not divide the usual power-of-two block sizes: a lost 64 KiB block would shift the
    // pattern by 9, so missing or repeated blocks show up.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 253);
    m_server->addGETHandlerForPathStaticData(u"/big"_s, big, u"application/octet-stream"_s, 0);
    // Writes wait longer for the peer than reads do (0.5 s in these tests).
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.0},
                       {_WSInternalWebServerOption::ResponseIdleTimeout, 2.0}}));
    {
        wstest::RawClient reader(port());
        ASSERT_TRUE(reader.send("GET /big HTTP/1.1\r\n\r\n"));
        // 1.2 seconds lies between the read idle time-out of 0.5 and the write idle time-out of
        // 2.0. The answer arrives whole only if the longer limit governs writing.
        qvtest::spinEventLoop(1200ms); // the socket fills up; the server waits for room
        EXPECT_EQ(wstest::bodyOf(reader.readAll()), big);
    }
    // With a coalescing interval of 0 the end of this connection is reported separately, so the
    // count of 2 below belongs to the stalled client.
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 1; }));
    // A client that stops reading is cut off once the write idle time-out passes.
    wstest::RawClient stalled(port());
    // This client sends its request and then does not read. Nothing in the test closes its socket
    // before the wait below, so the disconnect has to come from the server.
    ASSERT_TRUE(stalled.send("GET /big HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 2; }, 8s));
}

// One answer per connection, but a client that sends more after its request (a pipelined
// second request, stray bytes) still receives the whole answer, not a reset.
TEST_F(WebServer, BytesAfterTheRequestDoNotCutTheAnswerOff) {
    QTemporaryDir dir;
    // 16 MiB are meant to keep the server writing while the extra bytes arrive.
    QByteArray big(16 << 20, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7) % 251);
    QFile file(dir.filePath(u"big.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();
    m_server->addGETHandlerForPathFilePath(u"/big.bin"_s, file.fileName(), false, 0, false);
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.0}}));
    for (const QByteArray& after : {QByteArray("GET /big.bin HTTP/1.1\r\n\r\n"), QByteArray("stray")}) {
        wstest::RawClient client(port());
        const QByteArray request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
        // Reset for each client, so the wait below refers to this request and not to bytes counted
        // earlier.
        g_bytesRead = 0;
        ASSERT_TRUE(client.send(request));
        // The rest arrives once the server has read the request and is writing the answer.
        ASSERT_TRUE(qvtest::waitUntil([&] { return g_bytesRead.load() >= quint64(request.size()); }));
        qvtest::spinEventLoop(100ms);
        // On TCP, closing a socket that still holds unread input can send a reset, and the peer
        // may then lose data not yet read. The server has to deal with these bytes before it
        // closes.
        ASSERT_TRUE(client.send(after));
        const QByteArray answer = client.readAll(20s);
        EXPECT_EQ(wstest::statusOf(answer), 200);
        const QByteArray body = wstest::bodyOf(answer);
        // The size is compared first because it gives a readable message. The contents are
        // compared inside EXPECT_TRUE, which does not print 16 MiB on failure.
        EXPECT_EQ(body.size(), big.size()) << after.constData();
        EXPECT_TRUE(body == big) << after.constData();
    }
}

// A client that has taken its answer and sent nothing more holds no connection of the
// server's by keeping its socket open: the server ends it at once, not after its idle checks.
TEST_F(WebServer, AnAnswerTakenWithNothingMoreSentEndsTheConnectionAtOnce) {
    m_server->addGETHandlerForPathStaticData(u"/x"_s, "hello", u"text/plain"_s, 0);
    // The idle time-out of 30 seconds is longer than the 10-second wait below, so a server that
    // relied on it would fail the test. With no coalescing the disconnect is reported without
    // delay.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.0},
                       {_WSInternalWebServerOption::RequestIdleTimeout, 30.0}}));
    wstest::RawClient client(port());
    ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(wstest::bodyOf(client.readAll()), "hello");
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 1; }, 10s));
    // The client's socket is still open, so it was not the client's close that ended the
    // connection.
    EXPECT_TRUE(client.isConnected());
}

// Collects the server's log lines while it lives, at the threshold given.
class LogLines {
public:
    // The old threshold is saved in the initializer, before the body changes it. The hook captures
    // this object, which therefore must not be copied or moved while it is installed.
    explicit LogLines(int threshold) : m_saved(_WSInternalWebServerLogThreshold) {
        _WSInternalWebServer::setLogLevel(threshold);
        _WSInternalWebServerSetLogHook([this](int level, const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines.append({level, line});
        });
    }
    // The hook is removed before the members it writes to are destroyed, and then the saved
    // threshold is put back.
    ~LogLines() {
        _WSInternalWebServerSetLogHook(nullptr);
        _WSInternalWebServerLogThreshold = m_saved;
    }
    // The lines of `level` that match `pattern` in full.
    QStringList matching(int level, const QString& pattern) const {
        // Anchoring makes the pattern cover the whole line, so unexpected text before or after it
        // means no match.
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
        std::lock_guard lock(m_mutex);
        QStringList found;
        for (const auto& [lineLevel, line] : m_lines) {
            if (lineLevel == level && expression.match(line).hasMatch())
                found << line;
        }
        return found;
    }

private:
    const int m_saved;
    // Mutable so that the const matching() can lock it; lines are appended from server threads at
    // the same time.
    mutable std::mutex m_mutex;
    QList<std::pair<int, QString>> m_lines;
};

TEST_F(WebServer, AccessLogLineForEachConnection) {
    const LogLines log(kWSLogLevel_Verbose);
    m_server->addGETHandlerForPathStaticData(u"/x"_s, "hello", u"text/plain"_s, 0);
    ASSERT_TRUE(start());
    // The server's address is in brackets and the client's follows. The client's port is chosen by
    // the system, so the pattern accepts any digits.
    const QString address = u"\\[127\\.0\\.0\\.1:%1\\] 127\\.0\\.0\\.1:\\d+ "_s.arg(port());
    const QByteArray get = "GET /x HTTP/1.1\r\n\r\n";
    const QByteArray answer = wstest::exchange(port(), get);
    EXPECT_EQ(wstest::bodyOf(answer), "hello");
    // The two numbers are bytes received and bytes sent, and the second covers head and body
    // together, hence the size of the whole answer.
    const QString counts = u" \\(%1 \\| %2\\)"_s.arg(get.size()).arg(answer.size());
    // The line may be written after the client already has its answer, so the test waits for it.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return log.matching(kWSLogLevel_Verbose, address + u"200 \"GET /x\""_s + counts).size() == 1; }));

    // A HEAD request runs the GET handler and is logged as HEAD.
    const QByteArray head = wstest::exchange(port(), "HEAD /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(wstest::headerOf(head, u"Content-Length"_s), u"5"_s);
    // Ending with the blank line shows that no body followed, though Content-Length names the 5
    // bytes of "hello".
    EXPECT_TRUE(head.endsWith("\r\n\r\n"));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return log.matching(kWSLogLevel_Verbose, address + u"200 \"HEAD /x\" \\(\\d+ \\| \\d+\\)"_s).size() == 1;
    }));

    // A client that sends nothing: a warning, a 500 attempted, and "(invalid request)".
    { wstest::RawClient silent(port()); }
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return log.matching(kWSLogLevel_Verbose,
                            address + u"500 \"\\(invalid request\\)\" \\(0 \\| \\d+\\)"_s)
                   .size() == 1;
    }));
    // Read without waiting: the check relies on the warning being logged before the access line
    // that was just found.
    EXPECT_EQ(log.matching(kWSLogLevel_Warning, u"No data received from socket \\d+"_s).size(), 1);
}

// Form and gzip request bodies as a real client sends them.
TEST_F(WebServer, CurlSendsAURLEncodedFormAndAGzipBody) {
    m_server->addHandlerForMethodPath(
        u"POST"_s, u"/form"_s,
        _WSInternalWebServerRequest::requestClass<_WSInternalWebServerURLEncodedFormRequest>(),
        [](const _WSInternalWebServerRequestPtr& request) {
            // The temporary pointer from the cast ends with this statement, but request keeps the
            // object alive, so the fields remain usable in the loop.
            const auto& fields =
                std::static_pointer_cast<_WSInternalWebServerURLEncodedFormRequest>(request)->arguments();
            QStringList lines;
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                lines << it.key() + u'=' + it.value();
            return _WSInternalWebServerDataResponse::responseWithText(lines.join(u'\n'));
        });
    addEchoHandler(u"PUT"_s);
    ASSERT_TRUE(start());

    // --data-urlencode escapes the value after the first "=", so its ë, "&" and "=" must come back
    // as data and not as separators. "plus=a+b" goes out as written, and its plus sign decodes to
    // a space.
    const auto form = curl({u"--data-urlencode"_s, u"name=Zo\u00eb & co=1"_s, u"--data-urlencode"_s,
                            u"empty="_s, u"-d"_s, u"plus=a+b"_s, url(u"/form"_s)});
    // The fields were sent as name, empty, plus but come back in key order, because the server
    // keeps them in a sorted map.
    EXPECT_EQ(QString::fromUtf8(form.out), u"empty=\nname=Zo\u00eb & co=1\nplus=a b"_s) << form.err.constData();

    QTemporaryDir dir;
    QByteArray body;
    for (int i = 0; i < 20000; ++i)
        body += QByteArray::number(i) + ',';
    QFile plain(dir.filePath(u"body"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(body);
    plain.close();
    // -k keeps the original file and writes the compressed copy beside it as body.gz, which is
    // what curl sends.
    const auto zipped = wstest::run(u"gzip"_s, {u"-k"_s, u"-9"_s, plain.fileName()});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err.constData();
    // The echo handler returns the data it was given. Getting the plain text back shows that the
    // server unpacked the body before it called the handler.
    const auto echoed = curl({u"-X"_s, u"PUT"_s, u"-H"_s, u"Content-Encoding: gzip"_s, u"--data-binary"_s,
                              u"@"_s + plain.fileName() + u".gz"_s, url(u"/echo"_s)});
    EXPECT_EQ(echoed.out.size(), body.size()) << echoed.err.constData();
    EXPECT_TRUE(echoed.out == body);
}

TEST_F(WebServer, AsynchronousHandlersAndStreamedBodies) {
    // The handler answers from the main thread; the body's chunks come from pool threads.
    m_server->addHandlerWithMatchBlock(
        [](const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query) {
            // Accepts whatever request arrives by creating the request object from the parts it is
            // handed, unchanged.
            return _WSInternalWebServerRequest::create(method, url, headers, path, query);
        },
        [](const _WSInternalWebServerRequestPtr&, _WSInternalWebServerCompletionBlock completion) {
            // The handler returns before an answer exists. The completion is captured by value, so
            // it is still there when the main thread gets to it.
            platform::dispatchAsyncMain([completion] {
                // Shared ownership keeps the list alive across the calls, each of which runs as a
                // separate pool task and takes one chunk. The empty last chunk ends the body.
                // takeFirst needs a non-empty list, so the block counts on not being called again
                // after that.
                auto chunks =
                    std::make_shared<QList<QByteArray>>(QList<QByteArray>{"stream", "ed ", "body", ""});
                completion(_WSInternalWebServerStreamedResponse::responseWithContentType(
                    u"text/plain"_s,
                    _WSInternalWebServerStreamedResponse::AsyncStreamBlock(
                        [chunks](const _WSInternalWebServerBodyReader::ReadCompletion& done) {
                            platform::dispatchAsyncGlobal(
                                [chunks, done] { done(chunks->takeFirst(), std::nullopt); });
                        })));
            });
        });
    ASSERT_TRUE(start());
    // curl keeps the main thread's event loop turning while it waits; --raw keeps the chunk framing.
    const QByteArray answer = curl({u"--raw"_s, u"-D"_s, u"-"_s, url(u"/s"_s)}).out;
    EXPECT_EQ(wstest::headerOf(answer, u"Transfer-Encoding"_s), u"chunked"_s);
    // Chunk sizes are hexadecimal byte counts: 6 for "stream", 3 for "ed " with its space, 4 for
    // "body", and the closing 0 for the empty chunk.
    EXPECT_EQ(wstest::bodyOf(answer), "6\r\nstream\r\n3\r\ned \r\n4\r\nbody\r\n0\r\n\r\n");
}

TEST_F(WebServer, StoppingReportsAPendingDisconnectAtOnce) {
    m_server->addGETHandlerForPathStaticData(u"/x"_s, "x", u"text/plain"_s, 0);
    // With a coalescing interval of 30 seconds, a disconnect seen within the 2-second wait at the
    // end can come only from the stop.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 30.0}}));
    EXPECT_EQ(wstest::statusOf(wstest::exchange(port(), "GET /x HTTP/1.1\r\n\r\n")), 200);
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_delegate->connected == 1; }));
    // Gives a disconnect that was wrongly reported early the time to show up before the count is
    // checked.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(m_delegate->disconnected, 0); // coalesced: still "connected"
    m_server->stop();
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 1; }, 2s));
}

// A stop ends connections whose peer has not begun a request, instead of leaving them to
// their head time-out, and still answers one whose request is under way.
TEST_F(WebServer, StoppingEndsConnectionsThatHaveNotBegunARequest) {
    addEchoHandler(u"POST"_s);
    // The head time-out of 60 seconds rules it out as the reason why the silent client is answered
    // within 5 seconds.
    ASSERT_TRUE(start({{_WSInternalWebServerOption::RequestHeadTimeout, 60.0},
                       {_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 0.0}}));
    wstest::RawClient silent(port());
    wstest::RawClient started(port());
    // The head is complete and the three body bytes are held back, so this request is under way
    // when the server stops.
    ASSERT_TRUE(started.send("POST /e HTTP/1.1\r\nContent-Length: 3\r\n\r\n"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return m_delegate->connected == 1; }));
    qvtest::spinEventLoop(100ms); // both reads are pending
    m_server->stop();
    // The silent client is told 503 although it sent nothing, so it learns that the server is
    // going away.
    EXPECT_EQ(wstest::statusOf(silent.readAll(5s)), 503);
    // The body has to follow before the 0.5-second idle time-out that start() sets by default, so
    // longer pauses above this line would turn the 200 into a 408.
    ASSERT_TRUE(started.send("abc"));
    const QByteArray answer = started.readAll(5s);
    EXPECT_EQ(wstest::statusOf(answer), 200);
    EXPECT_EQ(wstest::bodyOf(answer), "abc");
    EXPECT_TRUE(qvtest::waitUntil([&] { return m_delegate->disconnected == 1; }, 5s));
}

TEST_F(WebServer, ServesWithoutBonjourWhenNoDaemonAnswers) {
    QStringList errors;
    std::mutex mutex;
    // The hook writes to locals of this test, so it has to be removed before the function returns.
    _WSInternalWebServerSetLogHook([&](int level, const QString& line) {
        std::lock_guard lock(mutex);
        if (level == kWSLogLevel_Error)
            errors << line;
    });
    // Point the client library at a bus where no daemon can be.
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quenvo-test-bus");
    m_server->addGETHandlerForPathStaticData(u"/x"_s, "x", u"text/plain"_s, 0);
    // An empty Bonjour name still asks for registration. The result is kept and not asserted at
    // once, because a failing ASSERT would leave the test with the changed bus address and the
    // hook in place.
    const bool started = start({{_WSInternalWebServerOption::BonjourName, u""_s}});
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    _WSInternalWebServerSetLogHook(nullptr);
    ASSERT_TRUE(started);
    // The failed registration is logged as an error, yet the start succeeds; the server then
    // reports no Bonjour name or URL and still answers requests.
    EXPECT_TRUE(errors.contains(u"Failed creating CFNetService"_s)) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(m_server->bonjourServerURL().isEmpty());
    EXPECT_FALSE(m_server->bonjourName());
    EXPECT_EQ(wstest::statusOf(wstest::exchange(port(), "GET /x HTTP/1.1\r\n\r\n")), 200);
}

} // namespace
