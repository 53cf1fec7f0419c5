// The network client and its URL session against a scripted server on 127.0.0.1: retries
// and their limit, time-outs against refusals, downloads, the body cap, headers, and
// what still runs after the session is invalidated.

#include "crashsdk/base/KELLog.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

// One request's outcome, filled on the task's queue.
struct Outcome {
    // Guards the four fields the handler fills. The handler counts the call only after writing
    // them, so a test that has seen calls above zero can read the fields without the lock,
    // provided no second completion is under way.
    std::mutex mutex;
    std::atomic<int> calls{0};
    KELNetworkPayload payload;
    KELURLResponse response;
    KELOptionalError error;
    bool fileExistedInHandler = false;

    // The returned closure holds a bare pointer to this Outcome, so the Outcome has to outlive any
    // task that may still call it.
    KELNetworkClient::Completion completion() {
        return [this](const KELNetworkPayload& body, const KELURLResponse& answer, const KELOptionalError& failure) {
            std::lock_guard lock(mutex);
            payload = body;
            response = answer;
            error = failure;
            // The path is probed while the handler is still running, because by the time a waiting
            // test looks, the downloaded file may already be gone.
            fileExistedInHandler = !body.fileURL.isEmpty() && QFile::exists(body.fileURL);
            // Must stay the last step: wait() watches this counter, and a test would read
            // half-written fields if it rose earlier.
            ++calls;
        };
    }
    // Gives up and returns false after ten seconds. It accepts any count above zero, so it does
    // not by itself show that the completion ran just once.
    bool wait() { return qvtest::waitUntil([&] { return calls > 0; }, 10s); }
};

// Sets no Accept header, so these requests put no condition on the type of the body that comes
// back.
KELURLRequest get(const QUrl& url, double timeout = 10.0) {
    KELURLRequest request;
    request.url = url;
    request.timeoutInterval = timeout;
    return request;
}

ScriptedHttpServer::Response status(int code) {
    return ScriptedHttpServer::Response::withBody("{}", "application/json", code);
}

// A client whose retries run at once, recording the delays they would have waited.
std::shared_ptr<KELNetworkClient> immediateClient(std::shared_ptr<std::vector<double>> delays,
                                                  const FLTURLSessionConfiguration& configuration = {}) {
    auto client = KELNetworkClient::create(nullptr, std::nullopt, configuration);
    // A unit of 0.5 lies midway in the jitter range and gives a factor of 1.0, so the recorded
    // delays can be compared with plain numbers.
    client->setRandomSource([] { return 0.5; });
    // The closure shares ownership of the vector, since the client may still hold the scheduler
    // after the test's own pointer is gone. The delay is noted before the attempt is queued, so it
    // is already there when that attempt's outcome arrives.
    client->setRetryScheduler([delays](double seconds, kel::Task attempt) {
        delays->push_back(seconds);
        kel::globalQueue().async(std::move(attempt));
    });
    return client;
}

} // namespace

TEST(KELNetworkClient, RetriesUpToItsLimitThenReportsTheLimit) {
    struct Case {
        // Counts retries, not requests: a limit of 2 permits three requests in all.
        unsigned limit;
        int failures;       // 503 answers before a 200
        int requests;       // requests the server sees
        std::optional<qint64> code;
    };
    // With limit 0 the first 503 already ends in -6. With limit 2 the server answers 503, 503,
    // 200, and the third request succeeds. With limit 1 the second 503 ends it, leaving the other
    // three queued answers unused.
    const Case cases[] = {{0, 1, 1, -6}, {2, 2, 3, std::nullopt}, {1, 5, 2, -6}};
    for (const Case& test : cases) {
        ScriptedHttpServer server;
        for (int i = 0; i < test.failures; ++i)
            server.enqueue(status(503));
        // Served once the queued 503 answers have been used up.
        server.setDefaultResponse(status(200));
        auto delays = std::make_shared<std::vector<double>>();
        auto client = immediateClient(delays);
        Outcome outcome;
        client->startDataTaskWithRequest(get(server.url(u"/x"_s)), test.limit, outcome.completion());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(server.requestCount(), test.requests);
        EXPECT_EQ(outcome.error.has_value(), test.code.has_value());
        if (outcome.error) {
            EXPECT_EQ(outcome.error->code, *test.code);
            EXPECT_TRUE(outcome.error->userInfo.isEmpty());
            EXPECT_FALSE(outcome.response.has_value()); // the last answer is not passed on
        }
        // One delay for each retry: the first request is not scheduled, and the 503 that hits the
        // limit does not reach the scheduler.
        EXPECT_EQ(delays->size(), size_t(test.requests - 1));
    }
}

TEST(KELNetworkClient, RetryAfterOfTheServerSetsTheWait) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response limited = status(429);
    // Ten is the base of the back-off, not a fixed wait. The first two retries both use exponent 1
    // and so wait 10 seconds; a third would wait 100, which is why just two limited answers are
    // queued.
    limited.headers.append(ScriptedHttpServer::Header{"Retry-After", "10"});
    server.enqueue(limited);
    server.enqueue(limited);
    server.setDefaultResponse(status(200));
    auto delays = std::make_shared<std::vector<double>>();
    auto client = immediateClient(delays);
    Outcome outcome;
    client->startDataTaskWithRequest(get(server.url(u"/x"_s)), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    // Asserted rather than expected, because the next two lines index the vector.
    ASSERT_EQ(delays->size(), 2u);
    EXPECT_NEAR((*delays)[0], 10.0, 1e-6);
    EXPECT_NEAR((*delays)[1], 10.0, 1e-6);
}

TEST(KELNetworkClient, ATimeOutIsRetriedAndARefusedConnectionIsNot) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response slow = status(200);
    // Far longer than the 0.3 second time-out below, so the first attempt must time out. The retry
    // takes the default answer, which has no delay, and succeeds.
    slow.delay = 2s;
    server.enqueue(slow);
    server.setDefaultResponse(status(200));
    auto delays = std::make_shared<std::vector<double>>();
    auto client = immediateClient(delays);
    Outcome timedOut;
    client->startDataTaskWithRequest(get(server.url(u"/slow"_s), 0.3), timedOut.completion());
    ASSERT_TRUE(timedOut.wait());
    EXPECT_FALSE(timedOut.error);
    EXPECT_EQ(delays->size(), 1u);

    // The same client and vector serve the second half, so the time-out's entry has to go before
    // the check that a refusal schedules nothing.
    delays->clear();
    Outcome refused;
    // Relies on nothing listening on port 1 of the local machine, so the connection is refused at
    // once instead of timing out.
    client->startDataTaskWithRequest(get(QUrl(u"http://127.0.0.1:1/"_s)), refused.completion());
    ASSERT_TRUE(refused.wait());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, u"NSURLErrorDomain"_s);
    EXPECT_EQ(refused.error->code, KELURLError::cannotConnectToHost);
    EXPECT_TRUE(delays->empty());
}

TEST(KELNetworkClient, ADownloadedFileExistsOnlyWhileItsHandlerRuns) {
    ScriptedHttpServer server;
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("settings body", "application/json"));
    auto client = KELNetworkClient::create();
    Outcome outcome;
    client->startDownloadTaskWithRequest(get(server.url(u"/file"_s)), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.fileExistedInHandler);
    // Polled, because wait() can return while the handler is still on its way out and the file not
    // yet removed. An empty path would pass this check too, but the expectation above has ruled
    // that out.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFile::exists(outcome.payload.fileURL); }));
}

TEST(KELNetworkClient, BodiesBeyondTheCapFail) {
    ScriptedHttpServer server;
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(QByteArray(4096, 'x'), "text/plain"));
    FLTURLSessionConfiguration configuration;
    // A quarter of the 4096 bytes the server sends, so both the data task and the download task
    // must run over it.
    configuration.maximumBodySize = 1024;
    auto client = KELNetworkClient::create(nullptr, std::nullopt, configuration);
    for (const bool download : {false, true}) {
        Outcome outcome;
        if (download)
            client->startDownloadTaskWithRequest(get(server.url(u"/big"_s)), outcome.completion());
        else
            client->startDataTaskWithRequest(get(server.url(u"/big"_s)), outcome.completion());
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, KELURLError::dataLengthExceedsMaximum);
    }
    // The default cap is 16 MiB, that is 16777216 bytes.
    EXPECT_EQ(FLTURLSessionConfiguration().maximumBodySize, 16 * 1024 * 1024);
}

TEST(KELNetworkClient, NothingCompletesAfterInvalidateAndCancel) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response slow = status(200);
    slow.delay = 300ms;
    server.setDefaultResponse(slow);
    auto client = KELNetworkClient::create();
    Outcome running;
    client->startDataTaskWithRequest(get(server.url(u"/slow"_s)), running.completion());
    // Waits until the server holds the request, so that the cancel meets a running task and not
    // one that has yet to start.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 1; }));
    client->invalidateAndCancel();
    Outcome afterwards;
    client->startDataTaskWithRequest(get(server.url(u"/later"_s)), afterwards.completion());
    ASSERT_TRUE(afterwards.wait()); // a request on an invalidated session has no task
    EXPECT_EQ(afterwards.error->code, KELNetworkError::noTask);
    // Twice the server's 300 ms delay, so a late answer would have had time to reach the handler
    // before the count is checked.
    qvtest::spinEventLoop(600ms);
    EXPECT_EQ(running.calls.load(), 0);
    // The cancelled task is let go with its completion, so nothing keeps the client alive.
    const std::weak_ptr<KELNetworkClient> weakClient = client;
    // Drops the test's own reference; the weak pointer then expires only if no task, closure or
    // queue still holds the client. Polled, since the last of them may let go on another thread.
    client.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return weakClient.expired(); }, 5s));
}

// A cancelled upload ends its connection there and then, mid-body: nothing of it goes on
// sending, or reading its body file, after the task is let go (as at a program's exit).
TEST(FLTURLSession, ACancelledUploadClosesItsConnectionMidBody) {
    QTemporaryDir dir;
    const QString bodyFile = dir.filePath(u"body"_s);
    // 32 MiB against a peer that buffers 64 KiB, so the sender is held up with most of the body
    // still unsent when the cancel comes.
    constexpr qint64 bodySize = 32 * 1024 * 1024;
    {
        QFile file(bodyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(bodySize, 'b')), bodySize);
    }
    // A peer that takes the head and the body's start, then stops reading until told.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    bool draining = false;
    qint64 drained = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        peer = listener.nextPendingConnection();
        // Once this much is buffered the socket stops reading, and the sender is slowed by TCP
        // flow control.
        peer->setReadBufferSize(64 * 1024);
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            // Until the flag is set the bytes stay in the buffer, which is what lets
            // bytesAvailable() reach the 64 KiB awaited below.
            if (draining)
                drained += peer->readAll().size();
        });
    });
    auto session = FLTURLSession::sessionWithConfiguration({});
    KELURLRequest request = get(QUrl(u"http://127.0.0.1:%1/reports"_s.arg(listener.serverPort())));
    request.method = "POST";
    std::atomic<int> completions{0};
    auto task = session->uploadTaskWithRequest(request, bodyFile, [&](const QByteArray&, const KELURLResponse&,
                                                                      const KELOptionalError&) { ++completions; });
    ASSERT_TRUE(task);
    task->resume();
    // The request head is much smaller than this, so reaching it shows that body bytes are already
    // flowing.
    ASSERT_TRUE(qvtest::waitUntil([&] { return peer && peer->bytesAvailable() >= 64 * 1024; }));

    task->cancel();
    // The flag goes up before the cap is lifted (0 means unlimited), so everything that arrives
    // later is read and counted. Without draining, the full buffer would keep the peer from
    // noticing that the connection has closed.
    draining = true;
    peer->setReadBufferSize(0);
    // Starts the count with what was buffered before the cancel; the readyRead handler adds the
    // rest.
    drained = peer->readAll().size();
    EXPECT_TRUE(qvtest::waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 10s))
        << drained << " bytes after the cancel, and the connection still open";
    // Nothing was read before the cancel, so the count covers all the peer received, head
    // included. A whole upload would come to more than bodySize.
    EXPECT_LT(drained, bodySize);
    EXPECT_EQ(completions.load(), 0);
}

TEST(KELNetworkClient, ARetryDueAfterInvalidationIsDropped) {
    ScriptedHttpServer server;
    server.setDefaultResponse(status(503));
    auto client = KELNetworkClient::create();
    kel::Task pending;
    std::mutex mutex;
    // Keeps the attempt instead of running it, so the test can choose to fire it after the
    // invalidation. The lock is needed because the scheduler may be called on another thread than
    // the polling test.
    client->setRetryScheduler([&](double, kel::Task attempt) {
        std::lock_guard lock(mutex);
        pending = std::move(attempt);
    });
    Outcome outcome;
    client->startDataTaskWithRequest(get(server.url(u"/x"_s)), outcome.completion());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return bool(pending);
    }));
    client->invalidateAndCancel();
    // Stands for a timer that fires too late. The attempt must neither send a second request nor
    // call the completion, unlike a new request on an invalidated client, which reports noTask.
    pending();
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(outcome.calls.load(), 0);
    EXPECT_EQ(server.requestCount(), 1);
}

namespace {

// Claims just the two messages it overrides. The counters are atomic because the test thread reads
// them while a delivery may be running elsewhere.
class RecordingDelegate final : public FLTURLSessionDelegate {
public:
    std::atomic<int> responses{0};
    std::atomic<int> completions{0};
    bool answers(Message message) const override {
        return message == Message::DidReceiveResponse || message == Message::DidComplete;
    }
    void didReceiveResponse(FLTURLSession&, FLTURLSessionTask&, const KELHTTPURLResponse&) override { ++responses; }
    void didCompleteWithError(FLTURLSession&, FLTURLSessionTask&, const KELOptionalError&) override { ++completions; }
};

} // namespace

TEST(FLTURLSession, DelegateHearsTasksWithoutHandlersUntilTheSessionFinishes) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response slow = status(200);
    // Keeps /c and /d unanswered long enough for the session to be told to finish while both are
    // still running.
    slow.delay = 200ms;
    server.setDefaultResponse(slow);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = FLTURLSession::sessionWithConfiguration({}, delegate, nullptr);

    auto heard = session->dataTaskWithRequest(get(server.url(u"/a"_s)));
    heard->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->completions == 1; }));
    EXPECT_EQ(delegate->responses.load(), 1);

    // A task with a handler sends no delegate messages.
    std::atomic<int> handled{0};
    session->dataTaskWithRequest(get(server.url(u"/b"_s)), [&](const QByteArray&, const KELURLResponse&,
                                                               const KELOptionalError&) { ++handled; })
        ->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return handled == 1; }));
    EXPECT_EQ(delegate->completions.load(), 1);

    // After finishTasksAndInvalidate running tasks still complete, but the delegate hears nothing.
    std::atomic<int> finished{0};
    session->dataTaskWithRequest(get(server.url(u"/c"_s)), [&](const QByteArray&, const KELURLResponse&,
                                                               const KELOptionalError&) { ++finished; })
        ->resume();
    // Has no handler, so before the invalidation its messages would have gone to the delegate, as
    // those of /a did.
    auto unheard = session->dataTaskWithRequest(get(server.url(u"/d"_s)));
    unheard->resume();
    // Counts /a, /b, /c and /d, which shows that the last two have reached the server before the
    // session is finished.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 4; }));
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(qvtest::waitUntil([&] { return finished == 1; }));
    // Longer than the 200 ms delay, so the answer to /d has had time to come in; both counts must
    // still be the 1 left by /a.
    qvtest::spinEventLoop(300ms);
    EXPECT_EQ(delegate->completions.load(), 1);
    EXPECT_EQ(delegate->responses.load(), 1);
}

TEST(FLTURLSession, ConfigurationHeadersAreAddedToTheRequestsOwnAndGetTasksAnswersEmptyLists) {
    ScriptedHttpServer server;
    server.setDefaultResponse(status(200));
    FLTURLSessionConfiguration configuration;
    // X-Kit is also set on the request and X-Only is not. The shared name arrives as one value,
    // the request's part first, and the other arrives unchanged.
    configuration.HTTPAdditionalHeaders = {{"X-Kit", "session"}, {"X-Only", "one"}};
    auto session = FLTURLSession::sessionWithConfiguration(configuration);
    KELURLRequest request = get(server.url(u"/h"_s));
    request.setValue("X-Kit", "request");
    std::atomic<int> done{0};
    session->dataTaskWithRequest(request, [&](const QByteArray&, const KELURLResponse&, const KELOptionalError&) { ++done; })
        ->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done == 1; }));
    const ScriptedHttpServer::Request received = server.requests().front();
    EXPECT_EQ(received.header("X-Kit"), "request, session");
    EXPECT_EQ(received.header("X-Only"), "one");

    // Starts at -1 so that a handler that has not run yet cannot be mistaken for one that was
    // given empty lists.
    std::atomic<int> lists{-1};
    session->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
        lists = int(data.size() + upload.size() + download.size());
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return lists == 0; }));
    EXPECT_FALSE(FLTURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(u"bg"_s));
}
