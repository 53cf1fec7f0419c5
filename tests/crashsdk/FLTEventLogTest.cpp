// The event log: record lines, log files, and the session repository's tree, names and
// clean-up, on real folders.

#include "crashsdk/tally/eventlog/FLTEventLogFile.h"
#include "crashsdk/tally/eventlog/FLTEventLogSessionRepository.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Repository = FLTEventLogSessionRepository;

namespace {

// A path that cannot be opened reads as an empty array, the same as an empty file, so a check for
// emptiness alone does not show that the file is there.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFile does not make parent folders, so they come first. The ASSERT leaves only this helper:
// after a failed open the calling test goes on.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

} // namespace

TEST(FLTEventLogEvent, LineForms) {
    struct Case {
        std::optional<QByteArray> payload;
        QByteArray line;
    };
    // The third field is the payload's length in bytes, so a reader can take a payload that holds
    // a raw newline: "line\none" is 4 + 1 + 3 = 8. The JSON case holds a backslash and an n, two
    // bytes, which gives 12. No payload ends the line after the name; an empty one still writes
    // the 0 and its tab.
    const Case cases[] = {
        {std::nullopt, "1700000000123\tapp_launched\n"},
        {QByteArray(""), "1700000000123\tapp_launched\t0\t\n"},
        {QByteArray("{\"a\":\"b\\nc\"}"), "1700000000123\tapp_launched\t12\t{\"a\":\"b\\nc\"}\n"},
        {QByteArray("line\none"), "1700000000123\tapp_launched\t8\tline\none\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FLTEventLogEvent(1, 1700000000123ULL, u"app_launched"_s, c.payload).eventData(), c.line);
    EXPECT_TRUE(FLTEventLogEvent(1, 5, u"k"_s, QByteArray("p")).isEqual(FLTEventLogEvent(1, 5, u"k"_s, QByteArray("p"))));
    // A missing payload and an empty one are different events, just as their lines differ.
    EXPECT_FALSE(FLTEventLogEvent(1, 5, u"k"_s).isEqual(FLTEventLogEvent(1, 5, u"k"_s, QByteArray())));
}

TEST(FLTEventLogFile, AppendsAndReplacesABlockingDirectory) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"0.log"_s);
    // The folder in the file's place is not empty, so create() has to remove it with its contents
    // before it can open a file there.
    ASSERT_TRUE(QDir().mkpath(path + u"/inside"_s));
    auto file = FLTEventLogEventFile::create(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(file->fileSize(), 0u);
    ASSERT_TRUE(file->appendEvent(FLTEventLogEvent(0, 7, u"a"_s)));
    // The record "7\ta\n" is four bytes: digit, tab, letter, newline.
    EXPECT_EQ(file->fileSize(), 4u);
    // The first handle is dropped before the path is opened again, so the size below comes from
    // what reached the disk.
    file.reset();

    // Reopening appends, never truncates; reading keeps the handle for writing.
    file = FLTEventLogEventFile::create(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileSize(), 4u);
    ASSERT_TRUE(file->appendEvent(FLTEventLogEvent(0, 8, u"b"_s)));
    EXPECT_EQ(file->readFromFile().value_or(QByteArray()), QByteArray("7\ta\n8\tb\n"));
    // Reading the whole file must not leave the write position anywhere but the end: the z has to
    // land after the eight bytes already there.
    ASSERT_TRUE(file->appendData("z"));
    EXPECT_EQ(readFile(path), QByteArray("7\ta\n8\tb\nz"));
    ASSERT_TRUE(file->resetFile());
    EXPECT_EQ(readFile(path), QByteArray());

    // A missing parent folder makes create() fail. It does not build the tree; the repository does
    // that when asked for a log's path.
    EXPECT_FALSE(FLTEventLogEventFile::create(dir.filePath(u"missing/0.log"_s)));
}

// A record the disk had no room for leaves nothing of itself: the records written after
// it, once there is room again, follow the last whole one.
TEST(FLTEventLogFile, AShortWriteLeavesNoHalfRecord) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"0.log"_s);
    auto file = FLTEventLogEventFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->appendEvent(FLTEventLogEvent(0, 7, u"a"_s)));
    KELOptionalError error;
    {
        // Four bytes are already in the file, so a limit of ten leaves room for six: the record
        // can be started but not finished. The block ends the limit's life before the next append.
        const crashtest::FileSizeLimit full(10);
        EXPECT_FALSE(file->appendEvent(FLTEventLogEvent(0, 8, u"a record too long for the room left"_s), &error));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, u"NSPOSIXErrorDomain"_s);
    // Both the size the object reports and the bytes on disk must be back at the last whole
    // record. If only one were restored, later appends or size checks would work from a wrong end.
    EXPECT_EQ(file->fileSize(), 4u);
    EXPECT_EQ(readFile(path), QByteArray("7\ta\n"));
    ASSERT_TRUE(file->appendEvent(FLTEventLogEvent(0, 9, u"b"_s)));
    EXPECT_EQ(readFile(path), QByteArray("7\ta\n9\tb\n"));
}

TEST(FLTEventLogSessionRepository, Names) {
    struct Case {
        QString name;
        int priority;
    };
    // A name counts when it is a priority from 0 to 2, then .log, then at most one of the endings
    // .zip or .prep. Everything else gives -1, so a doubled ending or a bare "log" is refused.
    const Case cases[] = {{u"0.log"_s, 0},     {u"1.log"_s, 1},  {u"2.log"_s, 2},   {u"1.log.zip"_s, 1},
                          {u"2.log.prep"_s, 2}, {u"3.log"_s, -1}, {u"0.txt"_s, -1},  {u"log"_s, -1},
                          {u"0.log.zip.zip"_s, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(Repository::priorityForEventLogFileWithName(c.name), c.priority) << c.name.toStdString();
    EXPECT_EQ(Repository::activeEventLogFileNameForPriority(2), std::optional(u"2.log"_s));
    EXPECT_EQ(Repository::activeEventLogFileNameForPriority(3), std::nullopt);
    // The largest unsigned 64-bit time must be printed as it is; passed through a signed type it
    // would come out as -1.
    EXPECT_EQ(Repository::sessionDirectoryNameWithIdentifier(u"ABC"_s, 18446744073709551615ULL),
              u"18446744073709551615_ABC"_s);
    EXPECT_EQ(Repository::prepDirectoryForDirectoryURL(u"/a/b/12_X"_s), u"/a/b/12_X.prep"_s);
    EXPECT_TRUE(Repository::isPrepDirectoryURL(u"/a/12_X.prep"_s));
    EXPECT_FALSE(Repository::isPrepDirectoryURL(u"/a/12_X"_s));
}

TEST(FLTEventLogSessionRepository, TreeAndPrepRename) {
    QTemporaryDir dir;
    const Repository repository(dir.path());
    // Each folder is named time_identifier, so session S at 10 and fragment F at 11 give
    // 10_S/11_F, and the priority 2 names the file. Asking for the path already makes the folders.
    const auto log = repository.eventLogFileURLForStateName(Repository::activeState, u"S"_s, 10, u"F"_s, 11, 2);
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, dir.path() + u"/v1/ACTIVE/10_S/11_F/2.log"_s);
    EXPECT_TRUE(QFileInfo(dir.path() + u"/v1/ACTIVE/10_S/11_F"_s).isDir());
    EXPECT_FALSE(exists(*log)); // the file itself is made by the first event

    // A two-component path names no fragment: nothing is made.
    EXPECT_EQ(repository.prepSessionFragmentDirectoryURLForStateName(Repository::packagedState, u"/11_F"_s), std::nullopt);
    EXPECT_FALSE(exists(dir.path() + u"/v1/PACKAGED"_s));

    const QString fragment = QFileInfo(*log).path();
    // The last two components of the given path, 10_S/11_F, are carried over to the new state, and
    // the fragment gets the .prep ending until its contents are complete.
    const auto prep = repository.prepSessionFragmentDirectoryURLForStateName(Repository::packagedState, fragment);
    ASSERT_TRUE(prep);
    EXPECT_EQ(*prep, dir.path() + u"/v1/PACKAGED/10_S/11_F.prep"_s);
    touch(*prep + u"/2.log.zip"_s, "new");
    // A packaged fragment already standing under the final name is replaced.
    touch(dir.path() + u"/v1/PACKAGED/10_S/11_F/old/0.log.zip"_s, "old");
    // Taking off .prep is a rename, which cannot land on a folder that still has contents, so the
    // older 11_F has to go first. Its old/0.log.zip must not be mixed into the new fragment.
    const auto final = repository.removePrepStatusFromSessionFragmentDirectoryURL(*prep);
    ASSERT_TRUE(final);
    EXPECT_EQ(readFile(*final + u"/2.log.zip"_s), QByteArray("new"));
    EXPECT_FALSE(exists(*final + u"/old"_s));
    // A path without the .prep ending has nothing to take off and is refused, so a second call on
    // the final folder does no harm to it.
    EXPECT_EQ(repository.removePrepStatusFromSessionFragmentDirectoryURL(*final), std::nullopt);

    // The ACTIVE fragment still stands but is empty, since 2.log was only named and never written,
    // so the packaged file is the one result.
    EXPECT_EQ(repository.logFileURLsForAllStates().value_or(QStringList()), QStringList{*final + u"/2.log.zip"_s});
}

TEST(FLTEventLogSessionRepository, RemovingTheLastFragmentRemovesItsSessionAndState) {
    QTemporaryDir dir;
    const Repository repository(dir.path());
    const auto log = repository.eventLogFileURLForStateName(Repository::activeState, u"S"_s, 1, u"F"_s, 2, 0);
    ASSERT_TRUE(log);
    touch(*log);
    // Removal climbs the tree: with 0.log gone, 2_F is empty, then 1_S, then ACTIVE, and each goes
    // in turn. It stops below v1, and the state folder is made again when next asked for.
    ASSERT_TRUE(repository.removeLogFile(*log));
    EXPECT_FALSE(exists(dir.path() + u"/v1/ACTIVE"_s));
    EXPECT_TRUE(exists(dir.path() + u"/v1"_s));
    ASSERT_TRUE(repository.stateDirectoryURLForStateName(Repository::activeState));
    EXPECT_TRUE(exists(dir.path() + u"/v1/ACTIVE"_s));
}

TEST(FLTEventLogSessionRepository, CleanUpKeepsLogsAndTheOpenFragment) {
    QTemporaryDir dir;
    const Repository repository(dir.path());
    const QString v1 = dir.path() + u"/v1"_s;
    const QString open = v1 + u"/ACTIVE/1_S/5_OPEN"_s;
    ASSERT_TRUE(QDir().mkpath(open)); // empty, but open: kept
    touch(v1 + u"/ACTIVE/1_S/2_F/0.log"_s);
    touch(v1 + u"/ACTIVE/1_S/2_F/stray.txt"_s);
    ASSERT_TRUE(QDir().mkpath(v1 + u"/ACTIVE/1_S/2_F/1.log"_s)); // a directory, not a log
    ASSERT_TRUE(QDir().mkpath(v1 + u"/ACTIVE/1_S/3_EMPTY"_s));
    ASSERT_TRUE(QDir().mkpath(v1 + u"/ACTIVE/0_EMPTYSESSION"_s));
    touch(v1 + u"/PACKAGED/1_S/2_F/0.log.zip"_s);
    touch(v1 + u"/PACKAGED/stray"_s);
    // OTHER is not one of the states, so the whole folder goes, even though the log in it is named
    // correctly.
    touch(v1 + u"/OTHER/1_S/2_F/0.log"_s);
    touch(dir.path() + u"/beside-v1"_s);

    // The open fragment is passed with a trailing slash, which must still match the folder found
    // in the walk. Without a match it would be removed as empty, like 3_EMPTY.
    ASSERT_TRUE(repository.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(open + u"/"_s));
    EXPECT_TRUE(QFileInfo(open).isDir());
    EXPECT_TRUE(exists(v1 + u"/ACTIVE/1_S/2_F/0.log"_s));
    EXPECT_TRUE(exists(v1 + u"/PACKAGED/1_S/2_F/0.log.zip"_s));
    for (const QString& gone : {u"/ACTIVE/1_S/2_F/stray.txt"_s, u"/ACTIVE/1_S/2_F/1.log"_s, u"/ACTIVE/1_S/3_EMPTY"_s,
                                u"/ACTIVE/0_EMPTYSESSION"_s, u"/PACKAGED/stray"_s, u"/OTHER"_s})
        EXPECT_FALSE(exists(v1 + gone)) << gone.toStdString();
    EXPECT_TRUE(exists(dir.path() + u"/beside-v1"_s));
}
