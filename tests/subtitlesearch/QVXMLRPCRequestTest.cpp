/*
 * Drives XML-RPC calls against loopback HTTP servers and checks what reaches the completion
 * callback. Each test builds a call with request(), whose callback stores its arguments in a
 * shared Awaited, and waits on that before it reads a result. The cases run from a normal answer
 * through an HTTP error, a server fault and a cancelled call to broken XML and a dropped
 * connection. Settings on the fake server stay in force between calls, so the order of the setters
 * within a test matters.
 */
#include "subtitlesearch/QVXMLRPCRequest.h"

#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/FakeOpenSubtitlesServer.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeOpenSubtitlesServer;
using qvtest::ScriptedHttpServer;

namespace {

// What one callback received. onMain is worked out inside the callback, because the delivering
// thread can't be told afterwards.
struct Delivery {
    std::optional<QVariantList> objects;
    std::optional<platform::Error> error;
    bool onMain = false;
};

// The callback shares ownership of the Awaited, so a late delivery still writes to live memory.
std::shared_ptr<QVXMLRPCRequest> request(const QUrl& url, std::shared_ptr<subtitlestest::Awaited<Delivery>> delivered,
                                         const QString& method = u"LogIn"_s) {
    return std::make_shared<QVXMLRPCRequest>(
        url, method, QVariantList{QString(), QString(), u"en"_s, u"key"_s},
        [delivered](const std::optional<QVariantList>& objects, const std::optional<platform::Error>& error) {
            delivered->set({objects, error, QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
}

} // namespace

TEST(QVXMLRPCRequest, AnswerOnceOnMainWithHeaders) {
    FakeOpenSubtitlesServer server;
    auto delivered = std::make_shared<subtitlestest::Awaited<Delivery>>();
    auto call = request(server.endpoint(), delivered);
    call->setHeaders({{"User-Agent", "Agent/2"}, {"Content-Type", "application/xml"}});
    call->start();
    call->start(); // a second start does nothing
    ASSERT_TRUE(delivered->wait());
    // wait() is satisfied by the first delivery; the extra 50 ms give a wrong second one time to
    // arrive before the count is checked.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(delivered->count(), 1);
    const Delivery result = delivered->value();
    EXPECT_TRUE(result.onMain);
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.objects);
    EXPECT_EQ(result.objects->first().toMap().value(u"token"_s), QVariant(u"token-1"_s));
    const QList<ScriptedHttpServer::Request> requests = server.http().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("User-Agent"), "Agent/2");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/xml");
    EXPECT_EQ(requests[0].header("Content-Length"), QByteArray::number(requests[0].body.size()));
    // Index 3 is the last of the four parameters that request() sends.
    EXPECT_EQ(server.calls().first().parameters.value(3), QVariant(u"key"_s));
}

TEST(QVXMLRPCRequest, HTTPStatusFaultAndCancel) {
    FakeOpenSubtitlesServer server;
    server.setHTTPStatus(503);
    auto failed = std::make_shared<subtitlestest::Awaited<Delivery>>();
    request(server.endpoint(), failed)->start();
    ASSERT_TRUE(failed->wait());
    ASSERT_TRUE(failed->value().error);
    EXPECT_EQ(failed->value().error->domain(), QVXMLRPCRequestErrorDomain);
    // The HTTP status comes back negated as the error code, 503 as -503, and the text names the
    // host without its port.
    EXPECT_EQ(failed->value().error->code(), -503);
    EXPECT_EQ(failed->value().error->localizedDescription(), u"127.0.0.1 is not available"_s);

    // The 503 has to be cleared first, or this call would end in the status error again and never
    // deliver the fault.
    server.setHTTPStatus(0);
    server.setFault(true);
    auto fault = std::make_shared<subtitlestest::Awaited<Delivery>>();
    request(server.endpoint(), fault)->start();
    ASSERT_TRUE(fault->wait());
    EXPECT_FALSE(fault->value().error);
    EXPECT_EQ(fault->value().objects->first().toMap().value(u"faultCode"_s), QVariant(qint64(503)));

    // The 300 ms delay keeps the answer back so that cancel() meets a request in progress. The 500
    // ms spin further down outlasts it, so a callback that survived the cancel would be counted.
    server.setDelay(std::chrono::milliseconds(300));
    auto cancelled = std::make_shared<subtitlestest::Awaited<Delivery>>();
    auto call = request(server.endpoint(), cancelled);
    call->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.http().requestsInProgress() == 1; }));
    call->cancel();
    qvtest::spinEventLoop(std::chrono::milliseconds(500));
    EXPECT_EQ(cancelled->count(), 0);
    EXPECT_TRUE(call->isCancelled());
}

TEST(QVXMLRPCRequest, MalformedAnswerAndTransportFailure) {
    ScriptedHttpServer server;
    // The document stops with two elements still open, so the error has to come from the XML
    // parser and keep the parser's domain.
    server.enqueue(ScriptedHttpServer::Response::withBody("<methodResponse><params>", "text/xml"));
    auto malformed = std::make_shared<subtitlestest::Awaited<Delivery>>();
    request(server.url(u"/xml-rpc"_s), malformed)->start();
    ASSERT_TRUE(malformed->wait());
    ASSERT_TRUE(malformed->value().error);
    EXPECT_EQ(malformed->value().error->domain(), u"NSXMLParserErrorDomain"_s);

    ScriptedHttpServer::Response cut;
    cut.closeWithoutAnswer = true;
    server.setDefaultResponse(cut); // also for the client's retry on a fresh connection
    auto lost = std::make_shared<subtitlestest::Awaited<Delivery>>();
    request(server.url(u"/xml-rpc"_s), lost)->start();
    ASSERT_TRUE(lost->wait());
    ASSERT_TRUE(lost->value().error);
    EXPECT_EQ(lost->value().error->domain(), u"NSURLErrorDomain"_s);
}
