// The kit's own defaults store: its file, its types, a folder in the file's place, and
// values taken over from the application's defaults.

#include "crashsdk/base/KELAppDefaults.h"
#include "crashsdk/network/FLTPropertyList.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What an earlier run left is removed, but the folder is not made again: a store has to make it
// when it first writes.
QString freshFolder(const QString& name) {
    const QString folder = qvtest::testRoot() + u"/defaults-"_s + name;
    QDir(folder).removeRecursively();
    return folder;
}

} // namespace

TEST(FLTUserDefaults, LivesInTheDataFolderUnderTheEscapedIdentifier) {
    // A slash in the identifier would split the folder name in two, so it is turned into an
    // underscore. The dot stays.
    crashtest::InfoOverride info{{u"CFBundleIdentifier"_s, u"com.quenvo/odd"_s}};
    EXPECT_EQ(FLTUserDefaults::getEscapedAppBundleIdentifier(), u"com.quenvo_odd"_s);
    EXPECT_EQ(FLTUserDefaults::generateDirectoryURLForBaseURL(u"/d"_s, u"com.quenvo_odd"_s), u"/d/com.quenvo_odd/com.faultline"_s);
    // An empty identifier drops its path component altogether instead of leaving a doubled slash.
    EXPECT_EQ(FLTUserDefaults::generateDirectoryURLForBaseURL(u"/d"_s, QString()), u"/d/com.faultline"_s);
    EXPECT_TRUE(FLTUserDefaults::standardUserDefaults().fileURL().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    EXPECT_TRUE(FLTUserDefaults::standardUserDefaults().fileURL().endsWith(u"/com.faultline/FLTUserDefaults.plist"_s));
}

TEST(FLTUserDefaults, SynchronizedValuesComeBackWithTheirTypesInAValidPlist) {
    const QString folder = freshFolder(u"types"_s);
    // The time is a whole second in UTC, because a property list date holds no fractions;
    // milliseconds would not come back equal.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        FLTUserDefaults store(folder);
        // These characters have a meaning in XML and must be escaped on writing and restored on
        // reading.
        store.setString(u"A<&>\"b"_s, u"text"_s);
        store.setBool(true, u"flag"_s);
        store.setObject(qlonglong(42), u"number"_s);
        store.setObject(2.5, u"real"_s);
        store.setObject(when, u"date"_s);
        store.setObject(QVariantMap{{u"nested"_s, QVariantList{1, u"two"_s}}}, u"map"_s);
        store.synchronize();
        // A value set after synchronize() stays in memory. Destroying the store at the end of this
        // block does not write it, which the reread below relies on.
        store.setString(u"never written"_s, u"unsynchronized"_s);
    }
    // A second store on the same folder has only the file to read from, so what it returns has
    // been through the plist.
    FLTUserDefaults reread(folder);
    EXPECT_EQ(reread.stringForKey(u"text"_s), u"A<&>\"b"_s);
    EXPECT_TRUE(reread.boolForKey(u"flag"_s));
    EXPECT_EQ(reread.objectForKey(u"number"_s).toLongLong(), 42);
    EXPECT_DOUBLE_EQ(reread.objectForKey(u"real"_s).toDouble(), 2.5);
    EXPECT_EQ(reread.objectForKey(u"date"_s).toDateTime(), when);
    EXPECT_EQ(reread.objectForKey(u"map"_s).toMap().value(u"nested"_s).toList().value(1).toString(), u"two"_s);
    EXPECT_FALSE(reread.objectForKey(u"unsynchronized"_s).isValid());
    // Typed reads of another type give nothing.
    EXPECT_TRUE(reread.stringForKey(u"number"_s).isEmpty());
    // A plain QVariant conversion would turn this text into true and the number 42 into "42". The
    // typed reads look at the stored type first.
    EXPECT_FALSE(reread.boolForKey(u"text"_s));

    QProcess xmllint;
    // An outside parser judges the file, so a mistake that the kit's own writer and reader share
    // would still show. The tool must be installed, or the wait fails.
    xmllint.start(u"xmllint"_s, {u"--noout"_s, reread.fileURL()});
    ASSERT_TRUE(xmllint.waitForFinished(10000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
}

TEST(FLTUserDefaults, AFolderInTheFilesPlaceIsRemovedAndTheStoreStartsEmpty) {
    const QString folder = freshFolder(u"folder"_s);
    // The folder has contents, so removing it takes a recursive delete.
    QDir().mkpath(folder + u"/FLTUserDefaults.plist/inside"_s);
    // The catcher comes before the store because the message is logged while the store is being
    // constructed.
    crashtest::LogCatcher log;
    FLTUserDefaults store(folder);
    EXPECT_FALSE(QFileInfo(store.fileURL()).isDir());
    EXPECT_TRUE(store.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(log.contains(u"found directory where file expected"_s));
    store.setString(u"v"_s, u"k"_s);
    store.synchronize();
    EXPECT_TRUE(QFileInfo(store.fileURL()).isFile());
}

TEST(FLTUserDefaults, AnUnreadableFileIsAnEmptyStore) {
    const QString folder = freshFolder(u"corrupt"_s);
    QDir().mkpath(folder);
    QFile file(folder + u"/FLTUserDefaults.plist"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The value and the closing tags are missing, so the parse fails as a whole and not even the
    // key is taken.
    file.write("<plist><dict><key>k</key>");
    // Closing flushes the bytes, so the store meets the broken text and not an empty file.
    file.close();
    crashtest::LogCatcher log;
    FLTUserDefaults store(folder);
    EXPECT_TRUE(store.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(log.contains(u"[Keel:UserDefaults] failed to read existing UserDefaults file"_s));
}

TEST(FLTUserDefaults, AKeyIsTakenOverFromTheApplicationsDefaultsOnce) {
    const QString folder = freshFolder(u"migrate"_s);
    // These defaults are shared by the whole process, so whatever the migration does not take must
    // be removed at the end of the test.
    KELAppDefaults::setObject(u"com.faultline.iuuid"_s, u"FROM-APP"_s);
    KELAppDefaults::setObject(u"both"_s, u"app value"_s);
    FLTUserDefaults store(folder);
    store.setString(u"kit value"_s, u"both"_s);

    // A value the kit already has wins, and the application's copy is then left where it is.
    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults(u"both"_s).toString(), u"kit value"_s);
    EXPECT_EQ(KELAppDefaults::objectForKey(u"both"_s).toString(), u"app value"_s);

    EXPECT_EQ(store.objectForKeyByMigratingFromNSUserDefaults(u"com.faultline.iuuid"_s).toString(), u"FROM-APP"_s);
    EXPECT_FALSE(KELAppDefaults::objectForKey(u"com.faultline.iuuid"_s).isValid());
    // The test never calls synchronize(): the takeover itself writes the file. The application's
    // copy is gone by now, so a value held only in memory would be lost with the process.
    EXPECT_EQ(FLTUserDefaults(folder).stringForKey(u"com.faultline.iuuid"_s), u"FROM-APP"_s); // on disk
    EXPECT_FALSE(store.objectForKeyByMigratingFromNSUserDefaults(u"absent"_s).isValid());
    KELAppDefaults::removeObject(u"both"_s);
}
