/*
 * Checks the facts about the machine that go into a report, and where a report's keys are stored.
 * The storage and sysctl writers run against a temporary record that is parsed back, while the
 * metadata test reads the file the process's own crash context wrote. The last test builds an
 * earlier report by hand and sets keys on it, before the context exists if it is the first to need
 * it, and afterwards. capturetest::reportDirectory() brings the context up, so where it is called
 * matters there.
 */
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTHost.h"
#include "crashsdk/capture/FLTUserLogging.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTReport.h"

#include "CaptureTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The sections a writer produced, parsed back.
QVariantList written(const std::function<void(FLTFile*)>& write) {
    const QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + u"/record"_s);
    FLTFile file;
    // A record that cannot be opened gives an empty list, which the callers notice as a missing
    // section.
    if (!FLTFileInitWithPath(&file, path.constData(), false))
        return {};
    write(&file);
    FLTFileClose(&file);
    return FLTFileReadSections(QString::fromUtf8(path), false).value_or(QVariantList());
}

// A missing section or name gives an empty map, the same as a section written empty, so a test for
// emptiness must check the number of sections as well.
QVariantMap only(const QVariantList& sections, const QString& name) {
    return sections.value(0).toMap().value(name).toMap();
}

// Keys are stored as hex, and come back decoded in file order with duplicates kept, so a
// comparison with a list of one key also proves that it was written once.
QStringList keysIn(const QString& path) {
    QStringList keys;
    for (const QVariant& entry : FLTUserLoggingKVEntriesAtPath(path))
        keys.append(QString::fromUtf8(QByteArray::fromHex(entry.toMap().value(u"key"_s).toByteArray())));
    return keys;
}

} // namespace

TEST(FLTHost, StorageOfAnUnreadablePathIsAnEmptyObject) {
    const QVariantMap root = only(written([](FLTFile* f) { FLTHostRecordStorageForPath(f, "/"); }), u"storage"_s);
    EXPECT_GT(root.value(u"total"_s).toULongLong(), 0u);
    EXPECT_LE(root.value(u"free"_s).toULongLong(), root.value(u"total"_s).toULongLong());
    // The cast gives both elements the same type, without which the list's element type could not
    // be deduced. In both cases the section must still be there, with nothing in it.
    for (const char* path : {"/no/such/folder", static_cast<const char*>(nullptr)}) {
        const QVariantList sections = written([path](FLTFile* f) { FLTHostRecordStorageForPath(f, path); });
        ASSERT_EQ(sections.size(), 1);
        EXPECT_TRUE(only(sections, u"storage"_s).isEmpty());
    }
}

TEST(FLTHost, AValueLongerThanItsBufferIsFailed) {
    struct Case {
        QByteArray value;
        QString expected;
    };
    // The boundary is a 128-byte buffer with room for the terminating zero: 127 characters are
    // kept and 128 are refused whole, not shortened. An empty value counts as failed too.
    const Case cases[] = {{QByteArray(127, 'x'), QString(127, u'x')}, {QByteArray(128, 'x'), u"(failed)"_s},
                          {QByteArray(), u"(failed)"_s}, {"x86_64", u"x86_64"_s}};
    for (const Case& test : cases) {
        // The function under test writes a single entry, so the section and hash around it are
        // opened and closed here.
        const QVariantList sections = written([&](FLTFile* f) {
            FLTFileWriteSectionStart(f, "host");
            FLTFileWriteHashStart(f);
            FLTHostRecordSysctlString(f, "machine", test.value);
            FLTFileWriteHashEnd(f);
            FLTFileWriteSectionEnd(f);
        });
        EXPECT_EQ(only(sections, u"host"_s).value(u"machine"_s).toString(), test.expected) << test.value.size();
    }
}

TEST(FLTHost, ProfilingMarksAreMillisecondsOfTheTimebase) {
    // The last two arguments scale ticks to nanoseconds as a fraction: 2,000,000 ticks at 1/1 are
    // 2 ms, and 3,000,000 at 125/3 are 125,000,000 ns, or 125 ms. A zero denominator gives 0
    // instead of a division.
    EXPECT_DOUBLE_EQ(FLTProfileMillisecondsBetween(1000, 2001000, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(FLTProfileMillisecondsBetween(0, 3000000, 125, 3), 125.0);
    EXPECT_DOUBLE_EQ(FLTProfileMillisecondsBetween(0, 5000000, 1, 0), 0.0);
    const FLTProfileMark mark = FLTProfilingStart();
    EXPECT_GE(FLTProfileEndInterval(mark), 0.0);
}

TEST(FLTHost, TheMetadataRecordsHostFactsOnItsSecondLine) {
    const QVariantList lines =
        FLTFileReadSections(capturetest::reportDirectory() + u"/metadata.clsrecord"_s, false).value_or(QVariantList());
    ASSERT_GE(lines.size(), 3);
    const QVariantMap host = lines[1].toMap().value(u"host"_s).toMap();
    // QVariantMap returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also fails on a key too many.
    EXPECT_EQ(host.keys(), (QStringList{u"cpu"_s, u"locale"_s, u"machine"_s, u"model"_s, u"os_build_version"_s,
                                         u"os_display_version"_s, u"platform"_s}));
    EXPECT_EQ(host.value(u"platform"_s).toString(), u"mac"_s);
    EXPECT_TRUE(lines[2].toMap().contains(u"application"_s));
    // The processor's name as /proc/cpuinfo gives it (a file whose size reads as 0).
    QFile cpuinfo(u"/proc/cpuinfo"_s);
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("model name")) {
            // The value is what follows the first colon, without the padding around it.
            EXPECT_EQ(host.value(u"cpu"_s).toString(), QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed()));
            // The file repeats this line for each logical processor; the first is enough.
            break;
        }
    }
}

// Keys set on an earlier run's report go into that report's files; before the crash
// context exists they are dropped.
TEST(FLTReport, KeysLandInTheirOwnReportsFilesOnlyOnceTheContextExists) {
    const QTemporaryDir earlier;
    QFile metadata(earlier.path() + u"/metadata.clsrecord"_s);
    ASSERT_TRUE(metadata.open(QIODevice::WriteOnly));
    metadata.write("{\"identity\":{\"session_id\":\"earlier\",\"started_at\":5}}\n");
    metadata.close();
    // The report takes its identifier from the session_id in the metadata file, so that file has
    // to be complete and closed by now.
    FLTReport report(FLTInternalReport::reportWithPath(earlier.path()));
    ASSERT_EQ(report.identifier(), u"earlier"_s);
    const QString internalFile = earlier.path() + u"/internal_incremental_kv.clsrecord"_s;
    // Another test in the same process may already have started the context, and then this part
    // cannot be tried and is passed over.
    if (!FLTContextIsInitialized()) {
        report.setUserName(u"dropped"_s);
        EXPECT_FALSE(QFile::exists(internalFile));
    }
    // From here on the context exists, so the same setter that was dropped above must now write.
    const QString running = capturetest::reportDirectory();
    report.setUserName(u"Ada"_s);
    report.setObjectValue(42, u"answer"_s);
    // The user name goes to the internal file and the custom key to the user file. A single entry
    // here also shows that the dropped name was not kept and written later.
    EXPECT_EQ(keysIn(internalFile), QStringList{u"com.faultline.user-name"_s});
    EXPECT_EQ(keysIn(earlier.path() + u"/user_incremental_kv.clsrecord"_s), QStringList{u"answer"_s});
    EXPECT_FALSE(keysIn(running + u"/internal_incremental_kv.clsrecord"_s).contains(u"com.faultline.user-name"_s));
    // Setting the name writes it to the file but does not make it readable through the getter.
    EXPECT_FALSE(report.userName().has_value());
}
