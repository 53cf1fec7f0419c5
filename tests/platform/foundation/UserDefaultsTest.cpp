/*
 * Tests a preferences store kept as one CBOR map in a file, with registered defaults behind the
 * stored values. Each fixture test works in its own temporary folder, and checks go three ways:
 * through a UserDefaults object, through the raw file, and through a separately written QSettings
 * format. QSettings keeps a file's parsed contents in memory for the process and reads it again
 * when its size or modification time changes, so a test that means to read the file back changes
 * its time first. The last test shows the limit of that.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "tests/support/StoredDefaults.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using platform::UserDefaults;

namespace {

// The file format written the way another library would, without our code:
// one CBOR map from each key to its value.
bool independentRead(QIODevice& device, QSettings::SettingsMap& map) {
    // Input whose top value is not a map yields an empty one and still reports success, so a
    // broken file shows up as missing values. toVariant() gives integers as qint64, whatever width
    // the writer passed in.
    const QCborMap entries = QCborValue::fromCbor(device.readAll()).toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        map.insert(it.key().toString(), it.value().toVariant());
    return true;
}

bool independentWrite(QIODevice& device, const QSettings::SettingsMap& map) {
    QCborMap entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.insert(it.key(), QCborValue::fromVariant(it.value()));
    return device.write(QCborValue(entries).toCbor()) >= 0;
}

class UserDefaultsTest : public ::testing::Test {
protected:
    // The prefs folder does not exist at first; tests that store without calling writeFile() rely
    // on UserDefaults to make it.
    QString path() const { return m_dir.filePath(QStringLiteral("prefs/com.quenvo.Test.defaults")); }

    // Bypasses UserDefaults, so it shows what is on disk and not what is held in memory.
    QCborMap fileContents() const {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCborValue::fromCbor(file.readAll()).toMap();
    }

    // Replaces the whole file, making its folder when needed. A failed assertion ends just this
    // helper, not the test that calls it.
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Makes the file look changed on disk, so that the next reader parses it again.
    void ageFile() const {
        // Setting a file's time needs an open file. An hour back is far enough to differ from the
        // time of a write made just now.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QTemporaryDir m_dir;
};

} // namespace

// Each key passes through its whole life: registered value, stored value, registered value again
// after removeObject(), and once more after storing a null. The false stored over a registered
// true shows that a stored value counts even when it is false.
TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStoredAndAgainAfterRemoval) {
    const struct {
        const char* key;
        QVariant registered;
        QVariant stored;
    } cases[] = {
        {"subtitles-size", qint64(24), qint64(30)},
        {"hardware-decoding", true, false},
        {"subtitles-font", QStringLiteral("Helvetica"), QStringLiteral("Arial")},
        {"preferred-languages", QVariantList{QStringLiteral("en")}, QVariantList{QStringLiteral("fr")}},
    };
    UserDefaults defaults(path());
    // One call per key: a later registration has to add to the earlier ones, since the checks run
    // after all of them.
    for (const auto& c : cases)
        defaults.registerDefaults({{QLatin1StringView(c.key), c.registered}});

    for (const auto& c : cases) {
        const QString key = QLatin1StringView(c.key);
        EXPECT_EQ(defaults.objectForKey(key), c.registered) << c.key;
        defaults.setObject(key, c.stored);
        EXPECT_EQ(defaults.objectForKey(key), c.stored) << c.key;
        defaults.removeObject(key);
        EXPECT_EQ(defaults.objectForKey(key), c.registered) << c.key;
        defaults.setObject(key, c.stored);
        defaults.setObject(key, QVariant()); // a null value removes too
        EXPECT_EQ(defaults.objectForKey(key), c.registered) << c.key;
    }
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("never-registered")).isValid());
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesInTheFile) {
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC);
    const struct {
        const char* key;
        QVariant value;
        QCborValue inFile;
    } cases[] = {
        {"flag", true, QCborValue(true)},
        {"count", 7, QCborValue(7)},
        {"big", std::numeric_limits<qint64>::max(), QCborValue(std::numeric_limits<qint64>::max())},
        {"ratio", 0.5, QCborValue(0.5)},
        {"name", QStringLiteral("caf\u00e9"), QCborValue(QStringLiteral("caf\u00e9"))},
        {"api-user", QByteArray("\x00\x01", 2), QCborValue(QByteArray("\x00\x01", 2))},
        {"url-history", QStringList{QStringLiteral("a")}, QCborArray{QStringLiteral("a")}},
        {"map", QVariantMap{{QStringLiteral("k"), false}}, QCborMap{{QStringLiteral("k"), false}}},
        {"date", date, QCborValue(date)},
    };
    UserDefaults writer(path());
    for (const auto& c : cases)
        writer.setObject(QLatin1StringView(c.key), c.value);

    // Read without a synchronize() call, so each setObject() must have reached the file by the
    // time it returned.
    const QCborMap file = fileContents();
    for (const auto& c : cases)
        EXPECT_EQ(file.value(QLatin1StringView(c.key)), c.inFile) << c.key;

    // Makes the reader parse the file; otherwise it could answer from the writer's values in
    // memory, and a type lost in the file would go unnoticed.
    ageFile();
    UserDefaults reader(path());
    EXPECT_TRUE(reader.synchronize());
    EXPECT_EQ(reader.objectForKey(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    // Stored from an int, but CBOR does not keep the C++ width, so it returns as a 64-bit integer.
    EXPECT_EQ(reader.objectForKey(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reader.integerForKey(QStringLiteral("big")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reader.doubleForKey(QStringLiteral("ratio")), 0.5);
    EXPECT_EQ(reader.stringForKey(QStringLiteral("name")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(reader.dataForKey(QStringLiteral("api-user")), QByteArray("\x00\x01", 2));
    EXPECT_EQ(reader.stringArrayForKey(QStringLiteral("url-history")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(reader.dictionaryForKey(QStringLiteral("map")), (QVariantMap{{QStringLiteral("k"), false}}));
    EXPECT_EQ(reader.objectForKey(QStringLiteral("date")).toDateTime(), date);
}

// Numbers and booleans convert between each other, but text is not parsed: "12" gives 0 and "true"
// gives false. 3.9 is cut to 3, 1e300 is held at the largest qint64, and NaN counts as false and
// 0. The optional getters answer only when the whole value fits, so a list of "a" and 1 is an
// array but no string array, while an empty list is both.
TEST_F(UserDefaultsTest, TypedReadsAnswerOnlyForFittingValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        QVariant value;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        bool isString, isStringArray, isArray, isData, isDictionary;
    } cases[] = {
        {true, true, 1, 1.0, false, false, false, false, false},
        {qint64(-3), true, -3, -3.0, false, false, false, false, false},
        {3.9, true, 3, 3.9, false, false, false, false, false},
        {0.0, false, 0, 0.0, false, false, false, false, false},
        {nan, false, 0, std::nan(""), false, false, false, false, false},
        {1e300, true, std::numeric_limits<qint64>::max(), 1e300, false, false, false, false, false},
        {QStringLiteral("12"), false, 0, 0.0, true, false, false, false, false},
        {QStringLiteral("true"), false, 0, 0.0, true, false, false, false, false},
        {QVariantList{QStringLiteral("a"), 1}, false, 0, 0.0, false, false, true, false, false},
        {QVariantList{}, false, 0, 0.0, false, true, true, false, false},
        {QByteArray("x"), false, 0, 0.0, false, false, false, true, false},
        {QVariantMap{}, false, 0, 0.0, false, false, false, false, true},
    };
    UserDefaults defaults(path());
    const QString key = QStringLiteral("value");
    for (const auto& c : cases) {
        defaults.setObject(key, c.value);
        const QByteArray what = c.value.toString().toUtf8() + ' ' + c.value.typeName();
        EXPECT_EQ(defaults.boolForKey(key), c.asBool) << what.constData();
        EXPECT_EQ(defaults.integerForKey(key), c.asInteger) << what.constData();
        if (std::isnan(c.asDouble))
            EXPECT_TRUE(std::isnan(defaults.doubleForKey(key)));
        else
            EXPECT_EQ(defaults.doubleForKey(key), c.asDouble) << what.constData();
        EXPECT_EQ(defaults.stringForKey(key).has_value(), c.isString) << what.constData();
        EXPECT_EQ(defaults.stringArrayForKey(key).has_value(), c.isStringArray) << what.constData();
        EXPECT_EQ(defaults.arrayForKey(key).has_value(), c.isArray) << what.constData();
        EXPECT_EQ(defaults.dataForKey(key).has_value(), c.isData) << what.constData();
        EXPECT_EQ(defaults.dictionaryForKey(key).has_value(), c.isDictionary) << what.constData();
    }
    // A missing key reads as false, 0 and no value, just as an unfitting one does.
    defaults.removeObject(key);
    EXPECT_FALSE(defaults.boolForKey(key));
    EXPECT_EQ(defaults.integerForKey(key), 0);
    EXPECT_FALSE(defaults.stringForKey(key).has_value());
}

// The two objects write different keys to the same file, so each write must keep the other's
// entry. The removal at the end has to be seen by first without a synchronize() in between.
TEST_F(UserDefaultsTest, TwoObjectsOnOneFileSeeEachOthersWrites) {
    UserDefaults first(path()), second(path());
    first.setObject(QStringLiteral("qv-pasteboard-url"), QStringLiteral("magnet:?xt=1"));
    second.setObject(QStringLiteral("number-of-message-checks"), 3);
    EXPECT_TRUE(first.synchronize());
    EXPECT_TRUE(second.synchronize());
    EXPECT_EQ(second.stringForKey(QStringLiteral("qv-pasteboard-url")), QStringLiteral("magnet:?xt=1"));
    EXPECT_EQ(first.integerForKey(QStringLiteral("number-of-message-checks")), 3);
    second.removeObject(QStringLiteral("qv-pasteboard-url"));
    EXPECT_FALSE(first.objectForKey(QStringLiteral("qv-pasteboard-url")).isValid());
}

// Checks the format against an independent implementation in both directions, so that a mistake
// made alike in our reader and writer cannot hide.
TEST_F(UserDefaultsTest, FileWrittenByAnotherQSettingsReadsBackTyped) {
    const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("defaults"), independentRead, independentWrite);
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QSettings other(path(), format);
        other.setValue(QStringLiteral("presented-messages"),
                       QStringList{QStringLiteral("m1"), QStringLiteral("m2")});
        other.setValue(QStringLiteral("number-of-message-checks"), 5);
        other.setValue(QStringLiteral("enabled"), true);
        // Writes now and settles the status, so a failed write stops the test here instead of
        // showing up as missing values below.
        other.sync();
        ASSERT_EQ(other.status(), QSettings::NoError);
    }
    ageFile(); // the next open parses the file instead of using what the writer left in memory
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("presented-messages")),
              (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("number-of-message-checks")), 5);
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("enabled")).typeId(), QMetaType::Bool);

    // And what we write, the other side reads typed.
    defaults.setObject(QStringLiteral("number-of-message-checks"), 6);
    ageFile();
    QSettings other(path(), format);
    EXPECT_EQ(other.value(QStringLiteral("number-of-message-checks")), QVariant(qint64(6)));
    // The setObject() above changed another key, so this entry must have been carried over with
    // its type.
    EXPECT_EQ(other.value(QStringLiteral("enabled")).typeId(), QMetaType::Bool);
}

// A file of no bytes counts as a valid empty store, while the others make synchronize() return
// false; either way the registered default answers. The truncated case keeps 6 bytes: 1 for the
// map header, 4 for "key" and 1 announcing a 5-byte string of which nothing follows.
TEST_F(UserDefaultsTest, UnreadableFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
    const struct {
        const char* what;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"empty", QByteArray(), true},
        {"garbage", QByteArray("\xff\x00\x13 not cbor", 12), false},
        {"array instead of map", QCborValue(QCborArray{1, 2}).toCbor(), false},
        {"truncated map",
         QCborValue(QCborMap{{QStringLiteral("key"), QStringLiteral("value")}}).toCbor().left(6), false},
    };
    for (const auto& c : cases) {
        writeFile(c.bytes);
        ageFile();
        UserDefaults defaults(path());
        defaults.registerDefaults({{QStringLiteral("key"), QStringLiteral("default")}});
        EXPECT_EQ(defaults.synchronize(), c.readable) << c.what;
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("key")), QStringLiteral("default")) << c.what;

        defaults.setObject(QStringLiteral("key"), QStringLiteral("stored"));
        EXPECT_EQ(fileContents().value(QStringLiteral("key")), QCborValue(QStringLiteral("stored")))
            << c.what;
    }
}

// Each of the 4 threads stores 20 keys of its own, so 80 entries must remain. A writer that saved
// an outdated copy of the map would drop another thread's keys and leave fewer.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int threads = 4, writesPerThread = 20;
    UserDefaults defaults(path());
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < writesPerThread; ++i)
                defaults.setObject(QStringLiteral("t%1-%2").arg(t).arg(i), i);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const QCborMap file = fileContents();
    EXPECT_EQ(file.size(), threads * writesPerThread);
    EXPECT_EQ(file.value(QStringLiteral("t3-19")), QCborValue(19));
}

TEST(UserDefaultsStandard, LivesInThePreferencesFolderUnderTheBundleIdentifier) {
    EXPECT_EQ(UserDefaults::standard().filePath(), platform::Paths::preferencesDirectory() + u'/' +
                                                       platform::Bundle::main().bundleIdentifier() +
                                                       QStringLiteral(".defaults"));
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

// The file may hold a token: only its owner reads it, also when it existed before.
TEST_F(UserDefaultsTest, TheFileIsReadableByItsOwnerOnly) {
    writeFile(QByteArray());
    // Gives the existing file mode 0644, so the test covers a write that has to narrow the
    // permissions it finds, not just the creation of a new file.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    UserDefaults defaults(path());
    defaults.setObject(QStringLiteral("api-user"), QByteArray("archived user"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Another process's write that leaves the file its size and modification time (two writes in
// one tick of the file system's clock) goes unseen by a reader that read the file before; the
// tests that read what the real program stores go through a fresh copy, and see it.
TEST_F(UserDefaultsTest, AWriteInTheSameTickIsSeenByTheTestsReaderOfTheProgramsFile) {
    UserDefaults(path()).setObject(QStringLiteral("window"), QStringLiteral("left"));
    // This read also leaves the parsed file in memory, which the stale answer further down depends
    // on.
    ASSERT_EQ(UserDefaults(path()).objectForKey(QStringLiteral("window")).toString(), QStringLiteral("left"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &before), 0);

    QCborMap rewritten;
    // "ride" has four letters like "left", so the encoded map keeps its length.
    rewritten.insert(QStringLiteral("window"), QStringLiteral("ride"));
    writeFile(QCborValue(rewritten).toCbor());
    // writeFile() moved the modification time on; the saved times are put back in full,
    // nanoseconds included, so neither size nor time gives the change away.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path()).constData(), times, 0), 0);
    ASSERT_EQ(QFileInfo(path()).size(), qint64(before.st_size));

    EXPECT_EQ(UserDefaults(path()).objectForKey(QStringLiteral("window")).toString(), QStringLiteral("left"))
        << "a second read parses the file again: the copy below is no longer needed";
    EXPECT_EQ(qvtest::storedDefault(path(), QStringLiteral("window")).toString(), QStringLiteral("ride"));
}
