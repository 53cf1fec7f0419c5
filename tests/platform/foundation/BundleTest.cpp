/*
 * Checks how a Bundle layers its info values: compiled defaults at the bottom, the keys of a JSON
 * file over them, and overrides set at run time on top. A typical case writes JSON into a
 * temporary folder, builds a Bundle from the returned path and reads it back through the
 * single-key lookup, the whole dictionary and the typed accessors, which have to agree. Two cases
 * work without such a file: one steers the default path through an environment variable, the other
 * loads the application's own info file.
 */
#include "platform/foundation/Bundle.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::Bundle;

namespace {

// GoogleTest builds a new fixture for each test, so a file written by one test is never seen by
// another.
class BundleTest : public ::testing::Test {
protected:
    // Truncation lets a loop call this repeatedly with only the latest contents left. The QFile is
    // destroyed on return, which flushes and closes it before the caller can open the path.
    QString writeInfo(const QByteArray& contents) {
        const QString path = m_dir.filePath(QStringLiteral("Info.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(BundleTest, FileKeysAreLaidOverTheCompiledDefaults) {
    const Bundle bundle(writeInfo(R"({
        "CFBundleVersion": "42",
        "NKMessageCheckInterval": 21600,
        "CFBundleDocumentTypes": [
            {"CFBundleTypeName": "Video", "CFBundleTypeExtensions": ["MKV", "mp4", 3, ""]},
            {"CFBundleTypeName": "Torrent"}
        ]})"));
    EXPECT_EQ(bundle.version(), QStringLiteral("42"));
    // The file above does not set these three keys, so their values have to come from the
    // defaults.
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.quenvo.Quenvo"));
    EXPECT_EQ(bundle.shortVersion(), QStringLiteral("0.1.0"));
    EXPECT_EQ(bundle.name(), QStringLiteral("Quenvo"));
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("NKMessageCheckInterval")),
              QVariant(qint64(21600)));
    EXPECT_EQ(bundle.infoDictionary().value(QStringLiteral("CFBundleVersion")), QStringLiteral("42"));
    EXPECT_TRUE(bundle.infoDictionary().contains(QStringLiteral("CFBundleName")));

    const auto types = bundle.documentTypes();
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types[0].name, QStringLiteral("Video"));
    // Extensions are normalised: "MKV" is lowered, while the number 3 and the empty string are
    // dropped, so four entries become two.
    EXPECT_EQ(types[0].extensions, (QStringList{QStringLiteral("mkv"), QStringLiteral("mp4")}));
    EXPECT_TRUE(types[1].extensions.isEmpty());
}

TEST_F(BundleTest, MissingOrMalformedFilesLeaveTheDefaults) {
    // The third case is valid JSON with an array on top, and the fourth lacks its closing brace.
    // Its readable version pair must not leak through: a file counts whole or not at all.
    const QByteArray cases[] = {"", "not json", R"(["CFBundleVersion", "9"])", R"({"CFBundleVersion": "9")"};
    for (const QByteArray& contents : cases) {
        const Bundle bundle(writeInfo(contents));
        EXPECT_EQ(bundle.infoDictionary(), Bundle::compiledDefaults()) << contents.constData();
    }
    EXPECT_EQ(Bundle(m_dir.filePath(QStringLiteral("missing.json"))).infoDictionary(),
              Bundle::compiledDefaults());
}

TEST_F(BundleTest, OverridesHideAndReplaceKeysUntilReset) {
    Bundle bundle(writeInfo(R"({"NKMessageURL": "https://messages.example/feed"})"));
    bundle.setInfoValue(QStringLiteral("NKMessageURL"), QStringLiteral("http://127.0.0.1:8080/"));
    // An invalid QVariant hides the key. It does not uncover the default beneath.
    bundle.setInfoValue(QStringLiteral("CFBundleName"), QVariant());
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("NKMessageURL")),
              QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_EQ(bundle.infoDictionary().value(QStringLiteral("NKMessageURL")),
              QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_FALSE(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).isValid());
    EXPECT_FALSE(bundle.infoDictionary().contains(QStringLiteral("CFBundleName")));

    // Only the overrides go: the URL falls back to the file's value, and the name, which the file
    // does not set, to its default.
    bundle.resetInfoOverrides();
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("NKMessageURL")),
              QStringLiteral("https://messages.example/feed"));
    EXPECT_EQ(bundle.name(), QStringLiteral("Quenvo"));
}

TEST_F(BundleTest, LocalizedStringIsTheEnglishKeyOrTheValueForAnEmptyKey) {
    const Bundle bundle(m_dir.filePath(QStringLiteral("missing.json")));
    const struct {
        QString key, value, expected;
    } cases[] = {
        {QStringLiteral("Volume: %d%%"), QString(), QStringLiteral("Volume: %d%%")},
        {QStringLiteral("Sign In Required"), QStringLiteral("Other"), QStringLiteral("Sign In Required")},
        {QString(), QStringLiteral("Fallback"), QStringLiteral("Fallback")},
        {QString(), QString(), QString()},
    };
    // A key that is not empty wins over the value and comes back with its format specifiers
    // untouched.
    for (const auto& c : cases)
        EXPECT_EQ(bundle.localizedString(c.key, c.value), c.expected) << qPrintable(c.key);
}

TEST_F(BundleTest, MainReadsTheFileNamedByTheEnvironmentOrBesideTheExecutable) {
    // A null result means the variable was unset. The end of the test uses that to restore the
    // environment, which later tests in the process share.
    const QByteArray saved = qgetenv("QV_BUNDLE_INFO");
    qunsetenv("QV_BUNDLE_INFO");
    EXPECT_EQ(Bundle::defaultInfoFilePath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/Info.json"));
    qputenv("QV_BUNDLE_INFO", "/elsewhere/Info.json");
    EXPECT_EQ(Bundle::defaultInfoFilePath(), QStringLiteral("/elsewhere/Info.json"));
    if (saved.isNull())
        qunsetenv("QV_BUNDLE_INFO");
    else
        qputenv("QV_BUNDLE_INFO", saved);
}

TEST_F(BundleTest, ApplicationInfoFileCarriesTheDocumentTypesAndMessageKeys) {
    const Bundle bundle(qvtest::path(QV_APP_INFO_FILE));
    const QVariantMap info = bundle.infoDictionary();
    const QVariantMap defaults = Bundle::compiledDefaults();
    // The defaults are merged into info, so a key the file omits still passes. This fails when the
    // file gives a default key a different value.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        EXPECT_EQ(info.value(it.key()), it.value()) << qPrintable(it.key());
    // No message feed is configured yet: an absent key means no checks are fetched.
    EXPECT_FALSE(info.contains(QStringLiteral("NKMessageURL")));
    EXPECT_EQ(info.value(QStringLiteral("NKMessageCheckInterval")), QVariant(qint64(21600)));

    const auto types = bundle.documentTypes();
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types[0].name, QStringLiteral("Video"));
    // The count is exact while the loop below only samples, so adding or removing an extension in
    // the info file means changing this number.
    EXPECT_EQ(types[0].extensions.size(), 18);
    for (const char* extension : {"avi", "mkv", "mp4", "m2ts", "3gp", "vob"})
        EXPECT_TRUE(types[0].extensions.contains(QLatin1StringView(extension))) << extension;
    EXPECT_EQ(types[1].name, QStringLiteral("Torrent"));
    EXPECT_EQ(types[1].extensions, QStringList{QStringLiteral("torrent")});
}
