// The saved settings document: what reads as nothing, what is deleted, and the URL.

#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELSettings.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each call overwrites the same path. The file is closed when `file` goes out of scope, so the
// contents are on disk before the caller opens the returned path.
QString settingsFile(const QByteArray& contents) {
    const QString path = qvtest::testRoot() + u"/settings-test.json"_s;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
    return path;
}

} // namespace

TEST(KELSettings, ReadsTheApplicationsStatusAndToleratesWrongTypes) {
    // `status` is empty when the document holds no usable string. `deleted` stands for two effects
    // that go together: the file is removed and the load error is logged.
    struct Case {
        QByteArray document;
        std::optional<QString> status;
        bool needsOnboarding;
        bool updateRequired;
        bool deleted;
    };
    // The first seven documents are well-formed JSON: a value of the wrong type reads as missing,
    // the string "yes" does not count as true, and the file stays. Only the last, cut off before
    // its closing braces, fails to parse and is deleted.
    const Case cases[] = {
        {R"({"app":{"status":"new"}})", u"new"_s, true, false, false},
        {R"({"app":{"status":"activated","update_required":true}})", u"activated"_s, false, true, false},
        {R"({"app":{"status":null}})", std::nullopt, false, false, false},
        {R"({"app":{"status":7,"update_required":"yes"}})", std::nullopt, false, false, false},
        {R"({"app":null})", std::nullopt, false, false, false},
        {R"({"app":["new"]})", std::nullopt, false, false, false},
        {R"(["app"])", std::nullopt, false, false, false},
        {R"({"app":{"status":"new")", std::nullopt, false, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.document.toStdString());
        // One catcher for each document, so that an error logged for one case is not looked for in
        // another's messages.
        crashtest::LogCatcher log;
        const QString path = settingsFile(test.document);
        KELSettings settings(path, std::make_shared<KELFileManager>());
        EXPECT_EQ(settings.appStatus(), test.status);
        EXPECT_EQ(settings.appNeedsOnboarding(), test.needsOnboarding);
        EXPECT_EQ(settings.appUpdateRequired(), test.updateRequired);
        // Checked after the getters, so the test holds whether the document is loaded on
        // construction or on the first read.
        EXPECT_EQ(!QFile::exists(path), test.deleted);
        EXPECT_EQ(log.contains(u"[Keel] Could not load settings with error"_s), test.deleted);
    }
    // A file that does not exist gives no dictionary at all, not an empty one.
    KELSettings none(qvtest::testRoot() + u"/absent.json"_s, std::make_shared<KELFileManager>());
    EXPECT_FALSE(none.settingsDictionary());
}

TEST(KELSettings, KeepsTheParsedDocumentUntilCleared) {
    const QString path = settingsFile(R"({"app":{"status":"new"}})");
    KELSettings settings(path, std::make_shared<KELFileManager>());
    EXPECT_TRUE(settings.appNeedsOnboarding());
    // Replaces the file under the living `settings`; the returned path is the one it already has.
    // The next read must still answer from the old "new" document, and only clearing makes it let
    // go of that.
    settingsFile(R"({"app":{"status":"activated"}})");
    EXPECT_TRUE(settings.appNeedsOnboarding());
    settings.clearSettingsDictionary();
    EXPECT_FALSE(settings.appNeedsOnboarding());
}

TEST(KELSettings, URLKeepsItsParameterOrderAndLeavesOutWhatIsMissing) {
    // The slash in the identifier would add a segment to the URL's path, so it is expected back as
    // an underscore. The space in the version must come out as %20.
    crashtest::InfoOverride info{{u"CFBundleIdentifier"_s, u"com.quenvo/Quenvo"_s},
                                 {u"CFBundleVersion"_s, u"7"_s},
                                 {u"CFBundleShortVersionString"_s, u"1.2 beta"_s}};
    EXPECT_EQ(KELSettings::settingsURLForEndpoint(u"https://s.example"_s, u"abc"_s, u"ffee"_s).toEncoded(),
              "https://s.example/spi/v2/platforms/mac/apps/com.quenvo_Quenvo/settings"
              "?build_version=7&display_version=1.2%20beta&instance=abc&icon_hash=ffee&source=1");
    // With a null icon hash the whole parameter goes, name included, and `source` follows
    // `instance` directly.
    EXPECT_EQ(KELSettings::settingsURLForEndpoint(u"https://s.example"_s, u"abc"_s, QString()).toEncoded(),
              "https://s.example/spi/v2/platforms/mac/apps/com.quenvo_Quenvo/settings"
              "?build_version=7&display_version=1.2%20beta&instance=abc&source=1");
}

TEST(KELApplication, FactsOfTheApplicationAndHost) {
    {
        // The null name stands for a missing one, and the display name falls back to the version,
        // "42". Every slash of the identifier is replaced, not just the first.
        crashtest::InfoOverride info{{u"CFBundleIdentifier"_s, u"a/b/c"_s}, {u"CFBundleName"_s, QVariant()},
                                     {u"CFBundleVersion"_s, u"42"_s}};
        EXPECT_EQ(KELApplicationGetEscapedBundleIdentifier(), u"a_b_c"_s);
        EXPECT_EQ(KELApplicationGetDisplayName(), u"42"_s);
        EXPECT_EQ(KELApplicationGetInstallationSource(), 1);
    }
    {
        // The two settings disagree on purpose: false inside the "Keel" dictionary wins over true
        // at the top level.
        crashtest::InfoOverride info{{u"FaultlineSignedForDistribution"_s, true},
                                     {u"Keel"_s, QVariantMap{{u"ReportIdentifiers"_s, false}}},
                                     {u"FaultlineCollectDeviceIdentifiers"_s, true}};
        EXPECT_EQ(KELApplicationGetInstallationSource(), 3);
        EXPECT_FALSE(KELApplicationAllowsDeviceIdentifierReporting());
    }
    // Asked outside the blocks, where neither override is alive any more.
    EXPECT_TRUE(KELApplicationAllowsDeviceIdentifierReporting());
    // Quotes around the version are optional and parts not given count as 0, so "12" reads as 12,
    // 0, 0. Without a VERSION_ID line all three are 0.
    EXPECT_EQ(KELHostOSVersionFromOSRelease("NAME=x\nVERSION_ID=\"12\"\n"), (std::array<qint64, 3>{12, 0, 0}));
    EXPECT_EQ(KELHostOSVersionFromOSRelease("VERSION_ID=22.04.3\n"), (std::array<qint64, 3>{22, 4, 3}));
    EXPECT_EQ(KELHostOSVersionFromOSRelease("ID=sid\n"), (std::array<qint64, 3>{0, 0, 0}));
    // The model loses its surrounding white space and line end; an empty one is replaced by the
    // architecture.
    EXPECT_EQ(KELHostModelFrom(" Standard PC (Q35)\n", u"x86_64"_s), u"Standard PC (Q35)"_s);
    EXPECT_EQ(KELHostModelFrom("", u"x86_64"_s), u"x86_64"_s);
    const QString uuid = KELCreateUUIDString();
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
    // Qt's own formatting is the reference. The null and all-ones values are the two ends of the
    // range, where a lost leading zero or a wrong digit width would show.
    for (const QUuid& given : {QUuid(u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"_s), QUuid(), QUuid::createUuid(),
                               QUuid(u"{ffffffff-ffff-ffff-ffff-ffffffffffff}"_s)})
        EXPECT_EQ(KELUUIDString(given), given.toString(QUuid::WithoutBraces).toUpper());
}
