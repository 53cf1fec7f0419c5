/*
 * Tests how packaged crash reports reach the report service: what the request carries, when a
 * failed one is repeated, and when the package file is deleted or kept. A harness points the
 * controller at a local fake service and a temporary store, and a package path then goes to the
 * reports controller, on the operation queue for ordinary uploads and straight from the test
 * thread for urgent ones. Ordinary uploads finish later, so the tests poll for the file's removal
 * or a request count, and let a fixed time pass where nothing more may arrive.
 */
#include "crashsdk/reports/FLTCrashReportingController.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTPackageReportOperation.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/crashsdk/reports/ReportsTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;
using qvtest::ScriptedHttpServer;
using reportstest::KitStandIn;
using reportstest::Store;

namespace {

// A controller whose reports go to the fake, with its retries shortened.
struct Harness {
    Harness()
        : info({{u"CFBundleIdentifier"_s, u"com.example.app"_s}}),
          endpoint("FaultlineReportsEndpoint", service.baseUrl().toString().toUtf8()) {
        controller = FLTCrashReportingController::create(store.files, kit);
        // Retries of the upload client come at once; the controller's own after 0.2 s.
        controller->networkClient()->setRetryScheduler([](double, kel::Task restart) { kel::globalQueue().async(restart); });
        controller->setRetryInterval(0.2);
    }
    // The destructor body runs before any member is destroyed, so operations still queued get up
    // to five seconds to finish while the store and the fake service exist.
    ~Harness() { controller->operationQueue()->waitUntilAllOperationsAreFinished(std::chrono::seconds(5)); }

    // A packaged report in "prepared".
    QString packaged(const QString& id) {
        // The operation is started directly, so it runs on the calling thread without the queue.
        // An operation that yields no final path gives an empty string, which a caller can check
        // before uploading.
        const auto report = FLTInternalReport::reportWithPath(store.addReport(id, {{u"signal.clsrecord"_s, "{}\n"}}));
        FLTPackageReportOperation operation(report, store.files);
        operation.start();
        return operation.finalPath().value_or(QString());
    }
    // Waiting here is what lets callers pass lambdas that capture their locals by reference; the
    // wait ends after five seconds at the latest.
    void onQueue(const std::function<void()>& work) {
        controller->operationQueue()->addOperationWithBlock(work);
        controller->operationQueue()->waitUntilAllOperationsAreFinished(std::chrono::seconds(5));
    }
    void upload(const QString& path) {
        onQueue([&] { controller->reportsController()->uploadPackagedReportAtPath(path, false); });
    }
    // Counts requests received, not reports delivered: one package refused once and then accepted
    // counts as 2.
    int uploads() const { return int(service.reportUploads().size()); }

    // Declaration order matters: `endpoint` is initialized from the base URL of `service`, so
    // `service` must come first. Destruction runs in reverse, so the harness lets go of the
    // controller before the store and the service go away.
    FakeCrashService service;
    crashtest::InfoOverride info;
    crashtest::EnvironmentOverride endpoint;
    Store store;
    std::shared_ptr<KitStandIn> kit = std::make_shared<KitStandIn>();
    std::shared_ptr<FLTCrashReportingController> controller;
};

} // namespace

TEST(FLTReportUpload, PostsThePackageWithTheTenHeadersInOrderAndRemovesItOn202) {
    Harness h;
    const QString path = h.packaged(u"run"_s);
    ASSERT_FALSE(path.isEmpty());
    // Read before the upload, because a successful upload deletes the file and the body could no
    // longer be compared.
    const QByteArray package = reportstest::readFile(path);
    h.upload(path);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(path); }));
    ASSERT_EQ(h.uploads(), 1);
    const auto upload = h.service.reportUploads().front();
    EXPECT_EQ(upload.request.target, "/sdk-api/v1/platforms/mac/apps/com.example.app/reports");
    EXPECT_EQ(upload.request.body, package);
    EXPECT_TRUE(upload.complete);
    const QByteArrayList ours = {"User-Agent", "Accept", "Accept-Charset", "Accept-Language", "Content-Language",
                                 "X-Faultline-Developer-Token", "X-Faultline-API-Client-Id",
                                 "X-Faultline-API-Client-Display-Version", "X-Faultline-API-Client-Build-Version",
                                 "X-Faultline-API-Key", "Content-Type", "Content-Length"};
    // Keeps just the listed headers, in the order they arrived, so others added in transport don't
    // matter while a missing, repeated or misplaced one fails the comparison. The list has twelve
    // names: the ten headers plus Content-Type and Content-Length.
    QByteArrayList sent;
    for (const auto& [name, value] : upload.request.headers) {
        if (ours.contains(name))
            sent.append(name);
    }
    EXPECT_EQ(sent, ours);
    EXPECT_EQ(upload.request.header("User-Agent"), "Faultline Mac SDK/3.7.0");
    EXPECT_EQ(upload.request.header("X-Faultline-API-Key"), "the-api-key");
    EXPECT_EQ(upload.request.header("Content-Type"),
              "multipart/form-data; boundary=" + QFileInfo(path).completeBaseName().toUtf8());
}

TEST(FLTReportUpload, RetriesA503AndStopsAfterTenRetriesUntilTheControllersRetry) {
    Harness h;
    const QString once = h.packaged(u"once"_s);
    // Scripts a single 503, so the repeated request gets the fake's ordinary answer and the
    // package goes: two uploads in all.
    h.service.script(FakeCrashService::Kind::Reports, {503, {}, {}});
    h.upload(once);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(once); }));
    EXPECT_EQ(h.uploads(), 2);

    const QString always = h.packaged(u"always"_s);
    h.service.server().setResponder([](const ScriptedHttpServer::Request&) {
        return std::optional(ScriptedHttpServer::Response{503, {}, {}});
    });
    // Must be clearly longer than the 300 ms pause below. With the harness's 0.2 s the
    // controller's own retry would fall inside the pause and spoil the exact count of 13, which is
    // 2 requests from the first package plus 11 from this one.
    h.controller->setRetryInterval(1.0);
    h.upload(always);
    // The first request and ten retries; then the delegate hears, and its own retry
    // (injected: 1 s) sends the package again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.service.requests().size() >= 2 + 11; }));
    qvtest::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(h.service.requests().size(), 2 + 11);
    EXPECT_TRUE(qvtest::waitUntil([&] { return h.service.requests().size() > 2 + 11; }));
    EXPECT_TRUE(QFileInfo::exists(always));
}

TEST(FLTReportUpload, AClientErrorOrADroppedConnectionKeepsThePackage) {
    for (const ScriptedHttpServer::Response& answer :
         {ScriptedHttpServer::Response{400, {}, {}}, ScriptedHttpServer::Response{200, {}, {}, {}, true}}) {
        Harness h;
        // Ten minutes keeps the controller's own retry out of the test's lifetime.
        h.controller->setRetryInterval(600);
        h.service.server().setResponder([answer](const ScriptedHttpServer::Request&) { return std::optional(answer); });
        const QString path = h.packaged(u"kept"_s);
        crashtest::LogCatcher log;
        h.upload(path);
        ASSERT_TRUE(qvtest::waitUntil([&] { return h.uploads() >= 1; }));
        // A wrong deletion would come only after the answer is handled, so the file is checked
        // after a pause, not as soon as the request is seen.
        qvtest::spinEventLoop(std::chrono::milliseconds(300));
        EXPECT_TRUE(QFileInfo::exists(path)) << answer.status;
    }
}

TEST(FLTReportUpload, AnEmptyPackageIsNeverSent) {
    Harness h;
    const QString empty = h.store.files->preparedPath() + u"/EMPTY.multipartmime"_s;
    // The file exists with zero bytes, so the refusal is about its size and not about a missing
    // path.
    reportstest::writeFile(empty, "");
    // Starts as true so that the expected false can come only from the call.
    bool answer = true;
    h.onQueue([&] { answer = h.controller->reportsController()->uploadPackagedReportAtPath(empty, false); });
    EXPECT_FALSE(answer);
    qvtest::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(h.uploads(), 0);
}

TEST(FLTReportUpload, AnUrgentUploadIsOverWhenItsCallReturns) {
    Harness h;
    const QString sent = h.packaged(u"urgent"_s);
    // No polling follows: the file must be gone and the request counted by the time the call
    // returns.
    EXPECT_TRUE(h.controller->reportsController()->uploadPackagedReportAtPath(sent, true));
    EXPECT_FALSE(QFileInfo::exists(sent));
    EXPECT_EQ(h.uploads(), 1);

    const QString silent = h.packaged(u"silent"_s);
    h.service.script(FakeCrashService::Kind::Reports, {202, {}, {}, std::chrono::seconds(30)});
    QElapsedTimer timer;
    timer.start();
    h.controller->reportsController()->uploadPackagedReportAtPath(silent, true);
    // Over with the urgent time-out (2 s), not the ordinary one (10 s) nor the service's
    // answer (30 s); the room above 2 s is for a loaded or sanitized run.
    EXPECT_LT(timer.elapsed(), 6000);
    EXPECT_TRUE(QFileInfo::exists(silent));
    // The service may hold it already: the rest of this start does not send it again.
    ASSERT_EQ(h.uploads(), 2);
    h.upload(silent);
    // Here the wait is expected to run out. One second also spans the controller's 0.2 s retry
    // interval, so a resend from there would be noticed too.
    EXPECT_FALSE(qvtest::waitUntil([&] { return h.uploads() > 2; }, std::chrono::seconds(1)));
    EXPECT_TRUE(QFileInfo::exists(silent));
}

TEST(FLTReportUpload, AnUploadStillRunningIsNotStartedTwice) {
    Harness h;
    const QString path = h.packaged(u"twice"_s);
    // The answer is held back for 500 ms so that the second call finds the first upload still
    // unanswered.
    h.service.script(FakeCrashService::Kind::Reports, {202, {{"Content-Type", "application/json"}}, "{}",
                                                       std::chrono::milliseconds(500)});
    h.upload(path);
    h.upload(path);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(path); }));
    qvtest::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(h.uploads(), 1);
    // The path lies outside the store's root, so there is no relative form to return.
    EXPECT_FALSE(h.controller->networkClient()->relativeTaskPathForAbsolutePath(u"/elsewhere/x"_s).has_value());
}

// A report left in "processing" with its symbolication cut short (the disk was full, or an
// older start tore it) is symbolicated again before it is sent: the upload carries a
// whole record, never the torn one.
TEST(FLTReportUpload, ATornSymbolicationIsMadeAgainBeforeTheUpload) {
    Harness h;
    // The two stack addresses, 4096 and 8192, lie outside the only listed image, which starts at 0
    // and is 1 byte long. Neither can be resolved, so the fresh record has to hold two entries
    // with null symbols. The prepared symbolicated file breaks off inside a string.
    const QString active = h.store.addReport(
        u"torn"_s, {{u"signal.clsrecord"_s, "{\"signal\":{}}\n{\"threads\":[{\"stacktrace\":[4096,8192]}]}\n"},
                    {u"binary_images.clsrecord"_s, "{\"load\":{\"path\":\"/gone.so\",\"uuid\":\"00\",\"base\":0,\"size\":1}}\n"},
                    {u"signal.clsrecord.symbolicated"_s, "{\"threads\":[[{\"symbol\":\"mai"}});
    ASSERT_TRUE(h.store.files->moveItemAtPath(active, h.store.files->processingPath()));
    // The report is opened again from its new place, because the path returned by addReport no
    // longer exists after the move.
    const auto report = FLTInternalReport::reportWithPath(h.store.files->processingPath() + u"/torn"_s);
    ASSERT_TRUE(report);
    h.onQueue([&] { h.controller->reportsController()->prepareAndSubmitReport(report, false, false); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.uploads() == 1; }));
    const std::optional<QByteArray> symbolicated = h.service.reportUploads().front().file("signal.clsrecord.symbolicated");
    ASSERT_TRUE(symbolicated);
    EXPECT_EQ(*symbolicated, "{\"threads\":[[{\"symbol\":null,\"offset\":0,\"library\":null},"
                             "{\"symbol\":null,\"offset\":0,\"library\":null}]]}\n");
}
