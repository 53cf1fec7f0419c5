// TLS through the network client: the pinned roots are the only anchors, a refused server
// is not retried, an empty pin set refuses every server, and debug mode uses the system's
// default handling. The roots and server certificates are made by openssl for the test.

#include "crashsdk/base/KELLog.h"
#include "crashsdk/network/KELCertificatePinner.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;

namespace {

// Filled by the completion handler, perhaps on another thread, while the test polls `done`.
// `error` and `status` are written before `done` is set, so a test that has seen `done` true can
// read them without taking the mutex.
struct Result {
    std::mutex mutex;
    std::atomic<bool> done{false};
    KELOptionalError error;
    int status = 0;
};

// Starts one request and returns without waiting for it. A null `pins` becomes an absent set and
// an empty list a present but empty one, so the client can tell them apart. The handler and the
// scheduler keep a reference to `result` and the pointer `scheduled`, so both must outlive the
// request.
void fetch(const QList<QSslCertificate>* pins, const QUrl& url, Result& result, int* scheduled = nullptr) {
    auto client = KELNetworkClient::create(nullptr, pins ? std::optional(*pins) : std::nullopt);
    // The scheduler ignores the number the client passes and queues the attempt at once. A retry
    // would therefore be counted and would run straight away, within the time the test waits.
    client->setRetryScheduler([scheduled](double, kel::Task attempt) {
        if (scheduled)
            ++*scheduled;
        kel::globalQueue().async(std::move(attempt));
    });
    KELURLRequest request;
    request.url = url;
    client->startDataTaskWithRequest(request, 3, [&result](const KELNetworkPayload&, const KELURLResponse& response,
                                                           const KELOptionalError& error) {
        std::lock_guard lock(result.mutex);
        result.error = error;
        // A request that fails before an answer has no response. Its status is then 0 and cannot
        // be taken for a 200.
        result.status = response ? response->statusCode : 0;
        // Set last: the waiting test reads the other fields as soon as this turns true.
        result.done = true;
    });
}

class KELPinning : public ::testing::Test {
protected:
    // The authorities are made once for all tests of the fixture, because making keys and
    // certificates is slow beside the tests themselves.
    static void SetUpTestSuite() {
        const QString folder = qvtest::testRoot() + u"/tls"_s;
        pinned = new FakeCrashService::TestAuthority(FakeCrashService::makeTestAuthority(folder, u"pinned"_s));
        other = new FakeCrashService::TestAuthority(FakeCrashService::makeTestAuthority(folder, u"other"_s));
    }
    static void TearDownTestSuite() {
        delete pinned;
        delete other;
    }
    void SetUp() override {
        // The skip stands in SetUp because it must be decided for each test: GTEST_SKIP here keeps
        // the test body from running. One invalid authority is enough to skip.
        if (!pinned->valid || !other->valid)
            GTEST_SKIP() << "openssl could not make the test certificates";
    }
    // `pinned` signs the certificate of every server in these tests; `other` only supplies a root
    // that did not sign it.
    static inline FakeCrashService::TestAuthority* pinned = nullptr;
    static inline FakeCrashService::TestAuthority* other = nullptr;
};

} // namespace

TEST_F(KELPinning, AChainToThePinnedRootPassesAndAnotherRootIsRefusedOnce) {
    FakeCrashService service(pinned->server);
    const QUrl url = service.baseUrl().resolved(QUrl(u"/spi/v2/platforms/mac/apps/x/settings"_s));

    const QList<QSslCertificate> pins{pinned->root};
    Result accepted;
    fetch(&pins, url, accepted);
    ASSERT_TRUE(qvtest::waitUntil([&] { return accepted.done.load(); }, 10s));
    EXPECT_FALSE(accepted.error) << accepted.error->localizedDescription().toStdString();
    EXPECT_EQ(accepted.status, 200);

    const QList<QSslCertificate> otherPins{other->root};
    // Taken after the accepted request, so that the difference below counts the refused fetch
    // alone. If the count is 1 here and 2 at the end, the refused client connected once.
    const int handshakesBefore = service.server().tlsHandshakes();
    int retries = 0;
    Result refused;
    fetch(&otherPins, url, refused, &retries);
    ASSERT_TRUE(qvtest::waitUntil([&] { return refused.done.load(); }, 10s));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, u"NSURLErrorDomain"_s);
    EXPECT_EQ(refused.error->code, KELURLError::cancelled);
    EXPECT_EQ(retries, 0);
    // The server's side of the same rule: `retries` shows that the client scheduled nothing, and
    // this shows that it did not connect again by some other way. The refused handshake is counted
    // although no request follows it.
    EXPECT_EQ(service.server().tlsHandshakes() - handshakesBefore, 1);
    EXPECT_EQ(service.requests().size(), 1); // only the accepted request reached the service
}

TEST_F(KELPinning, AnEmptyPinSetRefusesEveryServer) {
    FakeCrashService service(pinned->server);
    // Passed by address, so fetch() hands the client a set with no roots in it, not a missing set.
    const QList<QSslCertificate> none;
    Result refused;
    fetch(&none, service.baseUrl(), refused);
    ASSERT_TRUE(qvtest::waitUntil([&] { return refused.done.load(); }, 10s));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, KELURLError::cancelled);
    EXPECT_TRUE(service.requests().isEmpty());

    // Asks the pinner itself, without a connection. The right root is pinned here, yet a challenge
    // whose second field is false is still cancelled.
    const KELCertificatePinner pinner({pinned->root});
    EXPECT_EQ(pinner.handleChallenge({u"127.0.0.1"_s, false}).disposition,
              KELChallengeDisposition::CancelAuthenticationChallenge);
}

// Debug mode hands the handshake to the system's roots, which do not know the test root:
// the failure is the platform's untrusted-certificate one, not the pinner's cancellation.
TEST_F(KELPinning, DebugModeUsesDefaultHandling) {
    FakeCrashService service(pinned->server);
    // These pins would accept this server, so the failure expected below can only come from the
    // default handling.
    const QList<QSslCertificate> pins{pinned->root};
    KELLog::setDebug(true);
    Result result;
    fetch(&pins, service.baseUrl(), result);
    // The outcome is kept and asserted later. A failing ASSERT returns from the test at once, and
    // here that would leave debug mode on for the tests that follow.
    const bool done = qvtest::waitUntil([&] { return result.done.load(); }, 10s);
    KELLog::setDebug(false);
    ASSERT_TRUE(done);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, KELURLError::secureConnectionFailed);
}

// Outside the fixture, so it runs even where openssl is missing. The DER sizes are checked beside
// the names because a different certificate could carry the same common name.
TEST(KELSDKPinnedCertificates, CarryTheRootsDebianShipsInTheirOrder) {
    const QList<QSslCertificate>& roots = KELSDKPinnedCertificates();
    ASSERT_EQ(roots.size(), 2);
    EXPECT_EQ(roots[0].subjectInfo(QSslCertificate::CommonName).value(0), u"Entrust Root Certification Authority"_s);
    EXPECT_EQ(roots[0].toDer().size(), 1173);
    EXPECT_EQ(roots[1].subjectInfo(QSslCertificate::CommonName).value(0), u"DigiCert High Assurance EV Root CA"_s);
    EXPECT_EQ(roots[1].toDer().size(), 969);
    EXPECT_EQ(&KELSDKPinnedCertificates(), &roots); // made once
    EXPECT_FALSE(KELCertificatePinner::createCertificationWithData(reinterpret_cast<const uchar*>("nope"), 4));
}
