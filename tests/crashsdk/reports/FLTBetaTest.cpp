/*
 * Drives the beta update check from a settings notification to the request that reaches a fake
 * service, and then parses update answers on their own. BetaHarness surrounds a controller with
 * overridden bundle information, an endpoint pointing at the fake, and a delegate supplying the
 * key and settings. The tests start the controller, post the notification that settings have
 * arrived, and then look at the requests received and at the controller's state. Where nothing
 * should be sent, they let the event loop run for a while before counting.
 */
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/reports/FLTBetaController.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;

namespace {

class BetaDelegate final : public FLTBetaControllerDelegate {
public:
    explicit BetaDelegate(QVariantMap settings)
        : settings_(std::move(settings)) {}
    QString APIKeyForBetaController(FLTBetaController&) override { return u"beta-key"_s; }
    FLTSettings settingsForBetaController(FLTBetaController&) override { return FLTSettings(settings_); }

private:
    QVariantMap settings_;
};

struct BetaHarness {
    // The default token lets the controller start, and the default suspension outlasts a test, so
    // a second check within it has to be held back. Tests pass their own values to change either.
    explicit BetaHarness(FLTBetaController::TokenSource token = [] { return std::optional(u"the-token"_s); },
                         double suspension = 3600)
        : info({{u"FaultlineSignedForDistribution"_s, true},
                {u"CFBundleIdentifier"_s, u"com.example.beta"_s},
                {u"CFBundleVersion"_s, u"7"_s},
                {u"CFBundleShortVersionString"_s, u"1.2"_s}}),
          endpoint("FaultlineBetaEndpoint", service.baseUrl().toString().toUtf8()),
          delegate(std::make_shared<BetaDelegate>(
              QVariantMap{{u"beta"_s, QVariantMap{{u"update_suspend_duration"_s, suspension}}}})),
          controller(FLTBetaController::create(delegate, std::move(token))) {}

    // Only posts the notification; no settings are downloaded. The controller reads its settings
    // from the delegate.
    void settingsDownloaded() { KELNotificationCenter::defaultCenter().post(KELSettingsAvailableNotification); }
    // Counts beta requests alone, each comparison adding 0 or 1, so other traffic to the fake does
    // not disturb the numbers.
    [[nodiscard]] int checks() const {
        int count = 0;
        for (const auto& request : service.requests())
            count += FakeCrashService::kindOf(request) == FakeCrashService::Kind::Beta;
        return count;
    }

    // Members are initialised in this order: endpoint needs the service's address, and controller
    // needs the delegate. Moving a declaration could make the constructor use a member that does
    // not exist yet.
    FakeCrashService service;
    crashtest::InfoOverride info;
    crashtest::EnvironmentOverride endpoint;
    std::shared_ptr<BetaDelegate> delegate;
    std::shared_ptr<FLTBetaController> controller;
};

} // namespace

TEST(FLTBetaController, WithoutATokenItNeverStartsOrSends) {
    BetaHarness h(FLTBetaController::noBetaToken);
    // Shows that the bundle information would allow beta checks, so the refusal on the next line
    // comes from the missing token.
    EXPECT_TRUE(FLTBetaController::isBetaSupported());
    EXPECT_FALSE(h.controller->start());
    h.settingsDownloaded();
    qvtest::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(h.checks(), 0);
}

TEST(FLTBetaController, ChecksOnceWithElevenHeadersThenSuspendsChecks) {
    BetaHarness h;
    ASSERT_TRUE(h.controller->start());
    h.settingsDownloaded();
    // Waits for the parsed answer and not just for the request, which makes the dereferences below
    // valid.
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.controller->activeUpdate().has_value(); }));
    EXPECT_EQ(h.controller->activeUpdate()->url, QUrl(u"https://127.0.0.1:9/build.zip"_s));
    EXPECT_EQ(h.controller->activeUpdate()->version, u"0.2.0"_s);
    ASSERT_EQ(h.checks(), 1);
    const auto request = h.service.requests().front();
    EXPECT_TRUE(request.target.startsWith(
        "/spi/v2/platforms/mac/apps/com.example.beta/beta_update_check?build_version=7&display_version=1.2&instance="));
    EXPECT_TRUE(request.target.endsWith("&source=3"));
    const QByteArrayList expected = {"User-Agent", "Accept", "Accept-Charset", "Accept-Language", "Content-Language",
                                     "X-Faultline-Developer-Token", "X-Faultline-API-Client-Id",
                                     "X-Faultline-API-Client-Display-Version", "X-Faultline-API-Client-Build-Version",
                                     "X-Faultline-API-Key", "X-Faultline-Beta-Token"};
    // Keeps just the listed names in the order sent, so a missing, repeated or reordered header
    // fails while additional ones are ignored.
    QByteArrayList sent;
    for (const auto& [name, value] : request.headers) {
        if (expected.contains(name))
            sent.append(name);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(request.header("X-Faultline-Beta-Token"), "the-token");
    EXPECT_EQ(request.header("X-Faultline-API-Key"), "beta-key");

    // Within the suspension a second settings download sends nothing.
    EXPECT_TRUE(h.controller->checksSuspended());
    h.settingsDownloaded();
    qvtest::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(h.checks(), 1);
}

TEST(FLTBetaController, ChecksAgainOnceTheSuspensionEndsOrAfterAFailure) {
    BetaHarness h([] { return std::optional(u"t"_s); }, 0.2);
    ASSERT_TRUE(h.controller->start());
    h.service.script(FakeCrashService::Kind::Beta, {400, {}, {}});
    h.settingsDownloaded();
    // The request arrives before its failure has been handled, so the count alone is not enough.
    // The controller must also have stopped retrying before the next notification is posted.
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.checks() == 1 && !h.controller->retrying(); }));
    h.settingsDownloaded(); // a failed check does not block the next one
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.controller->activeUpdate().has_value(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h.controller->checksSuspended(); }));
    h.settingsDownloaded();
    // The three checks are the failed one, the one that brought the update, and this one after the
    // suspension ran out.
    EXPECT_TRUE(qvtest::waitUntil([&] { return h.checks() == 3; }));
}

TEST(FLTBetaUpdate, AnswersWithoutAValidURLAreRefusedWith1017) {
    struct Case {
        QByteArray answer;
        std::optional<qint64> error;
    };
    // Valid JSON without a usable URL gives -1017, whether the URL is missing, malformed, a number
    // or not in an object, while text that is not JSON gives 3840. The last answer is one byte
    // over the limit and not JSON either, yet it expects the length error, so the size has to be
    // checked before parsing.
    const Case cases[] = {
        {R"({"url":"https://example.com/b.zip","version_string":"2"})", std::nullopt},
        {R"({"version_string":"2"})", -1017},
        {R"({"url":"http://exa mple.com/%zz"})", -1017},
        {R"({"url":12})", -1017},
        {R"(["url"])", -1017},
        {"not json", 3840},
        {QByteArray(FLTBetaUpdate::maximumAnswerSize + 1, ' '), KELURLError::dataLengthExceedsMaximum},
    };
    for (const Case& test : cases) {
        KELOptionalError error;
        const auto update = FLTBetaUpdate::updateWithData(test.answer, &error);
        EXPECT_EQ(update.has_value(), !test.error) << test.answer.left(40).constData();
        EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, test.error) << test.answer.left(40).constData();
    }
}
