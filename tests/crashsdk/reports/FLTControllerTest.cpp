#include "crashsdk/Faultline.h"
#include "crashsdk/Keel.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/reports/FLTCrashReportingController.h"
#include "crashsdk/reports/FLTFileManager.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/crashsdk/reports/ReportsTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using reportstest::KitStandIn;
using reportstest::Store;

TEST(FLTCrashReportingController, WithReportingOffTheStoreIsEmptiedAndNothingInstalled) {
    Store store;
    // One report in "active" and one package in "prepared", so the checks below show that both
    // places are emptied and were not empty to begin with.
    store.addReport(u"earlier"_s, {{u"signal.clsrecord"_s, "{}\n"}});
    reportstest::writeFile(store.files->preparedPath() + u"/A.multipartmime"_s, "x");
    const auto kit = std::make_shared<KitStandIn>(QVariantMap{{u"features"_s, QVariantMap{{u"collect_reports"_s, false}}}});
    const auto controller = FLTCrashReportingController::create(store.files, kit);
    crashtest::LogCatcher log;
    EXPECT_FALSE(controller->startWithProfilingMark(FLTProfilingStart(), std::nullopt));
    EXPECT_TRUE(log.contains(u"[Faultline:Crash] Reporting is disabled"_s));
    EXPECT_TRUE(store.files->activePathContents().isEmpty());
    EXPECT_TRUE(store.files->preparedPathContents().isEmpty());
    EXPECT_FALSE(FLTContextIsInitialized());
    EXPECT_FALSE(QFileInfo::exists(controller->launchFailureMarkerPath()));
}

TEST(FLTCrashReportingController, WithoutABundleIdentifierItStopsBeforeTheStore) {
    const QTemporaryDir root;
    const auto files = std::make_shared<FLTFileManager>(root.path() + u"/store"_s);
    // A null value hides the identifier for the length of this test.
    const crashtest::InfoOverride info({{u"CFBundleIdentifier"_s, QVariant()}});
    const auto kit = std::make_shared<KitStandIn>(QVariantMap());
    const auto controller = FLTCrashReportingController::create(files, kit);
    crashtest::LogCatcher log;
    EXPECT_FALSE(controller->startWithProfilingMark(FLTProfilingStart(), std::nullopt));
    EXPECT_TRUE(log.contains(u"[Faultline] An application must have a valid bundle idenifier in its Info.plist"_s));
    // The file manager was given this path but has not created it, so its absence shows that the
    // start gave up before touching the disk.
    EXPECT_FALSE(QFileInfo::exists(files->rootPath()));
    EXPECT_FALSE(FLTContextIsInitialized());
}

TEST(FLTCrashReportingController, TheMachExceptionMaskFollowsTheSignalsTheDelegateAsksFor) {
    Store store;
    const auto kit = std::make_shared<KitStandIn>(QVariantMap());
    const auto controller = FLTCrashReportingController::create(store.files, kit);
    // Each exception type sets the bit of its own number, so types 1 and 6 give 2 + 64 = 66.
    EXPECT_EQ(controller->machExceptionMask(), (1u << 1) | (1u << 6)); // bad access, breakpoint
}

// The kit started twice (as Keel and a start method both may) starts once: one report
// directory for this run, and the beta check declines without a token.
TEST(Faultline, StartsOnceAndDeclinesBetaWithoutAToken) {
    // Has to be in place before the kit starts, since this information makes the beta check
    // possible and the Keel settings valid.
    const crashtest::InfoOverride info(
        {{u"FaultlineSignedForDistribution"_s, true}, {u"Keel"_s, crashtest::validKeelDictionary()}});
    crashtest::LogCatcher log;
    Faultline& kit = Faultline::sharedInstance();
    kit.start();
    kit.start();
    EXPECT_TRUE(kit.isFaultlineStarted());
    EXPECT_TRUE(log.contains(u"[Faultline] Beta could not be initialized"_s));
    // The version line is logged by a start that goes ahead, so a single one means that the second
    // call did nothing.
    EXPECT_EQ(log.lines().filter(u"[Faultline] Version 3.7.0 (102)"_s).size(), 1);
    const QString active = FLTFileManager().activePath();
    EXPECT_EQ(QDir(active).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_TRUE(FLTContextIsInitialized());
    // This read is what logs the message expected next, so the two lines must stay in this order.
    EXPECT_FALSE(kit.developmentPlatformName().has_value());
    EXPECT_TRUE(log.contains(u"[Faultline] developmentPlatformName is write-only"_s));
}
