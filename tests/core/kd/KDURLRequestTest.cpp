// KDURLRequest against a scripted server on 127.0.0.1: how parameters and bodies
// are sent, where handlers run, cancelling, failures, redirects and waiting.

#include "core/kd/KDURLRequest.h"
#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"

#include "tests/support/NotificationRecorder.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

// Starts from values a test can tell from a real call: no calls, no response, no error.
// onMainThread begins as true because each call can only clear it.
struct Outcome {
    int calls = 0;
    bool onMainThread = true;
    QByteArray data;
    std::optional<KDURLResponse> response;
    std::optional<platform::Error> error;
};

// The handler shares ownership of the outcome, so a call that comes after the test has let go of
// it still writes to live memory.
KDURLRequest::Handler recordingInto(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](const QByteArray& data, const std::optional<KDURLResponse>& response,
                     const std::optional<platform::Error>& error) {
        ++outcome->calls;
        // Combined with &=, so one call on a wrong thread is remembered even if a later one is on
        // the right thread.
        outcome->onMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome->data = data;
        outcome->response = response;
        outcome->error = error;
    };
}

// Waits for the first call only. A test that cares about a second one has to go on waiting and
// check the count.
bool waitForCall(const std::shared_ptr<Outcome>& outcome) {
    return qvtest::waitUntil([&] { return outcome->calls > 0; });
}

const QStringList FinishNotifications{KDURLRequestWillFinishNotification, KDURLRequestDidFinishNotification};

// Both notifications must have come exactly once with the same details. The recorder has to be
// made before the request starts, and for one request only, or the counts are off.
void expectFinishInfo(const qvtest::NotificationRecorder& recorder, bool cancelled, bool failed) {
    for (const QString& name : FinishNotifications) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(recorder.count(name), 1);
        const QVariantMap info = recorder.last(name)->userInfo;
        EXPECT_EQ(info.value(u"Cancelled"_s).toBool(), cancelled);
        EXPECT_EQ(info.value(u"Failed"_s).toBool(), failed);
        // The error is present exactly when the request failed; a cancelled request counts as not
        // failed and carries none.
        EXPECT_EQ(info.value(u"Error"_s).canConvert<platform::Error>(), failed);
        EXPECT_EQ(info.value(u"Error"_s).isNull(), !failed);
    }
}

TEST(KDURLRequestTest, ParametersGoIntoTheQueryOrTheFormBody) {
    struct Case {
        QByteArray method;
        QString path;
        QVariantMap parameters;
        QByteArray sentMethod;
        QByteArray sentTarget;
        QByteArray sentBody;
        QByteArray sentContentType;
    };
    const QByteArray form = "application/x-www-form-urlencoded";
    // Parameters go into the body only for POST; GET, PUT and DELETE put them in the query, after
    // one that is already there. QVariantMap sorts by key, which is why n comes before q and pass
    // before user. An empty method means GET, true becomes 1, a fragment is not sent, and a POST
    // without parameters has neither body nor content type.
    const QList<Case> cases{
        {"GET", u"/search"_s, {{u"q"_s, u"a b"_s}, {u"n"_s, 5}}, "GET", "/search?n=5&q=a%20b", "", ""},
        {"GET", u"/search?x=1"_s, {{u"q"_s, u"y"_s}}, "GET", "/search?x=1&q=y", "", ""},
        {"", u"/s"_s, {{u"flag"_s, true}, {u"ratio"_s, 0.5}}, "GET", "/s?flag=1&ratio=0.5", "", ""},
        {"GET", u"/plain"_s, {}, "GET", "/plain", "", ""},
        {"GET", u"/page#top"_s, {{u"a"_s, 1}}, "GET", "/page?a=1", "", ""},
        {"PUT",
         u"/sync?access_token=t"_s,
         {{u"k"_s, u"a&b=c/d"_s}},
         "PUT",
         "/sync?access_token=t&k=a%26b%3Dc%2Fd",
         "",
         ""},
        {"DELETE", u"/item"_s, {{u"id"_s, 7}}, "DELETE", "/item?id=7", "", ""},
        {"POST",
         u"/form"_s,
         {{u"user"_s, u"ä/ö"_s}, {u"pass"_s, u"x y"_s}},
         "POST",
         "/form",
         "pass=x%20y&user=%C3%A4%2F%C3%B6",
         form},
        {"POST", u"/form?x=1"_s, {}, "POST", "/form?x=1", "", ""},
    };
    ScriptedHttpServer server;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path.toStdString() + " " + row.method.toStdString());
        auto outcome = std::make_shared<Outcome>();
        KDURLRequest::requestWithURLMethodParameters(server.url(row.path), row.method, row.parameters,
                                                     recordingInto(outcome));
        ASSERT_TRUE(waitForCall(outcome));
        // The server keeps its requests across the rows, so the last one is the one just answered.
        const ScriptedHttpServer::Request sent = server.requests().constLast();
        EXPECT_EQ(sent.method, row.sentMethod);
        EXPECT_EQ(sent.target, row.sentTarget);
        EXPECT_EQ(sent.body, row.sentBody);
        EXPECT_EQ(sent.header("Content-Type"), row.sentContentType);
    }
}

// A stricter escaping than QUrl uses by itself: characters such as / and + are legal in a query,
// but they are escaped here so that a value can't be read as anything else. A space becomes %20,
// not a plus sign.
TEST(KDURLRequestTest, FormTextEscapesEverythingButUnreservedCharacters) {
    const QList<std::pair<QString, QString>> escapes{
        {u"AZaz09-._~"_s, u"AZaz09-._~"_s},
        {u":/=,!$&'()*+;[]@#?"_s, u"%3A%2F%3D%2C%21%24%26%27%28%29%2A%2B%3B%5B%5D%40%23%3F"_s},
        {u"a b%c"_s, u"a%20b%25c"_s},
        {u"é€"_s, u"%C3%A9%E2%82%AC"_s},
        {QString(), QString()},
    };
    for (const auto& [text, escaped] : escapes)
        EXPECT_EQ(KDURLRequest::URLEncodedString(text), escaped) << text.toStdString();

    // The big number is 2 to the power of 53 plus 1, which a double can't hold; it would come out
    // ending in 2. So whole numbers must not pass through floating point.
    const QVariantMap parameters{{u"a&b"_s, u"c=d"_s},
                                 {u"big"_s, qint64(9007199254740993)},
                                 {u"no"_s, false},
                                 {u"pi"_s, 3.25},
                                 {u"list"_s, QVariantList{1, 2}}};
    // Splitting at & is possible because the one inside the first key is escaped. The pairs come
    // in the order of the sorted keys: a&b, big, list, no, pi.
    const QStringList pairs = KDURLRequest::encodedParameters(parameters).split(u'&');
    ASSERT_EQ(pairs.size(), 5);
    EXPECT_EQ(pairs[0], u"a%26b=c%3Dd"_s);
    EXPECT_EQ(pairs[1], u"big=9007199254740993"_s);
    // The exact text for a list is left open. Only its escaping is fixed, since a bare comma would
    // break the rule for all other text.
    EXPECT_TRUE(pairs[2].startsWith(u"list="_s)); // described, and escaped like any text
    EXPECT_FALSE(pairs[2].contains(u','));
    EXPECT_TRUE(pairs[2].contains(u"%2C"_s)) << "the items of the description are escaped, not dropped";
    EXPECT_EQ(pairs[3], u"no=0"_s);
    EXPECT_EQ(pairs[4], u"pi=3.25"_s);
    EXPECT_TRUE(KDURLRequest::encodedParameters({}).isEmpty());
}

TEST(KDURLRequestTest, DataIsSentWithItsMethodAndAMethodWithoutDataIsIgnored) {
    struct Case {
        std::optional<QByteArray> data;
        QByteArray method;
        QByteArray sentMethod;
    };
    // Without data the PUT is dropped and a plain GET is sent. With data, an empty method means
    // POST.
    const QList<Case> cases{
        {std::nullopt, "PUT", "GET"}, {QByteArray("abc"), "", "POST"}, {QByteArray("abc"), "PUT", "PUT"}};
    ScriptedHttpServer server;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.method.toStdString());
        auto outcome = std::make_shared<Outcome>();
        KDURLRequest::requestWithURLDataMethod(server.url(u"/upload"_s), row.data, row.method,
                                               recordingInto(outcome));
        ASSERT_TRUE(waitForCall(outcome));
        const ScriptedHttpServer::Request sent = server.requests().constLast();
        EXPECT_EQ(sent.method, row.sentMethod);
        EXPECT_EQ(sent.body, row.data.value_or(QByteArray()));
    }
}

TEST(KDURLRequestTest, HeaderLineBreaksAndNulsGoOutAsSpaces) {
    // A value that would end its line early and start a header of its own.
    ScriptedHttpServer server;
    KDHTTPRequest request(server.url(u"/headers"_s));
    // The length of 33 is given because the text contains a NUL, at which a plain C string would
    // end. It covers that NUL and the x after it.
    request.request.setRawHeader("User-Agent", QByteArray("Agent\r\nX-Injected: 1\nX-Other: 2\0x", 33));
    auto outcome = std::make_shared<Outcome>();
    KDURLRequest::requestWithRequest(request, recordingInto(outcome));
    ASSERT_TRUE(waitForCall(outcome));
    ASSERT_FALSE(outcome->error);
    const ScriptedHttpServer::Request sent = server.requests().constLast();
    // A null value means that no such header arrived, so the text stayed within the User-Agent
    // line.
    EXPECT_TRUE(sent.header("X-Injected").isNull());
    EXPECT_TRUE(sent.header("X-Other").isNull());
    // Each of these characters becomes one space: CR and LF give two, the single LF one and the
    // NUL one. The value keeps its length of 33.
    EXPECT_EQ(sent.header("User-Agent"), QByteArray("Agent  X-Injected: 1 X-Other: 2 x"));
}

TEST(KDURLRequestTest, ARequestStartedFromAWorkerRunsItsHandlerOnceOnTheMainThread) {
    ScriptedHttpServer server;
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("hello", "text/plain"));
    qvtest::NotificationRecorder recorder(
        {KDURLRequestWillStartNotification, KDURLRequestDidStartNotification});
    auto outcome = std::make_shared<Outcome>();
    // Kept as a bare address to compare with the sender of the notifications and never followed,
    // so it doesn't matter whether the request still exists.
    std::atomic<const void*> request{nullptr};
    // The URL is worked out here, on the test's thread, before the block is queued; the worker
    // gets a copy and doesn't touch the server.
    platform::dispatchAsyncGlobal([&, url = server.url(u"/hello"_s)] {
        request = KDURLRequest::requestWithURL(url, recordingInto(outcome)).get();
    });

    ASSERT_TRUE(waitForCall(outcome));
    // A wrong second call could come after the first, so the event loop runs on for a while before
    // the count is checked.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->onMainThread);
    EXPECT_EQ(outcome->data, "hello");
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode(), 200);
    EXPECT_EQ(outcome->response->valueForHTTPHeaderField(u"content-type"_s).toString(), u"text/plain"_s);
    EXPECT_EQ(server.requestCount(), 1);
    // Both notifications name the request itself as their sender, so an observer can tell requests
    // apart.
    for (const QString& name :
         {QString(KDURLRequestWillStartNotification), QString(KDURLRequestDidStartNotification)}) {
        ASSERT_EQ(recorder.count(name), 1);
        EXPECT_EQ(recorder.last(name)->sender, request.load());
    }
}

TEST(KDURLRequestTest, AnHTTPErrorStatusArrivesAsDataWithItsResponse) {
    ScriptedHttpServer server;
    // An error status is no failure of the transfer: the handler gets the body and the response,
    // and no error.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("no such page", "text/html", 404));
    qvtest::NotificationRecorder recorder(FinishNotifications);
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<KDURLRequest> weakRequest;
    {
        // The handler holds its own request, as callers often do: finishing lets it go.
        auto request = KDURLRequest::requestWithURL(server.url(u"/missing"_s), {}, false);
        // Request and handler now own each other. The cycle ends only because the request drops
        // its handler on finishing; otherwise neither would be freed.
        request->setHandler([outcome, request](const QByteArray& data,
                                               const std::optional<KDURLResponse>& response,
                                               const std::optional<platform::Error>& error) {
            recordingInto(outcome)(data, response, error);
        });
        weakRequest = request;
        // Created without starting, so that the handler is in place before an answer can come.
        request->start();
    }
    ASSERT_TRUE(waitForCall(outcome));
    EXPECT_EQ(outcome->data, "no such page");
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode(), 404);
    EXPECT_EQ(outcome->response->url(), server.url(u"/missing"_s));
    expectFinishInfo(recorder, false, false);
    // Outside the block only the cycle could keep the request alive, so this shows that it was
    // broken.
    EXPECT_TRUE(weakRequest.expired());
}

TEST(KDURLRequestTest, ACancelledRequestPostsItsFinishAndNeverCallsTheHandler) {
    ScriptedHttpServer server;
    auto slow = ScriptedHttpServer::Response::withBody("late");
    // Long enough for the cancel below to come before the answer.
    slow.delay = 300ms;
    server.setDefaultResponse(slow);
    qvtest::NotificationRecorder recorder(FinishNotifications);
    auto outcome = std::make_shared<Outcome>();

    auto unstarted = KDURLRequest::requestWithURL(server.url(u"/never"_s), recordingInto(outcome), false);
    // A request that was never started has nothing to finish: it posts no notification and doesn't
    // count as finished.
    unstarted->cancel();
    EXPECT_TRUE(recorder.all().isEmpty());
    EXPECT_FALSE(unstarted->isFinished());

    auto request = KDURLRequest::requestWithURL(server.url(u"/slow"_s), recordingInto(outcome));
    // Waits until the server has the request, so that the cancel hits a transfer under way and not
    // one still being set up.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 1; }));
    request->cancel();
    EXPECT_TRUE(request->isFinished());
    // Checked without waiting: both notifications are posted before cancel() returns.
    expectFinishInfo(recorder, true, false);

    // Longer than the server's delay of 300 ms, so the late answer would have arrived by now and
    // called the handler if anything still listened.
    qvtest::spinEventLoop(500ms);
    EXPECT_EQ(outcome->calls, 0);
    request->cancel();
    // Still the two from the first cancel, one for each name: cancelling a finished request does
    // nothing.
    EXPECT_EQ(recorder.all().size(), 2);
}

// Answers every connection with a head that promises more body than it sends.
class TruncatingServer {
public:
    TruncatingServer() {
        // No port is given, so the system picks a free one and tests running side by side don't
        // clash.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // Ten bytes follow a promise of 100. The head is complete and says 200, so only
                // the missing bytes show that the answer is broken.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
                socket->flush();
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/cut"_s.arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// The system picks a free port, which is closed again at once, so that a connection to it is
// refused. Only the number is needed; the probe is gone when the function returns.
QUrl closedPortURL() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(port));
}

TEST(KDURLRequestTest, FailuresReachTheHandlerAsErrorsWithoutDataOrResponse) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response hangUp;
    hangUp.closeWithoutAnswer = true;
    server.setDefaultResponse(hangUp);
    TruncatingServer truncating;
    const QList<std::pair<QUrl, int>> cases{
        {closedPortURL(), KDURLErrorCannotConnectToHost},
        {QUrl(u"gopher://127.0.0.1/x"_s), KDURLErrorUnsupportedURL},
        {server.url(u"/hang-up"_s), KDURLErrorNetworkConnectionLost},
        {truncating.url(), KDURLErrorNetworkConnectionLost},
    };
    for (const auto& [url, code] : cases) {
        SCOPED_TRACE(url.toString().toStdString());
        qvtest::NotificationRecorder recorder(FinishNotifications);
        auto outcome = std::make_shared<Outcome>();
        // Even when no connection is made at all, the failure comes through the handler, so
        // callers need only one place to deal with it.
        KDURLRequest::requestWithURL(url, recordingInto(outcome));
        ASSERT_TRUE(waitForCall(outcome));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain(), KDURLErrorDomain);
        EXPECT_EQ(outcome->error->code(), code);
        // This holds for the cut answer too: its 200 head and ten bytes were received, but they
        // are not passed on beside the error.
        EXPECT_TRUE(outcome->data.isNull());
        EXPECT_FALSE(outcome->response);
        expectFinishInfo(recorder, false, true);
    }
}

// Every status the server answers is a completion with its body, whatever error Qt names
// for it (400 is a "protocol" error there, 407 a proxy one); a transfer that fails says so
// in a short text of its own, never with the URL and its query.
TEST(KDURLRequestTest, EveryAnsweredStatusIsACompletionAndFailuresHideTheQuery) {
    ScriptedHttpServer server;
    for (const int status : {400, 401, 403, 404, 405, 407, 409, 410, 418, 422, 429, 500, 501, 503, 599}) {
        SCOPED_TRACE(status);
        server.setDefaultResponse(ScriptedHttpServer::Response::withBody("{\"status\":1}", "application/json", status));
        auto outcome = std::make_shared<Outcome>();
        KDURLRequest::requestWithURL(server.url(u"/sign-up?password=P%40ss&access_token=tok"_s), recordingInto(outcome));
        ASSERT_TRUE(waitForCall(outcome));
        // The text after << is evaluated only when the check fails, so reading the error there is
        // fine although it is absent in the good case.
        EXPECT_FALSE(outcome->error) << outcome->error->localizedDescription().toStdString();
        EXPECT_EQ(outcome->data, "{\"status\":1}");
        ASSERT_TRUE(outcome->response);
        EXPECT_EQ(outcome->response->statusCode(), status);
    }
    ScriptedHttpServer::Response hangUp;
    hangUp.closeWithoutAnswer = true;
    server.setDefaultResponse(hangUp);
    // The same kind of query on a URL that can't be connected to, so the two failures differ: one
    // before the request is sent and one after.
    QUrl closed = closedPortURL();
    closed.setQuery(u"password=P%40ss&access_token=tok"_s);
    for (const QUrl& url : {server.url(u"/sign-in?password=P%40ss&access_token=tok"_s), closed}) {
        SCOPED_TRACE(url.toString().toStdString());
        auto outcome = std::make_shared<Outcome>();
        KDURLRequest::requestWithURL(url, recordingInto(outcome));
        ASSERT_TRUE(waitForCall(outcome));
        ASSERT_TRUE(outcome->error);
        const QString text = outcome->error->localizedDescription();
        EXPECT_FALSE(text.isEmpty());
        // The question mark is in the list to catch any query, not only the names and values used
        // here.
        for (const char* secret : {"password", "access_token", "P%40ss", "?"})
            EXPECT_FALSE(text.contains(QLatin1StringView(secret))) << text.toStdString();
        // The failing URL stays available to callers with its path, but without the query.
        const QUrl failing = outcome->error->userInfo().value(KDURLErrorFailingURLKey).toUrl();
        EXPECT_EQ(failing.path(), url.path());
        EXPECT_FALSE(failing.hasQuery());
    }
}

TEST(KDURLRequestTest, RedirectsAreFollowedUnlessTheRedirectHandlerStopsThem) {
    ScriptedHttpServer server;
    const auto redirect = [](int status, QByteArray location) {
        ScriptedHttpServer::Response response;
        response.status = status;
        response.headers = {{"Location", location}};
        response.body = "moved";
        return response;
    };
    // Paths not listed answer with their own name, so the body shows where a chain of redirects
    // ended.
    server.setResponder(
        [&](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
            const QByteArray path = request.path();
            if (path == "/old")
                return redirect(302, "/new");
            if (path == "/see-other")
                return redirect(303, "/new");
            if (path == "/loop")
                return redirect(302, "/loop");
            if (path == "/to-file")
                return redirect(302, "file:///etc/hostname");
            return ScriptedHttpServer::Response::withBody("at " + path, "text/plain");
        });

    auto followed = std::make_shared<Outcome>();
    KDURLRequest::requestWithURL(server.url(u"/old"_s), recordingInto(followed));
    ASSERT_TRUE(waitForCall(followed));
    EXPECT_EQ(followed->data, "at /new");
    // The response carries the URL that gave the final answer, not the one first asked for.
    EXPECT_EQ(followed->response->url(), server.url(u"/new"_s));

    auto posted = std::make_shared<Outcome>();
    // A 303 asks for the new place to be fetched, so the POST turns into a GET and its body is not
    // sent again.
    KDURLRequest::requestWithURLData(server.url(u"/see-other"_s), QByteArray("body"), recordingInto(posted));
    ASSERT_TRUE(waitForCall(posted));
    EXPECT_EQ(server.requests().constLast().method, "GET");
    EXPECT_TRUE(server.requests().constLast().body.isEmpty());

    auto stopped = std::make_shared<Outcome>();
    auto stopping = KDURLRequest::requestWithURL(server.url(u"/old"_s), recordingInto(stopped), false);
    // Returning nothing means "don't follow". The redirect then becomes the result, with its
    // status 302 and its own body, and isn't reported as an error.
    stopping->setRedirectHandler([](const KDHTTPRequest&, const KDURLResponse&) { return std::nullopt; });
    stopping->start();
    ASSERT_TRUE(waitForCall(stopped));
    EXPECT_EQ(stopped->response->statusCode(), 302);
    EXPECT_EQ(stopped->data, "moved");

    auto diverted = std::make_shared<Outcome>();
    auto diverting = KDURLRequest::requestWithURL(server.url(u"/old"_s), recordingInto(diverted), false);
    // The handler is shown the request that would come next and the response that caused it. What
    // it returns is sent instead, so /new is never asked for.
    diverting->setRedirectHandler([&](const KDHTTPRequest& next, const KDURLResponse& response) {
        EXPECT_EQ(next.url(), server.url(u"/new"_s));
        EXPECT_EQ(response.statusCode(), 302);
        return std::optional(KDHTTPRequest(server.url(u"/elsewhere"_s)));
    });
    diverting->start();
    ASSERT_TRUE(waitForCall(diverted));
    EXPECT_EQ(diverted->data, "at /elsewhere");

    // A redirect to itself ends with an error after some number of rounds instead of running
    // forever, and one that leads from HTTP to a local file is refused.
    for (const auto& [path, code] : {std::pair(u"/loop"_s, KDURLErrorHTTPTooManyRedirects),
                                     std::pair(u"/to-file"_s, KDURLErrorUnsupportedURL)}) {
        auto refused = std::make_shared<Outcome>();
        KDURLRequest::requestWithURL(server.url(path), recordingInto(refused));
        ASSERT_TRUE(waitForCall(refused));
        ASSERT_TRUE(refused->error) << path.toStdString();
        EXPECT_EQ(refused->error->code(), code);
        EXPECT_TRUE(refused->data.isNull());
    }
}

TEST(KDURLRequestTest, AwaitReturnsOnceTheRequestHasFinishedEvenWithoutHandler) {
    ScriptedHttpServer server;
    auto slow = ScriptedHttpServer::Response::withBody("done");
    slow.delay = 100ms;
    server.setDefaultResponse(slow);
    qvtest::NotificationRecorder recorder(FinishNotifications);
    auto request = KDURLRequest::requestWithURL(server.url(u"/wait"_s), {}, false);
    // The request was made without starting and start() isn't called, so await() starts it itself.
    // It returns only after the finish notifications were posted.
    request->await();
    EXPECT_TRUE(request->isFinished());
    EXPECT_FALSE(request->isWaiting());
    EXPECT_EQ(request->data(), "done");
    expectFinishInfo(recorder, false, false);
}

} // namespace

namespace {

// Answers every request with a body of `size` bytes, sent without a length and
// ended by closing, so that only the bytes received can tell the size.
class UnannouncedBodyServer {
public:
    explicit UnannouncedBodyServer(qsizetype size) {
        m_server.listen(QHostAddress::LocalHost);
        // The size is captured by value because the constructor's argument is gone by the time a
        // client connects.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, size] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, size] {
                socket->readAll();
                // With neither a length nor chunks, HTTP/1.1 lets the body end where the
                // connection closes, so this counts as a complete answer.
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                socket->write(QByteArray(size, 'x'));
                // Qt sends what is still waiting to be written before it closes, so all of the
                // body goes out.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/big"_s.arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

TEST(KDURLRequestTest, BodiesPastTheMaximumFailWithDataLengthExceedsMaximum) {
    ScriptedHttpServer server;
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(QByteArray(2000, 'a')));
    UnannouncedBodyServer unannounced(2000);
    const struct {
        const char* name;
        QUrl url;
        qint64 maximum;
        bool fails;
    } cases[] = {
        {"announced, over", server.url(u"/"_s), 1999, true},
        {"announced, exactly", server.url(u"/"_s), 2000, false},
        {"unannounced, over", unannounced.url(), 1000, true},
        {"unannounced, under", unannounced.url(), 4000, false},
        {"no maximum", server.url(u"/"_s), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<Outcome>();
        auto request = KDURLRequest::requestWithURL(c.url, recordingInto(outcome), false);
        // Set before the start, so that it holds from the first byte on.
        request->setMaximumBodySize(c.maximum);
        request->start();
        ASSERT_TRUE(waitForCall(outcome));
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(outcome->error.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(outcome->error->code(), KDURLErrorDataLengthExceedsMaximum);
            EXPECT_TRUE(outcome->data.isEmpty());
        } else {
            EXPECT_EQ(outcome->data.size(), 2000);
        }
    }
    qvtest::spinEventLoop(20ms); // a second call would arrive now
}

// A server whose one answer never ends: chunks of a JSON-looking body as fast as the
// connection takes them, from a thread of its own, until the client goes.
class EndlessBodyServer {
public:
    EndlessBodyServer() {
        // Plain sockets and a thread of its own, so that sending goes on whatever the test's event
        // loop is doing.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is zero, so the system picks one and getsockname reads it back.
        // If a step fails, m_port stays 0 and no thread is started; the test checks the port for
        // this.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EndlessBodyServer() {
        // The order matters: set the flag, shut down the sockets to wake a blocked accept or send,
        // join, and close the descriptors last. Closing them earlier could let their numbers be
        // reused while the thread still works with them.
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        // A client that keeps its connection open would leave the sender blocked.
        if (const int client = m_client.load(); client >= 0)
            ::shutdown(client, SHUT_RDWR);
        // The thread doesn't exist when the setup failed, and joining it then would throw.
        if (m_thread.joinable())
            m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listener);
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/info?access_token=tok"_s.arg(m_port)); }
    qint64 bytesSent() const { return m_sent.load(); }

private:
    void serve() {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Published for the destructor, which needs it to wake a sender that is blocked because
        // the client reads no more.
        m_client = client;
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request's head, which may arrive in several
        // pieces.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The chunk's size is written in hexadecimal: 10000 is 65,536, the number of spaces that
        // follow. The empty chunk that would end the body is never sent, and spaces are allowed
        // before any JSON value.
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        // MSG_NOSIGNAL makes a send to a client that has gone return an error. Otherwise the
        // SIGPIPE signal would end the whole test program.
        bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        while (open && !m_stop) {
            const ssize_t put = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            open = put > 0;
            // Counts the framing as well, nine bytes for each chunk, so the total is slightly
            // above the size of the body.
            if (open)
                m_sent += put;
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    // Atomic, like the two below, because the serving thread and the test's thread both use it.
    // The value -1 means that no client has connected.
    std::atomic<int> m_client{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// The process's peak resident size in kB since the last reset.
qint64 peakResidentKB() {
    std::ifstream status("/proc/self/status");
    // The number starts after the six characters of the label; stoll skips the blanks before it
    // and stops at the unit. Without such a line the result is -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// A reply that never ends stops at the body limit, and the network layer does not read
// far ahead of it meanwhile: memory stays within a few MiB of the limit.
TEST(KDURLRequestTest, AnEndlessBodyStopsAtTheLimitWithoutPilingUp) {
    EndlessBodyServer server;
    ASSERT_FALSE(server.url().port() <= 0);
    // On Linux, writing 5 to this file resets the peak. The stream is a temporary, so it is
    // flushed and closed before the next line reads the new peak.
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
    const qint64 before = peakResidentKB();
    auto outcome = std::make_shared<Outcome>();
    auto request = KDURLRequest::requestWithURL(server.url(), recordingInto(outcome), false);
    // Sixteen MiB, large enough that reading far ahead of the limit would show clearly in the
    // memory used.
    request->setMaximumBodySize(16 * 1024 * 1024);
    request->start();
    // A bound on a hang only: the body's limit, not the time, ends the request.
    ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->calls > 0; }, 60s));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code(), KDURLErrorDataLengthExceedsMaximum);
    // (AddressSanitizer keeps freed memory aside, up to 256 MiB, to catch its later use: a
    // peak there measures the allocator, not what the request holds.)
#ifndef __SANITIZE_ADDRESS__
    const qint64 grown = peakResidentKB() - before;
    // Both numbers are in kB, so the bound is 100 MiB, with ample room above the 16 MiB limit. The
    // server lives in the same process and is measured too, but it holds only its one chunk.
    EXPECT_LT(grown, 100 * 1024) << "grew by " << grown / 1024 << " MiB while the server sent "
                                 << server.bytesSent() / (1024 * 1024) << " MiB";
#else
    (void)before;
#endif
}

} // namespace
