/*
 * Runs an HTTP client session against a scripted server and checks what the completions receive. A
 * test sets the server's reply, starts a data task with an Outcome as its completion, waits for it
 * and then reads the result. Completions arrive on another thread than the test's, so the Outcome
 * is filled under a mutex and its result is read once the wait has seen a call. The server also
 * records requests, which shows what was sent and whether anything was.
 */
#include "platform/urlsession/URLSession.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;
using platform::URLRequest;
using platform::URLSession;
using qvtest::ScriptedHttpServer;

namespace {

// Collects the one completion of a task, from whatever thread it comes.
struct Outcome {
    // Guards the fields below while the completion writes them on one thread and wait() polls from
    // another.
    std::mutex mutex;
    // A count and not a flag, so that a second completion for the same task can be noticed.
    int calls = 0;
    bool onMainThread = false;
    URLSession::Result result;

    // The callback holds a bare pointer to this Outcome, which must therefore stay alive until the
    // task has completed.
    URLSession::Completion completion() {
        return [this](const std::optional<QByteArray>& data, const std::optional<platform::URLResponse>& response,
                      const std::optional<platform::Error>& error) {
            std::lock_guard lock(mutex);
            ++calls;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Stored under the same lock as the count, so whoever sees calls above 0 finds the
            // result complete.
            result = {data, response, error};
        };
    }
    // False when the time runs out. Tests assert on it, because the result is still empty then and
    // its optionals must not be read.
    bool wait() {
        return qvtest::waitUntil([this] {
            std::lock_guard lock(mutex);
            return calls > 0;
        });
    }
};

// 0 stands for no error, so a test can compare codes without first checking the optional.
int errorCode(const URLSession::Result& result) { return result.error ? result.error->code() : 0; }

class URLSessionTest : public ::testing::Test {
protected:
    // Declared before the session and so destroyed after it: the server is still there while the
    // session goes away.
    ScriptedHttpServer server;
    URLSession session;
};

TEST_F(URLSessionTest, SendsMethodHeadersAndBodyAndAnswersOffTheMainThread) {
    server.enqueue(ScriptedHttpServer::Response::withBody("created", "text/plain", 201));
    URLRequest request(server.url(QStringLiteral("/upload?x=1")));
    request.method = "PUT";
    request.body = "payload";
    request.setValue("a", "X-Test");
    request.setValue("b", "x-test"); // replaces, whatever the case
    Outcome outcome;
    session.dataTask(request, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.onMainThread);
    ASSERT_FALSE(outcome.result.error);
    EXPECT_EQ(*outcome.result.data, "created");
    EXPECT_EQ(outcome.result.response->statusCode, 201);
    EXPECT_EQ(outcome.result.response->valueForHTTPHeaderField("content-type"), "text/plain");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/upload?x=1");
    EXPECT_EQ(requests[0].header("X-Test"), "b");
    EXPECT_EQ(requests[0].body, "payload");
}

TEST_F(URLSessionTest, AnHttpErrorStatusIsAnAnswerNotAnError) {
    server.enqueue(ScriptedHttpServer::Response::withBody("gone", "text/plain", 404));
    Outcome outcome;
    session.dataTask(URLRequest(server.url(QStringLiteral("/x"))), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    // A 404 fills the response and the data like any other reply. Code that cares about the status
    // has to check statusCode, since error stays empty.
    EXPECT_FALSE(outcome.result.error);
    EXPECT_EQ(outcome.result.response->statusCode, 404);
    EXPECT_EQ(*outcome.result.data, "gone");
}

TEST_F(URLSessionTest, HeadReportsTheDeclaredLength) {
    server.setResponder([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Response::withBody(QByteArray(12345, 'x'), "video/mp4");
    });
    URLRequest request(server.url(QStringLiteral("/movie")), 5.0);
    request.method = "HEAD";
    Outcome outcome;
    session.dataTask(request, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.result.error);
    // The reply to HEAD carries no body, so 12345 can only come from the declared length. The data
    // is present but empty, not absent.
    EXPECT_EQ(outcome.result.response->expectedContentLength, 12345);
    EXPECT_TRUE(outcome.result.data->isEmpty());
}

TEST_F(URLSessionTest, StopsAfterTheBytesAskedForAndRefusesBodiesOverTheLimit) {
    // 4 << 20 is 4194304 bytes, far more than either limit below, so both requests are cut short.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(QByteArray(4 << 20, 'z'), "video/mp4"));
    URLRequest stopping(server.url(QStringLiteral("/big")));
    // Reaching this count is a success: the task ends without an error and with exactly 1000
    // bytes, though the server had more to send.
    stopping.stopAfterBytes = 1000;
    Outcome stopped;
    session.dataTask(stopping, stopped.completion());
    ASSERT_TRUE(stopped.wait());
    ASSERT_FALSE(stopped.result.error);
    EXPECT_EQ(stopped.result.data->size(), 1000);
    EXPECT_EQ(stopped.result.response->statusCode, 200);

    URLRequest bounded(server.url(QStringLiteral("/big")));
    // Going past this limit is a failure, unlike stopAfterBytes: the completion gets an error and
    // no part of the body.
    bounded.maximumBodySize = 64 * 1024;
    Outcome refused;
    session.dataTask(bounded, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(errorCode(refused.result), URLSession::ErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(refused.result.data);
}

TEST_F(URLSessionTest, TimesOutAndCancelsWithTheirOwnCodes) {
    ScriptedHttpServer::Response slow = ScriptedHttpServer::Response::withBody("late");
    slow.delay = 3s;
    server.setDefaultResponse(slow);
    Outcome timedOut;
    const auto started = std::chrono::steady_clock::now();
    // The timeout of 0.2 seconds is well below the server's delay of 3 s. Finishing in under 2 s
    // shows that the client gave up by itself and did not wait for the reply.
    session.dataTask(URLRequest(server.url(QStringLiteral("/slow")), 0.2), timedOut.completion());
    ASSERT_TRUE(timedOut.wait());
    EXPECT_EQ(errorCode(timedOut.result), URLSession::ErrorTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    Outcome cancelled;
    auto task = session.dataTask(URLRequest(server.url(QStringLiteral("/slow"))), cancelled.completion());
    // The request that timed out counts as the first, so a count of 2 means the second has reached
    // the server and the cancel meets it in flight.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 2; }));
    task->cancel();
    // Cancelling again must not complete the task a second time. The short spin below gives a
    // stray call time to arrive before the count is checked.
    task->cancel();
    ASSERT_TRUE(cancelled.wait());
    EXPECT_EQ(errorCode(cancelled.result), URLSession::ErrorCancelled);
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(cancelled.calls, 1);
}

TEST_F(URLSessionTest, NeverAnswersFromACache) {
    ScriptedHttpServer::Response cacheable = ScriptedHttpServer::Response::withBody("v", "text/plain");
    cacheable.headers.append(ScriptedHttpServer::Header{"Cache-Control", "max-age=3600"});
    server.setDefaultResponse(cacheable);
    // The reply may be cached for an hour, so a cache could answer the second request for the same
    // URL. A count of 2 shows that both went to the server.
    for (int i = 0; i < 2; ++i) {
        Outcome outcome;
        session.dataTask(URLRequest(server.url(QStringLiteral("/same"))), outcome.completion());
        ASSERT_TRUE(outcome.wait());
    }
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(URLSessionTest, ConnectionRefusedIsAnError) {
    const QUrl url = server.url(QStringLiteral("/x"));
    QUrl closed = url;
    closed.setPort(1); // nothing listens there
    Outcome outcome;
    session.dataTask(URLRequest(closed, 2.0), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(errorCode(outcome.result), URLSession::ErrorCannotConnectToHost);
    // No reply was ever received, so there is no response, in contrast to an HTTP error status.
    EXPECT_FALSE(outcome.result.response);
}

TEST_F(URLSessionTest, TheBlockingFormIsRefusedOnTheMainThreadAndServesOthers) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("sync", "text/plain"));
    const URLSession::Result refused = session.sendSynchronousRequest(URLRequest(server.url(QStringLiteral("/s"))));
    ASSERT_TRUE(refused.error);
    // The refusal comes before anything is sent, so the server has seen no request.
    EXPECT_EQ(server.requestCount(), 0);

    // The worker's lambda refers to these locals, so the test must see the result arrive before
    // they go out of scope.
    std::mutex mutex;
    std::optional<URLSession::Result> fromWorker;
    platform::dispatchAsyncGlobal([&] {
        // The request runs before the lock is taken, so the polling below is not held up while it
        // blocks.
        URLSession::Result result = session.sendSynchronousRequest(URLRequest(server.url(QStringLiteral("/s"))));
        std::lock_guard lock(mutex);
        fromWorker = result;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return fromWorker.has_value();
    }));
    ASSERT_FALSE(fromWorker->error);
    EXPECT_EQ(*fromWorker->data, "sync");
}

TEST_F(URLSessionTest, AStoppedSessionFailsInFlightAndLaterTasks) {
    ScriptedHttpServer::Response slow = ScriptedHttpServer::Response::withBody("late");
    slow.delay = 3s;
    server.setDefaultResponse(slow);
    Outcome inFlight;
    session.dataTask(URLRequest(server.url(QStringLiteral("/slow"))), inFlight.completion());
    // The stop has to meet a request already at the server. Stopping earlier would test the case
    // of the later task instead.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 1; }));
    session.stop();
    // Stopping does not drop the pending completion: it is still called, with the code of a
    // cancelled task.
    ASSERT_TRUE(inFlight.wait());
    EXPECT_EQ(errorCode(inFlight.result), URLSession::ErrorCancelled);
    Outcome later;
    session.dataTask(URLRequest(server.url(QStringLiteral("/slow"))), later.completion());
    ASSERT_TRUE(later.wait());
    // A task started after the stop must also complete, and with an error. Which code it carries
    // is left open here.
    EXPECT_TRUE(later.result.error);
}

} // namespace
