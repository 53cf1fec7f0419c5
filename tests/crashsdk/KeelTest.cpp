// The bootstrap: the "Keel" dictionary's checks, kits and their versions, identifiers
// kept across launches, and the application's own bundle information.

#include "crashsdk/Faultline.h"
#include "crashsdk/Keel.h"
#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELKitRegistry.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A kit with fixed answers that counts how often it is initialized. Its class name, "Tally", is
// also the key by which the test takes it out of the registry.
class StandInTally final : public KELKit {
public:
    int starts = 0;
    QString kitClassName() const override { return u"Tally"_s; }
    QString bundleIdentifier() const override { return u"com.faultline.tally.mac"_s; }
    QString kitDisplayVersion() const override { return u"1.2.0"_s; }
    bool initializeIfNeeded() override {
        ++starts;
        return true;
    }
};

// Runs the call and gives back the reason of the KELException it raises. If nothing is raised the
// result is a null string, which fails the comparison with any expected reason; exceptions of
// other types pass through.
QString reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KELException& exception) {
        EXPECT_EQ(exception.name(), u"KELException"_s);
        return exception.reason();
    }
    return {};
}

} // namespace

TEST(Keel, AMalformedKeelDictionaryRaises) {
    struct Case {
        QVariant keel;
        QString reason;
    };
    // An invalid QVariant stands for a missing entry. The number 12 is refused as a key and not
    // turned into text, with the same message as a key that is absent.
    const Case cases[] = {
        {QVariant(), u"[Keel] Value of Info.plist key \"Keel\" must be a NSDictionary."_s},
        {u"key"_s, u"[Keel] Value of Info.plist key \"Keel\" must be a NSDictionary."_s},
        {QVariantMap{{u"Kits"_s, QVariantList()}}, u"[Keel] Value of Info.plist[Keel][APIKey] must contain your Keel API Key."_s},
        {QVariantMap{{u"APIKey"_s, 12}}, u"[Keel] Value of Info.plist[Keel][APIKey] must contain your Keel API Key."_s},
    };
    for (const Case& test : cases) {
        crashtest::InfoOverride info{{u"Keel"_s, test.keel}};
        Keel keel;
        EXPECT_EQ(reasonOf([&] { keel.start({Faultline::sharedInstance()}); }), test.reason);
        // The dictionary is checked before any kit is taken, so a start that raised leaves no kits
        // behind.
        EXPECT_TRUE(keel.kitClasses().isEmpty());
    }
    // This is a missing Info.plist, not one without a "Keel" entry, and it has a message of its
    // own. The switch is static, so it must be reset at the end or later tests would find no
    // bundle information either.
    KELBundle::setInfoDictionaryMissing(true);
    Keel keel;
    EXPECT_EQ(reasonOf([&] { (void)keel.APIKey(); }), u"[Keel] Cannot find Info.plist."_s);
    KELBundle::resetInfoOverrides();
}

TEST(Keel, SetAPIKeySkipsTheBundleAndAnEmptyKeyStartsNothing) {
    // There is no "Keel" dictionary here to take a key from, so the answer can only be the key
    // that was set.
    crashtest::InfoOverride info{{u"Keel"_s, QVariant()}};
    Keel keyed;
    keyed.setAPIKey(u"given"_s);
    EXPECT_EQ(keyed.APIKey(), u"given"_s);

    // Laid over the first override, which is still alive. An empty key is only logged, whereas an
    // absent one raises.
    crashtest::InfoOverride empty{{u"Keel"_s, QVariantMap{{u"APIKey"_s, QString()}}}};
    crashtest::LogCatcher log;
    Keel keel;
    keel.start({Faultline::sharedInstance()});
    EXPECT_TRUE(keel.kitClasses().isEmpty());
    EXPECT_TRUE(log.contains(u"[Keel] Keel API Key is nil!"_s));
}

TEST(Keel, RefusesAnObjectThatIsNotAKitAndAddsTallyAfterFaultline) {
    crashtest::InfoOverride info{{u"Keel"_s, crashtest::validKeelDictionary()}};
    {
        Keel keel;
        // The list mixes a real kit with a string. The message quotes the offending object, not
        // the kit beside it.
        EXPECT_EQ(reasonOf([&] { keel.start({Faultline::sharedInstance(), u"plain string"_s}); }),
                  u"[Keel] It appears that \"plain string\" is not a valid Keel Kit. Please make sure you only pass Keel "
                  u"Kits to [Keel with:]."_s);
    }
    StandInTally tally;
    // The registry keeps hold of this local object, as the address comparison below shows, so it
    // must be unregistered before the test ends.
    KELKitRegistry::registerKit(tally);
    Keel keel;
    keel.start({Faultline::sharedInstance()});
    keel.start({Faultline::sharedInstance()}); // once per instance
    // Tally was never passed to start(): it comes from the registry and stands after the kits that
    // were given. Each appears once in spite of the second start.
    EXPECT_EQ(keel.kitClasses(), (QList<KELKit*>{&Faultline::sharedInstance(), &tally}));
    EXPECT_TRUE(Faultline::sharedInstance().isFaultlineStarted());
    // Tests that it was started at all and leaves open how often, since the call may be repeated.
    EXPECT_GE(tally.starts, 1);
    // The map holds the kit's own entry for Keel beside those of the two kits, each under its
    // bundle identifier.
    const QVariantMap versions = keel.kitVersionsByKitBundleIdentifier();
    EXPECT_EQ(versions.value(u"io.keel.sdk.mac"_s).toString(), u"1.6.6"_s);
    EXPECT_EQ(versions.value(u"com.faultline.mac"_s).toString(), u"3.7.0"_s);
    EXPECT_EQ(versions.value(u"com.faultline.tally.mac"_s).toString(), u"1.2.0"_s);
    // The checks above are EXPECTs, which go on after a failure, so this line is reached. An
    // ASSERT among them could return early and leave the registry pointing at a destroyed kit.
    KELKitRegistry::unregisterKit(u"Tally"_s);
}

TEST(Keel, AKeelDictionaryWithoutKitsStillStarts) {
    crashtest::InfoOverride info{{u"Keel"_s, QVariantMap{{u"APIKey"_s, u"k"_s}}}};
    crashtest::LogCatcher log;
    Keel keel;
    keel.start({Faultline::sharedInstance()});
    EXPECT_EQ(keel.kitClasses().size(), 1);
    // The doubled prefix belongs to the message. A missing list of kits is only logged, while a
    // missing key raises.
    EXPECT_TRUE(log.contains(u"[Keel] [Keel] Value of Info.plist[Keel][Kits] should be a NSArray."_s));
}

TEST(Keel, PerKitConfigurationLaysKitInfoOverTheScrambledPart) {
    // The Base64 text holds a = 1 and b = 2, and the plain KitInfo holds b = 3. Merged, a stays 1
    // and b becomes 3, because the plain part is laid on top.
    const QByteArray scrambled = QJsonDocument(QJsonObject{{u"a"_s, 1}, {u"b"_s, 2}}).toJson().toBase64();
    crashtest::InfoOverride info{
        {u"Keel"_s, QVariantMap{{u"APIKey"_s, u"k"_s},
                                {u"Kits"_s, QVariantList{QVariantMap{{u"KitName"_s, u"Faultline"_s},
                                                                     {u"KitInfo"_s, QVariantMap{{u"b"_s, 3}}},
                                                                     {u"ObfuscatedKitInfo"_s, QString::fromLatin1(scrambled)}}}}}}};
    Keel keel;
    const QVariantMap configuration = keel.configurationDictionaryForKit(Faultline::sharedInstance());
    EXPECT_EQ(configuration.value(u"a"_s).toInt(), 1);
    EXPECT_EQ(configuration.value(u"b"_s).toInt(), 3);
    // A kit the list does not name gets an empty configuration and no error.
    StandInTally other;
    EXPECT_TRUE(keel.configurationDictionaryForKit(other).isEmpty());
}

TEST(Keel, IdentifiersHaveTheirFormsAndTheInstallIDIsKept) {
    // Clears the ID an earlier run or test may have stored; otherwise `first` would not count as a
    // first install.
    FLTUserDefaults::standardUserDefaults().removeObjectForKey(u"com.faultline.iuuid"_s);
    Keel first;
    Keel second;
    // The order matters: `first` is made and asked before `second`, finds nothing stored and
    // creates the ID that `second` then finds.
    EXPECT_TRUE(first.isFirstInstall());
    EXPECT_FALSE(second.isFirstInstall());
    EXPECT_EQ(second.installID(), first.installID());
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(first.installID())
                    .hasMatch());
    // The execution identifier is written without hyphens and in lower case, and it differs
    // between two instances even in one process. The install ID is shared by both.
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(first.executionIdentifier()).hasMatch());
    EXPECT_NE(first.executionIdentifier(), second.executionIdentifier());
    EXPECT_EQ(first.instanceIdentifier().size(), 40);
}

// The application's own bundle information carries a valid "Keel" dictionary and
// endpoints of the product's own domain.
TEST(Keel, TheApplicationsInfoJsonIsValid) {
    QFile file(qvtest::path(QV_APP_INFO));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Malformed JSON gives an empty map here, so a broken file shows up as failed checks below and
    // not as a crash.
    const QVariantMap info = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    const QVariantMap keel = info.value(u"Keel"_s).toMap();
    // The type is checked apart from the length because toString() would also turn a number into
    // text.
    EXPECT_EQ(keel.value(u"APIKey"_s).typeId(), QMetaType::QString);
    EXPECT_EQ(keel.value(u"APIKey"_s).toString().size(), 40);
    const QVariantList kits = keel.value(u"Kits"_s).toList();
    // An ASSERT, because the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(kits.size(), 1);
    EXPECT_EQ(kits[0].toMap().value(u"KitName"_s).toString(), u"Faultline"_s);
    const QVariantMap endpoints = info.value(u"Faultline"_s).toMap();
    for (const QString& key : {u"SettingsEndpoint"_s, u"ConfigureEndpoint"_s, u"ReportsEndpoint"_s, u"BetaEndpoint"_s}) {
        // A missing endpoint becomes an empty URL, which fails the scheme check under its key's
        // name.
        const QUrl url(endpoints.value(key).toString());
        EXPECT_EQ(url.scheme(), u"https"_s) << key.toStdString();
        // The leading dot demands a subdomain, so a host that merely ends in the same letters does
        // not pass.
        EXPECT_TRUE(url.host().endsWith(u".quenvo.com"_s)) << key.toStdString();
        // Service paths such as /spi/v2 are joined directly to the endpoint, so even a trailing
        // slash would appear twice in the URL.
        EXPECT_TRUE(url.path().isEmpty()) << key.toStdString();
    }
}
