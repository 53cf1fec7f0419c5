/*
 * Walks real directory trees built on disk and checks which files and folders are reported. The
 * walk tests make a uniquely named root, fill it with files, links or folders, and compare what
 * the callbacks gathered: a map from path to size and a list of folders. The extension filter is
 * also checked alone, on bare names. Expected paths are compared as raw bytes, because file names
 * on Linux need not be valid UTF-8.
 */
#include "platform/fswatch/FileWalker.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using platform::ExtensionFilter;
using platform::FileWalker;

namespace {

// The random UUID gives each call a folder of its own, so files left by one test cannot turn up in
// the results of another.
QByteArray freshRoot() {
    const QString path = qvtest::testRoot() + QStringLiteral("/walk-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return QFile::encodeName(path);
}

// ftruncate sets the length without writing data, so the size is just a number for the walker to
// report. A failed ASSERT returns from this helper and not from the test that called it.
void makeFile(const QByteArray& path, qint64 size) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    if (size > 0) {
        ASSERT_EQ(::ftruncate(fd, size), 0);
    }
    ::close(fd);
}

struct Result {
    QMap<QByteArray, qint64> files;
    QList<QByteArray> folders;
};

Result walk(const QByteArray& root, const QStringList& extensions = {QStringLiteral("mkv"), QStringLiteral("avi")}) {
    Result result;
    const ExtensionFilter filter(extensions);
    FileWalker::Callbacks callbacks;
    // The answer is true for each folder, so a folder absent from the list was left out by the
    // walker and not by this callback.
    callbacks.willListFolder = [&](const QByteArray& path, int) {
        result.folders.append(path);
        return true;
    };
    // A path reported twice fails here. The map alone would hide it, since insert replaces the
    // earlier entry.
    callbacks.foundFile = [&](const QByteArray& path, qint64 size) {
        EXPECT_FALSE(result.files.contains(path));
        result.files.insert(path, size);
    };
    EXPECT_TRUE(FileWalker::walk(root, filter, callbacks));
    return result;
}

TEST(ExtensionFilterTest, MatchesTheLastExtensionWithoutCase) {
    const ExtensionFilter filter({QStringLiteral("MKV"), QStringLiteral("mp4"), QStringLiteral("mkv")});
    // What follows the last dot decides, so "a.mkv.txt" is refused and "a.b.MP4" matches.
    // Something must also stand before that dot: ".mkv" is a hidden name without an extension.
    const struct {
        const char* name;
        bool matches;
    } rows[] = {{"a.mkv", true},  {"a.MkV", true},   {"a.mp4", true},  {"a.mkv.txt", false}, {"mkv", false},
                {".mkv", false},  {"a.", false},     {"a.mkvv", false}, {"a.m", false},       {"a.b.MP4", true},
                {"", false}};
    for (const auto& row : rows)
        EXPECT_EQ(filter.matches(row.name), row.matches) << row.name;
    // Three extensions were given, but MKV and mkv are the same once case is ignored, which leaves
    // mkv and mp4.
    EXPECT_EQ(filter.extensions().size(), 2u);
}

TEST(FileWalkerTest, FindsMatchingRegularFilesWithTheirSizes) {
    const QByteArray root = freshRoot();
    QDir().mkpath(QFile::decodeName(root + "/a/b/c"));
    makeFile(root + "/top.mkv", 10);
    makeFile(root + "/a/Mixed.AVI", 20);
    makeFile(root + "/a/b/c/deep.mkv", 30);
    makeFile(root + "/a/notes.txt", 40);
    makeFile(root + "/a/b/.hidden.mkv", 50);
    // Neither a link to a matching file nor a fifo with a matching name is a regular file, so both
    // are absent from the expected map.
    ASSERT_EQ(::symlink((root + "/top.mkv").constData(), (root + "/a/link.mkv").constData()), 0);
    ASSERT_EQ(::symlink(root.constData(), (root + "/a/b/loop").constData()), 0); // a folder link back up
    ASSERT_EQ(::mkfifo((root + "/a/pipe.mkv").constData(), 0600), 0);
    // 0xff and 0xfe never occur in valid UTF-8 and would not survive a trip through QString, so
    // this file and the folder below are made with system calls on the raw bytes.
    makeFile(root + "/a/bad-\xff.mkv", 1);
    ASSERT_EQ(::mkdir((root + "/a/dir-\xfe").constData(), 0755), 0);
    makeFile(root + "/a/dir-\xfe/in.mkv", 1);
    // A matching extension does not make a folder a file: it must be listed as a folder.
    QDir().mkpath(QFile::decodeName(root + "/folder.mkv"));
    makeFile(root + "/emoji-\xf0\x9f\x98\x80.mkv", 60);

    // The root is given with a trailing slash, yet the expected paths hold a single one after it.
    const Result result = walk(root + "/");
    // Names that are not UTF-8 are found by their bytes, in folders of such names too.
    const QMap<QByteArray, qint64> expected{{root + "/top.mkv", 10},
                                            {root + "/a/Mixed.AVI", 20},
                                            {root + "/a/b/c/deep.mkv", 30},
                                            {root + "/a/b/.hidden.mkv", 50},
                                            {root + "/a/bad-\xff.mkv", 1},
                                            {root + "/a/dir-\xfe/in.mkv", 1},
                                            {root + "/emoji-\xf0\x9f\x98\x80.mkv", 60}};
    EXPECT_EQ(result.files, expected);
    EXPECT_TRUE(result.folders.contains(root + "/folder.mkv"));
    EXPECT_FALSE(result.folders.contains(root + "/a/b/loop"));
}

// A file system mounted inside the tree is another volume's: nothing of it is listed, and
// the walk never holds its folder open (an unmount right after is not refused as busy).
TEST(FileWalkerTest, AnotherFileSystemInsideTheTreeIsLeftAlone) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    const QByteArray root = freshRoot();
    makeFile(root + "/here.mkv", 1);
    QDir().mkpath(QFile::decodeName(root + "/disk"));
    // True if mount ended within ten seconds with exit code 0. Otherwise its output, errors
    // included through the merged channels, goes into the failure message.
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("mount"), arguments);
        const bool ok = process.waitForFinished(10000) && process.exitCode() == 0;
        EXPECT_TRUE(ok) << process.readAll().constData();
        return ok;
    };
    ASSERT_TRUE(run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("qv-walk"),
                     QFile::decodeName(root + "/disk")}));
    // Made after the mount, so these files lie on the tmpfs. Made before it, they would merely be
    // hidden.
    QDir().mkpath(QFile::decodeName(root + "/disk/films"));
    makeFile(root + "/disk/there.mkv", 1);
    makeFile(root + "/disk/films/deep.mkv", 1);

    const Result result = walk(root);
    EXPECT_EQ(result.files.keys(), QList<QByteArray>{root + "/here.mkv"});
    EXPECT_FALSE(result.folders.contains(root + "/disk"));
    // With flags 0 this is a plain unmount, which fails with EBUSY while something holds the file
    // system open. A lazy one would succeed and prove nothing.
    EXPECT_EQ(::umount2((root + "/disk").constData(), 0), 0) << std::strerror(errno);
}

TEST(FileWalkerTest, AWideFolderAndAMissingRoot) {
    const QByteArray root = freshRoot();
    // Numbers divisible by ten (0, 10, up to 99990) get .mkv, so 10000 of the 100000 files match.
    for (int i = 0; i < 100000; ++i)
        makeFile(root + "/f" + QByteArray::number(i) + (i % 10 == 0 ? ".mkv" : ".txt"), 0);
    EXPECT_EQ(walk(root).files.size(), 10000);
    const ExtensionFilter filter({QStringLiteral("mkv")});
    // A root that cannot be listed makes the walk return false, whether it is missing or, like
    // f0.mkv, a file.
    EXPECT_FALSE(FileWalker::walk(root + "/none", filter, {}));
    EXPECT_FALSE(FileWalker::walk(root + "/f0.mkv", filter, {}));
}

TEST(FileWalkerTest, UnreadableFoldersAreSkipped) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QByteArray root = freshRoot();
    QDir().mkpath(QFile::decodeName(root + "/locked"));
    makeFile(root + "/locked/in.mkv", 1);
    makeFile(root + "/out.mkv", 1);
    ::chmod((root + "/locked").constData(), 0);
    // The helper also expects the walk to return true, so a locked folder costs its own contents
    // and does not fail the whole walk.
    EXPECT_EQ(walk(root).files.size(), 1);
    ::chmod((root + "/locked").constData(), 0755);
}

} // namespace
