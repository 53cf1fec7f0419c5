#include "core/QVLog.h"
#include "libraries/QVFile.h"
#include "libraries/QVLocalFilesSource.h"
#include "tests/libraries/LibrariesTestSupport.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/StallingMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

const QString ChangeName = QString(QVFilesSourceDidChangeFilesNotification);

QVFilesSourceProtocol::FileList filesIn(const platform::Notification& notification, QLatin1StringView key) {
    return notification.userInfo.value(QString(key)).value<QVFilesSourceProtocol::FileList>();
}

QMap<QString, qint64> sizesOf(const QVFilesSourceProtocol::FileList& files) {
    QMap<QString, qint64> sizes;
    for (const auto& file : files)
        sizes.insert(file->URL().toLocalFile(), file->fileSize());
    return sizes;
}

// Writes `data` to a path given as bytes (a name that need not be UTF-8).
void writeBytesFile(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// Whether an inotify instance of this process watches the folder at `path` (read from
// /proc/self/fdinfo, as the kernel lists each watch's inode): a watch's being in place,
// seen from outside the watcher.
bool inotifyWatches(const QString& path) {
    struct stat folder {};
    if (::stat(QFile::encodeName(path).constData(), &folder) != 0)
        return false;
    const QByteArray inode = "ino:" + QByteArray::number(qulonglong(folder.st_ino), 16) + ' ';
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (length <= 0 || QByteArray(target, length) != "anon_inode:inotify")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains(inode))
            return true;
    }
    return false;
}

class LocalFilesSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = freshFolder(QStringLiteral("scope"));
        source = std::make_shared<QVLocalFilesSource>();
        source->setExtensions({QStringLiteral("mkv"), QStringLiteral("avi"), QStringLiteral("mp4")});
        source->setWatchTiming({10ms, 500ms});
    }
    // Starts on `scopes` and waits for the end of the first gathering.
    platform::Notification startOn(const QStringList& scopes) {
        source->setSearchScopes(scopes);
        EXPECT_TRUE(waitUntil([&] { return source->hasFinishedGathering() && changes() >= 2; }));
        return ours().last();
    }
    // This source's notifications (a source of an earlier test may still have some queued).
    QList<platform::Notification> ours() const {
        QList<platform::Notification> list;
        for (const auto& n : recorder.all()) {
            if (n.sender == static_cast<const QVFilesSourceProtocol*>(source.get()))
                list.append(n);
        }
        return list;
    }
    int changes() const { return ours().size(); }
    // The notifications after the first `from`.
    QList<platform::Notification> changesSince(int from) const { return ours().mid(from); }
    // Every file the notifications since `from` added minus those they removed.
    QMap<QString, qint64> netAdded(int from) const {
        QMap<QString, qint64> net;
        for (const auto& n : changesSince(from)) {
            for (const auto& [path, size] : sizesOf(filesIn(n, QVFilesSourceRemovedFilesKey)).asKeyValueRange())
                net.remove(path);
            net.insert(sizesOf(filesIn(n, QVFilesSourceAddedFilesKey)));
        }
        return net;
    }

    NotificationRecorder recorder{{ChangeName}};
    QString root;
    std::shared_ptr<QVLocalFilesSource> source;
};

TEST_F(LocalFilesSourceTest, FirstGatheringKeepsDeclaredVideosWithTheirSizes) {
    writeFile(root + QStringLiteral("/a.mkv"), QByteArray(10, 'a'));
    writeFile(root + QStringLiteral("/sub/B.AVI"), QByteArray(20, 'b'));
    writeFile(root + QStringLiteral("/sub/deeper/c.mp4"), QByteArray(30, 'c'));
    writeFile(root + QStringLiteral("/sample.mkv"), QByteArray(40, 's'));
    writeFile(root + QStringLiteral("/notes.txt"), QByteArray(50, 'n'));
    const platform::Notification first = startOn({root});
    const QMap<QString, qint64> expected{{root + QStringLiteral("/a.mkv"), 10},
                                         {root + QStringLiteral("/sub/B.AVI"), 20},
                                         {root + QStringLiteral("/sub/deeper/c.mp4"), 30}};
    EXPECT_EQ(sizesOf(filesIn(first, QVFilesSourceAddedFilesKey)), expected);
    EXPECT_FALSE(first.userInfo.contains(QString(QVFilesSourceRemovedFilesKey)));
    EXPECT_EQ(first.sender, static_cast<const QVFilesSourceProtocol*>(source.get()));
    QVFilesSourceProtocol::FileList answered;
    source->filesWithCompletion([&](const QVFilesSourceProtocol::FileList& files) { answered = files; });
    EXPECT_EQ(sizesOf(answered), expected);
    EXPECT_EQ(source->sourceId(), QStringLiteral("dir:") + root);
}

// A scope on a share whose server no longer answers, beside a folder of films: once the
// walks have found nothing for the patience, the first gathering ends with the films, and
// the folder's changes keep coming while the share's walk still waits. (The gathering
// waited for every walk, and the library stayed empty for as long as the share was quiet.)
TEST_F(LocalFilesSourceTest, AShareThatNeverAnswersHoldsUpOnlyItsOwnWalk) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    qvtest::StallingMount share(freshFolder(QStringLiteral("share")));
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    writeFile(root + QStringLiteral("/a.mkv"), QByteArray(10, 'a'));
    source->setStalledScopePatience(300ms);
    const platform::Notification first = startOn({share.folder() + QStringLiteral("/Films"), root});
    EXPECT_EQ(sizesOf(filesIn(first, QVFilesSourceAddedFilesKey)),
              (QMap<QString, qint64>{{root + QStringLiteral("/a.mkv"), 10}}));
    EXPECT_GT(share.stalledLookups(), 0) << "the share was never looked at";
    const int before = changes();
    writeFile(root + QStringLiteral("/b.mkv"), QByteArray(20, 'b'));
    EXPECT_TRUE(waitUntil([&] { return netAdded(before).contains(root + QStringLiteral("/b.mkv")); }))
        << "the folder's new film never came";
}

// A share listed while it answered goes quiet: a film then written in the other folder is
// still listed. (Every change looks again at each scope's folder; the look at the quiet
// share held the source's queue, and nothing changed in the library any more.)
TEST_F(LocalFilesSourceTest, AShareThatGoesQuietHoldsUpNoLaterChange) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    const QString served = freshFolder(QStringLiteral("served"));
    writeFile(served + QStringLiteral("/on-the-share.mkv"), QByteArray(30, 's'));
    qvtest::StallingMount share(freshFolder(QStringLiteral("share")), served);
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    const platform::Notification first = startOn({share.folder(), root});
    EXPECT_EQ(sizesOf(filesIn(first, QVFilesSourceAddedFilesKey)),
              (QMap<QString, qint64>{{share.folder() + QStringLiteral("/on-the-share.mkv"), 30}}));
    share.stall();
    const int before = changes();
    for (const QString& name : {QStringLiteral("/a.mkv"), QStringLiteral("/b.mkv")}) {
        writeFile(root + name, QByteArray(10, 'a'));
        EXPECT_TRUE(waitUntil([&] { return netAdded(before).contains(root + name); })) << name.toStdString();
    }
    EXPECT_GT(share.stalledLookups(), 0) << "the share was never looked at again";
    // Events lost: the rescan walks the folder and leaves the quiet share's films as they were.
    QFile::remove(root + QStringLiteral("/a.mkv"));
    writeFile(root + QStringLiteral("/c.mkv"), QByteArray(10, 'c'));
    const int beforeRescan = changes();
    source->simulateEventOverflow();
    EXPECT_TRUE(waitUntil([&] {
        const QMap<QString, qint64> net = netAdded(beforeRescan);
        return net.contains(root + QStringLiteral("/c.mkv"));
    })) << "the rescan never ended";
    EXPECT_TRUE(waitUntil([&] {
        QStringList held;
        for (const auto& file : source->files())
            held << file->path();
        held.sort();
        return held == QStringList{root + QStringLiteral("/b.mkv"), root + QStringLiteral("/c.mkv"),
                                   share.folder() + QStringLiteral("/on-the-share.mkv")};
    })) << "the files held after the rescan";
}

// A share whose client still answers for its folders' attributes (from its cache) while
// listing them waits: the folder's identity is known, and a walk of it goes quiet in its
// middle. Such a walk, after a mount over a folder of the library or after lost events,
// is left to end on its own once it has found nothing for the patience; the other
// folders' changes still come.
TEST_F(LocalFilesSourceTest, AShareThatGoesQuietInTheMiddleOfAWalkHoldsUpNoLaterChange) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    source->setStalledScopePatience(300ms);
    const QString served = freshFolder(QStringLiteral("served"));
    writeFile(served + QStringLiteral("/on-the-share.mkv"), QByteArray(30, 's'));
    qvtest::StallingMount share(freshFolder(QStringLiteral("share")), served);
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    const QString mountPoint = freshFolder(QStringLiteral("mount-point"));
    writeFile(mountPoint + QStringLiteral("/under.mkv"), QByteArray(20, 'u'));
    const platform::Notification first = startOn({share.folder(), mountPoint, root});
    EXPECT_EQ(filesIn(first, QVFilesSourceAddedFilesKey).size(), 2);
    const auto held = [&] {
        QStringList paths;
        for (const auto& file : source->files())
            paths << file->path();
        paths.sort();
        return paths;
    };

    // A share mounted over a folder of the library: the folder is walked again, and the walk waits.
    qvtest::StallingMount mounted(mountPoint, served, qvtest::StallingMount::Answering::AttributesOnly);
    ASSERT_TRUE(mounted.isMounted()) << mounted.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return mounted.stalledLookups() > 0; })) << "the mounted folder was never walked";
    int before = changes();
    writeFile(root + QStringLiteral("/a.mkv"), QByteArray(10, 'a'));
    EXPECT_TRUE(waitUntil([&] { return netAdded(before).contains(root + QStringLiteral("/a.mkv")); }))
        << "no change after the walk of the mounted share went quiet";
    EXPECT_FALSE(held().contains(mountPoint + QStringLiteral("/under.mkv"))) << "a film hidden by the mount is still listed";

    // Events lost: the rescan walks the listed share, whose walk now waits, and the other folder.
    share.stallAllButAttributes();
    writeFile(root + QStringLiteral("/c.mkv"), QByteArray(10, 'c'));
    before = changes();
    source->simulateEventOverflow();
    EXPECT_TRUE(waitUntil([&] { return netAdded(before).contains(root + QStringLiteral("/c.mkv")); }))
        << "the rescan never ended";
    EXPECT_TRUE(waitUntil([&] {
        return held() == QStringList{root + QStringLiteral("/a.mkv"), root + QStringLiteral("/c.mkv"),
                                     share.folder() + QStringLiteral("/on-the-share.mkv")};
    })) << "the files held after the rescan: " << held().join(u' ').toStdString();
    EXPECT_GT(share.stalledLookups(), 0) << "the rescan never walked the share";
}

TEST_F(LocalFilesSourceTest, FilesCountOnceCompleteAndBriefFilesNotAtAll) {
    startOn({root});
    const int before = changes();
    // A file written over two seconds appears once, at its full size.
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/big.mkv"));
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    const QByteArray chunk(3 * 1024 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
        spinEventLoop(100ms);
    }
    EXPECT_EQ(changes(), before);
    ::close(fd);
    writeFile(root + QStringLiteral("/brief.mkv"), "x");
    QFile::remove(root + QStringLiteral("/brief.mkv"));
    writeFile(root + QStringLiteral("/sample.mkv"), "x");
    writeFile(root + QStringLiteral("/notes.txt"), "x");
    ASSERT_TRUE(waitUntil([&] { return changes() > before; }));
    spinEventLoop(100ms);
    EXPECT_EQ(changes(), before + 1);
    const QMap<QString, qint64> expected{{root + QStringLiteral("/big.mkv"), 60LL * 1024 * 1024}};
    EXPECT_EQ(netAdded(before), expected);
}

TEST_F(LocalFilesSourceTest, FoldersMovedInAndOutAndManyFilesAtOnce) {
    // A quiet time longer than a busy machine's pauses between two writes of one burst.
    source->setWatchTiming({100ms, 1000ms});
    startOn({root});
    const QString outside = freshFolder(QStringLiteral("outside"));
    for (int i = 0; i < 50; ++i)
        writeFile(outside + QStringLiteral("/season/e%1.mkv").arg(i), QByteArray(i, 'v'));
    int before = changes();
    ASSERT_TRUE(QDir().rename(outside + QStringLiteral("/season"), root + QStringLiteral("/season")));
    ASSERT_TRUE(waitUntil([&] { return netAdded(before).size() == 50; }));
    EXPECT_LE(changes() - before, 3);
    EXPECT_EQ(netAdded(before).value(root + QStringLiteral("/season/e7.mkv")), 7);

    before = changes();
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/season"), outside + QStringLiteral("/season")));
    ASSERT_TRUE(waitUntil([&] { return source->files().isEmpty() && changes() > before; }));
    int removed = 0;
    for (const auto& n : changesSince(before))
        removed += filesIn(n, QVFilesSourceRemovedFilesKey).size();
    EXPECT_EQ(removed, 50);
    EXPECT_LE(changes() - before, 3);

    before = changes();
    for (int i = 0; i < 2000; ++i)
        writeFile(root + QStringLiteral("/many/f%1.mkv").arg(i), "m");
    ASSERT_TRUE(waitUntil([&] { return source->files().size() == 2000; }, 20s));
    spinEventLoop(100ms);
    EXPECT_EQ(netAdded(before).size(), 2000);
    EXPECT_LE(changes() - before, 10);
}

TEST_F(LocalFilesSourceTest, ScopesRestartOnlyWhenTheyChange) {
    const QString other = freshFolder(QStringLiteral("other"));
    writeFile(root + QStringLiteral("/one.mkv"), "1");
    writeFile(other + QStringLiteral("/two.mkv"), "2");
    startOn({root});
    int before = changes();
    source->setSearchScopes({root});
    spinEventLoop(50ms);
    EXPECT_EQ(changes(), before);

    source->setSearchScopes({root, QUrl::fromLocalFile(other).toString()});
    // The restart posts every file held as removed, at once, then a new first batch.
    const auto restart = changesSince(before);
    ASSERT_GE(restart.size(), 1);
    EXPECT_EQ(filesIn(restart[0], QVFilesSourceRemovedFilesKey).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return changes() == before + 2; }));
    EXPECT_EQ(filesIn(changesSince(before)[1], QVFilesSourceAddedFilesKey).size(), 2);
    EXPECT_EQ(source->searchScopes(), (QStringList{root, other}));
    EXPECT_TRUE(source->sourceId().startsWith(QStringLiteral("scopes:(")));
    EXPECT_TRUE(source->sourceId().contains(other));
    source->setSourceId(QStringLiteral("/"));
    EXPECT_EQ(source->sourceId(), QStringLiteral("/"));
}

TEST_F(LocalFilesSourceTest, FirstScopesOfAnUnstartedSourceRestartWithAnEmptyRemoval) {
    source->setSearchScopes({root});
    ASSERT_GE(changes(), 1);
    const auto first = ours().first();
    ASSERT_TRUE(first.userInfo.contains(QString(QVFilesSourceRemovedFilesKey)));
    EXPECT_TRUE(filesIn(first, QVFilesSourceRemovedFilesKey).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return source->hasFinishedGathering(); }));
}

TEST_F(LocalFilesSourceTest, AWatchLimitIsLoggedOnceAndTheFirstBatchIsWhole) {
    for (int i = 0; i < 5; ++i)
        writeFile(root + QStringLiteral("/d%1/x/v.mkv").arg(i), "v");
    QStringList lines;
    std::mutex linesMutex;
    QVLogSink previous = QVSetLogSink([&](const QString& line) {
        std::lock_guard lock(linesMutex);
        lines.append(line);
    });
    source->setWatchLimit(2);
    const platform::Notification first = startOn({root});
    QVSetLogSink(previous);
    EXPECT_EQ(filesIn(first, QVFilesSourceAddedFilesKey).size(), 5);
    EXPECT_EQ(lines.filter(QStringLiteral("fs.inotify.max_user_watches")).size(), 1);
}

TEST_F(LocalFilesSourceTest, LostEventsRescanAndPostTheDifference) {
    writeFile(root + QStringLiteral("/kept.mkv"), "k");
    writeFile(root + QStringLiteral("/gone.mkv"), "g");
    source->setWatchLimit(1); // the scope only: changes in its folders go unseen
    QDir().mkpath(root + QStringLiteral("/sub"));
    startOn({root});
    writeFile(root + QStringLiteral("/sub/new.mkv"), "nn");
    writeFile(root + QStringLiteral("/kept.mkv"), "kkk"); // rewritten with another size
    spinEventLoop(50ms);
    const int before = changes();
    QFile::remove(root + QStringLiteral("/gone.mkv"));
    source->simulateEventOverflow();
    ASSERT_TRUE(waitUntil([&] { return netAdded(before).contains(root + QStringLiteral("/sub/new.mkv")); }));
    spinEventLoop(50ms);
    QMap<QString, qint64> held;
    for (const auto& file : source->files())
        held.insert(file->path(), file->fileSize());
    EXPECT_EQ(held, (QMap<QString, qint64>{{root + QStringLiteral("/kept.mkv"), 3},
                                           {root + QStringLiteral("/sub/new.mkv"), 2}}));
}

// A folder moved in while a file in it is still being written (a copy under way): the
// walk of the new folder lists the files that are complete, and leaves the one still
// open for writing to its close, so that it is listed once, at its final size.
TEST_F(LocalFilesSourceTest, AFileStillWrittenInAFolderMovedInIsListedOnceAtItsFinalSize) {
    startOn({root});
    const QString outside = freshFolder(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/season/done.mkv"), QByteArray(5, 'd'));
    const QByteArray writing = QFile::encodeName(outside + QStringLiteral("/season/film.mkv"));
    int fd = ::open(writing.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const auto closeAtTheEnd = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
    });
    const QByteArray chunk(1000, 'f');
    ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
    const int before = changes();
    const QString moved = root + QStringLiteral("/season");
    ASSERT_TRUE(QDir().rename(outside + QStringLiteral("/season"), moved));
    // The writer goes on once the new folder is watched, as a copy does.
    ASSERT_TRUE(waitUntil([&] { return inotifyWatches(moved); }));
    ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
    ASSERT_TRUE(waitUntil([&] { return netAdded(before).contains(moved + QStringLiteral("/done.mkv")); }));
    EXPECT_FALSE(netAdded(before).contains(moved + QStringLiteral("/film.mkv")))
        << "listed at " << netAdded(before).value(moved + QStringLiteral("/film.mkv")) << " B while written";
    ASSERT_EQ(::write(fd, chunk.constData(), chunk.size()), chunk.size());
    ::close(std::exchange(fd, -1));
    ASSERT_TRUE(waitUntil([&] { return netAdded(before).contains(moved + QStringLiteral("/film.mkv")); }));
    int additions = 0;
    for (const auto& n : changesSince(before))
        additions += int(sizesOf(filesIn(n, QVFilesSourceAddedFilesKey)).count(moved + QStringLiteral("/film.mkv")));
    EXPECT_EQ(additions, 1);
    EXPECT_EQ(netAdded(before).value(moved + QStringLiteral("/film.mkv")), 3000);
    EXPECT_EQ(netAdded(before).value(moved + QStringLiteral("/done.mkv")), 5);
}

// A Latin-1 name from an old disk: listed by its bytes, shown with U+FFFD, and its
// URL opens that very file (a lossy path would name another, missing one).
TEST_F(LocalFilesSourceTest, NamesThatAreNotUtf8AreListedHashedAndOpened) {
    const QByteArray folder = QFile::encodeName(root);
    const QByteArray content = patternBytes(200000);
    writeBytesFile(folder + "/caf\xE9.mkv", content);
    writeBytesFile(folder + "/plain.mkv", content);
    const platform::Notification first = startOn({root});
    const auto added = filesIn(first, QVFilesSourceAddedFilesKey);
    ASSERT_EQ(added.size(), 2);
    const auto latin = added.first()->basename().startsWith(QStringLiteral("caf")) ? added.first() : added.last();
    EXPECT_EQ(latin->basename(), QStringLiteral("caf\uFFFD.mkv"));
    EXPECT_EQ(latin->fileSize(), 200000);
    EXPECT_TRUE(latin->URL().toEncoded().endsWith("/caf%E9.mkv")) << latin->URL().toEncoded().constData();

    HashAnswer latinHash, plainHash;
    QVFile::movieHashWithURL(latin->URL(), latinHash.completion());
    QVFile::movieHashWithURL(QUrl::fromLocalFile(root + QStringLiteral("/plain.mkv")), plainHash.completion());
    ASSERT_TRUE(latinHash.wait() && plainHash.wait());
    EXPECT_FALSE(latinHash.get<2>()) << descriptionOf(latinHash.get<2>()).toStdString();
    EXPECT_EQ(latinHash.get<1>(), 200000);
    EXPECT_EQ(latinHash.get<0>(), plainHash.get<0>());
    DataAnswer read;
    QVFile::readDataWithItem(latin->URL(), 16, 1000, read.completion());
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.get<0>(), content.mid(1000, 16));

    // One written while watched counts too.
    const int before = changes();
    writeBytesFile(folder + "/d\xE9j\xE0.mkv", "xy");
    ASSERT_TRUE(waitUntil([&] { return changes() > before; }));
    const auto live = filesIn(ours().last(), QVFilesSourceAddedFilesKey);
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.first()->basename(), QStringLiteral("d\uFFFDj\uFFFD.mkv"));
}

// Run by the next test in a private mount namespace, where it may mount tmpfs.
TEST_F(LocalFilesSourceTest, ScopeThatIsAMountIsUnmountedAndMountedAgain) {
    if (!qEnvironmentVariableIsSet("QV_TEST_MOUNT_CHILD"))
        GTEST_SKIP() << "run by UnmountsInAPrivateMountNamespace";
    const QByteArray scope = QFile::encodeName(root);
    ASSERT_EQ(::mount("tmpfs", scope.constData(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    writeFile(root + QStringLiteral("/one.mkv"), "1");
    writeFile(root + QStringLiteral("/sub/two.mkv"), "22");
    const platform::Notification first = startOn({root});
    ASSERT_EQ(filesIn(first, QVFilesSourceAddedFilesKey).size(), 2);

    ASSERT_EQ(::umount2(scope.constData(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return source->files().isEmpty() && netAdded(0).isEmpty(); }));

    // Mounted again on the same path: walked and watched as a new scope folder.
    ASSERT_EQ(::mount("tmpfs", scope.constData(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    writeFile(root + QStringLiteral("/three.mkv"), "333");
    ASSERT_TRUE(waitUntil([&] { return netAdded(0).contains(root + QStringLiteral("/three.mkv")); }));
    writeFile(root + QStringLiteral("/four.mkv"), "4444");
    ASSERT_TRUE(waitUntil([&] { return netAdded(0).contains(root + QStringLiteral("/four.mkv")); }));

    // A lazy unmount (the disk pulled while in use) takes the files away as well.
    ASSERT_EQ(::umount2(scope.constData(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return source->files().isEmpty() && netAdded(0).isEmpty(); }));
}

TEST(LocalFilesSourceMountTest, UnmountsInAPrivateMountNamespace) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QV_TEST_MOUNT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=LocalFilesSourceTest.ScopeThatIsAMountIsUnmountedAndMountedAgain")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    if (child.exitCode() != 0 && output.contains("unshare failed"))
        GTEST_SKIP() << "no private mount namespace here: " << output.trimmed().constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

} // namespace
