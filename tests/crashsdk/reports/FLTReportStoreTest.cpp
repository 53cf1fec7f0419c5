/*
 * Checks the folders in which reports live and the report object opened on one of them. Each test
 * builds its own Store, a file manager over a temporary tree, and then looks at the disk as well
 * as at return values and log lines. The file manager part covers listing, moving and clearing,
 * with dot names as the exception to all three; the report part covers where the identifier comes
 * from and which record files make a report worth sending or count as a crash.
 */
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/crashsdk/reports/ReportsTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using reportstest::Store;
using reportstest::writeFile;

TEST(FLTFileManager, DotNamesAreNeverListedMovedOrRemoved) {
    Store store;
    FLTFileManager& files = *store.files;
    writeFile(files.activePath() + u"/.unfinished"_s, "x");
    writeFile(files.activePath() + u"/report"_s, "x");
    EXPECT_EQ(files.activePathContents(), QStringList{files.activePath() + u"/report"_s});

    // The move reports success although a file stays behind: a dot name is passed over, not
    // counted as a failure.
    EXPECT_TRUE(files.moveItemsFromDirectory(files.activePath(), files.processingPath()));
    EXPECT_TRUE(QFileInfo::exists(files.activePath() + u"/.unfinished"_s));
    EXPECT_TRUE(QFileInfo::exists(files.processingPath() + u"/report"_s));

    writeFile(files.preparedPath() + u"/.A.multipartmime"_s, "x");
    EXPECT_TRUE(files.removeContentsOfAllPaths());
    EXPECT_TRUE(QFileInfo::exists(files.activePath() + u"/.unfinished"_s));
    EXPECT_TRUE(QFileInfo::exists(files.preparedPath() + u"/.A.multipartmime"_s));
    EXPECT_FALSE(QFileInfo::exists(files.processingPath() + u"/report"_s));

    // Unfinished packages are the one kind of dot name the kit clears, at start.
    files.removeUnfinishedPackages();
    EXPECT_FALSE(QFileInfo::exists(files.preparedPath() + u"/.A.multipartmime"_s));
}

TEST(FLTFileManager, EmptyingAMissingDirectorySucceedsAndALegacyTreeGoesWhole) {
    Store store;
    FLTFileManager& files = *store.files;
    // Sets the premise: a missing folder has to count as already empty when all paths are cleared
    // below, not as an error.
    ASSERT_FALSE(QFileInfo::exists(files.pendingPath()));
    EXPECT_TRUE(files.removeContentsOfAllPaths());
    EXPECT_EQ(files.setupNewPathForExecutionIdentifier(u"run"_s), files.activePath() + u"/run"_s);

    files.removeLegacyDirectories(); // no "sendable": nothing happens
    EXPECT_TRUE(QFileInfo::exists(files.activePath()));
    crashtest::LogCatcher log;
    // The mere presence of a `sendable` folder marks the tree as a legacy one. The whole root then
    // goes, the active folder included, not just `sendable`.
    QDir().mkpath(files.rootPath() + u"/sendable"_s);
    files.removeLegacyDirectories();
    EXPECT_FALSE(QFileInfo::exists(files.rootPath()));
    EXPECT_TRUE(log.contains(u"[Faultline:FileManager] Removed legacy structure at "_s + files.rootPath()));
}

TEST(FLTFileManager, MovesStopAtTheFirstFailureAndMissingInputsAreRefused) {
    Store store;
    FLTFileManager& files = *store.files;
    writeFile(files.activePath() + u"/a"_s, "x");
    // The target folder does not exist, so the move fails, and the file must still be at its
    // source: a failed move may not lose a report.
    EXPECT_FALSE(files.moveItemsFromDirectory(files.activePath(), files.rootPath() + u"/missing"_s));
    EXPECT_TRUE(QFileInfo::exists(files.activePath() + u"/a"_s));
    crashtest::LogCatcher log;
    EXPECT_FALSE(files.moveItemAtPath(QString(), files.processingPath()));
    EXPECT_TRUE(log.contains(u"[FileManager] Failed to move file, inputs invalid"_s));
    EXPECT_FALSE(files.fileSizeAtPath(files.activePath() + u"/none"_s).has_value());
    // The file holds the single byte "x". A missing file gives no value rather than 0, so it can
    // be told apart from an empty one.
    EXPECT_EQ(files.fileSizeAtPath(files.activePath() + u"/a"_s), 1);
}

TEST(FLTInternalReport, ReadsItsMetadataTable) {
    Store store;
    const QString path = store.addReport(u"run-1"_s);
    const auto report = FLTInternalReport::reportWithPath(path);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->identifier(), u"run-1"_s);
    EXPECT_EQ(report->APIKey(), u"0123456789abcdef"_s);
    // The creation time is whole seconds since the epoch, read as UTC, so the time zone of the
    // machine does not matter.
    EXPECT_EQ(report->dateCreated(), QDateTime::fromSecsSinceEpoch(1797135215, Qt::UTC));
    EXPECT_EQ(report->OSVersion(), u"12.0.0"_s);
    EXPECT_EQ(report->OSBuildVersion(), u"6.1.0-18-amd64"_s);
    EXPECT_EQ(report->bundleVersion(), u"7"_s);
    EXPECT_EQ(report->bundleShortVersionString(), u"1.2"_s);
    // Keys that were never recorded are no value, not an empty map.
    EXPECT_FALSE(report->customKeys().has_value());
    EXPECT_EQ(report->directoryName(), u"run-1"_s);
}

TEST(FLTInternalReport, CannotBeOpenedWithoutASessionIdentifier) {
    Store store;
    const QString missing = store.addReport(u"missing"_s);
    // Four ways to have no identifier: no metadata file, an identity without session_id, a
    // session_id that is a number, and a line cut off in the middle. A number is not converted to
    // a string.
    QFile::remove(missing + u"/metadata.clsrecord"_s);
    const QString noIdentifier = store.addReport(u"no-id"_s);
    writeFile(noIdentifier + u"/metadata.clsrecord"_s, "{\"identity\":{\"api_key\":\"k\"}}\n");
    const QString numeric = store.addReport(u"numeric"_s);
    writeFile(numeric + u"/metadata.clsrecord"_s, "{\"identity\":{\"session_id\":12}}\n");
    const QString torn = store.addReport(u"torn"_s);
    writeFile(torn + u"/metadata.clsrecord"_s, "{\"identity\":{\"session_i");
    crashtest::LogCatcher log;
    for (const QString& path : {missing, noIdentifier, numeric, torn})
        EXPECT_FALSE(FLTInternalReport::reportWithPath(path)) << path.toStdString();
    EXPECT_TRUE(log.contains(u"[Faultline:Crash] Unable to read identifier at path "_s + torn));
    // A null identifier is refused like a missing one, while a given one opens the same folder
    // without any metadata.
    EXPECT_FALSE(FLTInternalReport::reportWithPath(missing, QString()));
    EXPECT_TRUE(FLTInternalReport::reportWithPath(missing, u"given"_s));
}

TEST(FLTInternalReport, NeedsSubmittingOnlyWithACrashExceptionOrErrorRecord) {
    struct Case {
        QString file;
        bool needsSubmitting;
        bool isCrash;
    };
    // The two flags differ on purpose: custom exceptions and errors are sent but are no crash,
    // while logs and key values alone are not worth sending.
    const Case cases[] = {
        {u"log_a.clsrecord"_s, false, false},          {u"user_compacted_kv.clsrecord"_s, false, false},
        {u"signal.clsrecord"_s, true, true},           {u"exception.clsrecord"_s, true, true},
        {u"mach_exception.clsrecord"_s, true, true},   {u"custom_exception_b.clsrecord"_s, true, false},
        {u"errors_a.clsrecord"_s, true, false},        {u"errors_b.clsrecord"_s, true, false},
    };
    Store store;
    for (const Case& test : cases) {
        // Each case gets a report folder of its own, named after its file, so a record of an
        // earlier case cannot decide the result.
        const QString path = store.addReport(test.file, {{test.file, "{}\n"}});
        const auto report = FLTInternalReport::reportWithPath(path);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->needsToBeSubmitted(), test.needsSubmitting) << test.file.toStdString();
        EXPECT_EQ(report->isCrash(), test.isCrash) << test.file.toStdString();
    }
    // The lists are compared with their order, so a change in the order of the visits fails here
    // too.
    QStringList visited;
    FLTInternalReport::reportWithPath(store.addReport(u"order"_s))->enumerateSymbolicatableFilesInContent(
        [&](const QString& path) { visited.append(QFileInfo(path).fileName()); });
    EXPECT_EQ(visited, (QStringList{u"exception.clsrecord"_s, u"mach_exception.clsrecord"_s, u"signal.clsrecord"_s}));
}
