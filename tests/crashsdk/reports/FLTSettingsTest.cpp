/*
 * Checks how settings turn a downloaded document and the local configuration into typed values.
 * Document values sit in named sections and fall back one by one to defaults; local ones are
 * looked up in the environment, the bundle information and then the defaults. The override objects
 * last for their scope only, which lets one settings object be asked before and after.
 */
#include "crashsdk/reports/FLTSettings.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QVariantMap section(const QString& name, const QVariantMap& values) {
    return {{name, values}};
}

} // namespace

TEST(FLTSettings, MissingValuesTakeTheirDefaults) {
    // No document, an empty section and a section with only an unknown key must all behave alike.
    for (const QVariantMap& document : {QVariantMap(), section(u"features"_s, {}), section(u"session"_s, {{u"other"_s, 1}})}) {
        const FLTSettings settings(document);
        EXPECT_TRUE(settings.crashReportingEnabled());
        EXPECT_TRUE(settings.errorReportingEnabled());
        EXPECT_FALSE(settings.userPromptEnabled());
        EXPECT_EQ(settings.maxCustomKeys(), 16u);
        EXPECT_EQ(settings.maxCustomExceptions(), 16u);
        EXPECT_EQ(settings.logBufferSize(), 65536u);
        EXPECT_EQ(settings.betaSuspendDuration(), 3600.0);
        EXPECT_EQ(settings.interactivePromptCancelTitle(), u"Don't Send"_s);
        EXPECT_EQ(settings.interactivePromptAlwaysSendTitle(), u"Always Send"_s);
    }
}

TEST(FLTSettings, DocumentValuesAreConvertedAsNumbersBooleansAndStrings) {
    struct Case {
        QVariant value;
        bool expected;
    };
    // Numbers are true unless 0, so 2 is true. Strings go by their text: "NO", "0" and the empty
    // string are false, "YES", "true" and "12" are true.
    const Case cases[] = {{false, false}, {true, true}, {0, false}, {2, true}, {u"NO"_s, false}, {u"YES"_s, true},
                          {u"true"_s, true}, {u"0"_s, false}, {u"12"_s, true}, {u""_s, false}};
    for (const Case& test : cases) {
        const FLTSettings settings(section(u"features"_s, {{u"collect_reports"_s, test.value}}));
        EXPECT_EQ(settings.crashReportingEnabled(), test.expected) << test.value.toString().toStdString();
    }
    // Numbers may come as text or as a double: "4096" gives 4096 and 3.0 gives 3.
    const FLTSettings numbers(section(u"session"_s, {{u"log_buffer_size"_s, u"4096"_s}, {u"max_custom_key_value_pairs"_s, 3.0}}));
    EXPECT_EQ(numbers.logBufferSize(), 4096u);
    EXPECT_EQ(numbers.maxCustomKeys(), 3u);
    // A section that sets only the title keeps the default for the send button.
    const FLTSettings prompt({{u"prompt"_s, QVariantMap{{u"title"_s, u"Oops"_s}}}});
    EXPECT_EQ(prompt.interactivePromptTitle(), u"Oops"_s);
    EXPECT_EQ(prompt.interactivePromptSendTitle(), u"Send"_s);
}

TEST(FLTSettings, LocalConfigurationComesFromEnvironmentThenBundleThenDefaults) {
    crashtest::LogCatcher log;
    // Built before any override exists. The answers below still change, and change back after the
    // block, so these values are looked up at each call and not kept from construction.
    const FLTSettings settings;
    {
        const crashtest::InfoOverride info({{u"Faultline"_s, QVariantMap{{u"PackageReports"_s, false},
                                                                          {u"UrgentReports"_s, u"NO"_s}}}});
        EXPECT_FALSE(settings.shouldPackageReports());
        EXPECT_FALSE(settings.canProcessUrgentReports());
        const crashtest::EnvironmentOverride environment("FaultlineSubmitReports", "NO");
        EXPECT_FALSE(settings.shouldSubmitReports());
        // Only a value taken from the environment is logged as an override; the one from the
        // bundle is not.
        EXPECT_TRUE(log.contains(u"[Faultline:Crash] override: 'SubmitReports' => 'NO'"_s));
        EXPECT_FALSE(log.contains(u"override: 'PackageReports'"_s));
    }
    EXPECT_TRUE(settings.shouldPackageReports());
    EXPECT_TRUE(settings.canProcessUrgentReports());
    const crashtest::EnvironmentOverride endpoint("FaultlineReportsEndpoint", "http://127.0.0.1:7");
    EXPECT_EQ(settings.reportsEndpoint(), u"http://127.0.0.1:7"_s);
}
