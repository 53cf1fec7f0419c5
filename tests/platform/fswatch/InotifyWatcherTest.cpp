/*
 * Drives a folder watcher with real file operations and checks the batches of changes it delivers.
 * The fixture watches a fresh root, and its handler appends the batches to a list under a mutex,
 * which take() waits on and empties. The watcher starts suspended and delivers nothing until
 * resume(), so a test can first let several operations gather into one batch.
 */
#include "platform/fswatch/InotifyWatcher.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::InotifyWatcher;

namespace {

class InotifyWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = QFile::encodeName(qvtest::testRoot() + QStringLiteral("/watch-") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(QFile::decodeName(root));
        watcher = std::make_unique<InotifyWatcher>(
            platform::DispatchQueue::serial(QStringLiteral("test")),
            [this](const InotifyWatcher::Batch& batch) {
                std::lock_guard lock(mutex);
                batches.append(batch);
            },
            InotifyWatcher::Timing{10ms, 200ms});
        // watchFolder returns 0 or an errno value. A fatal failure in SetUp keeps the test body
        // from running on an unwatched root.
        ASSERT_EQ(watcher->watchFolder(root), 0);
    }
    // Waits for at least count batches, then takes all that have arrived, which may be more. After
    // a timeout the check fails but the list is still returned, so callers must check its size
    // before indexing if it may be short.
    QList<InotifyWatcher::Batch> take(int count) {
        EXPECT_TRUE(qvtest::waitUntil([&] {
            std::lock_guard lock(mutex);
            return batches.size() >= count;
        }));
        std::lock_guard lock(mutex);
        return std::exchange(batches, {});
    }
    // Returns the descriptor still open, or -1 on failure. The caller chooses when to close it,
    // and that close is what makes a newly written file count as complete.
    int write(const QByteArray& path) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        return fd;
    }

    QByteArray root;
    std::mutex mutex;
    QList<InotifyWatcher::Batch> batches;
    // Declared last and so destroyed first, while the mutex and the list its handler uses still
    // exist.
    std::unique_ptr<InotifyWatcher> watcher;
};

TEST_F(InotifyWatcherTest, EachPathsLastEventDecidesOnceResumed) {
    const int open = write(root + "/growing.mkv");
    ASSERT_EQ(::write(open, "x", 1), 1); // still being written
    // Written and closed beside the root, where no watch sees it. The hard link then brings a
    // finished file into the root without a close event there.
    const QByteArray outside = root + "-outside.mkv";
    const int outsideFd = write(outside);
    ASSERT_EQ(::write(outsideFd, "data", 4), 4);
    ::close(outsideFd);
    ASSERT_EQ(::link(outside.constData(), (root + "/linked.mkv").constData()), 0); // complete at once
    ::close(write(root + "/done.mkv"));
    ::close(write(root + "/brief.mkv"));
    ::unlink((root + "/brief.mkv").constData());
    ::mkdir((root + "/sub").constData(), 0755);
    qvtest::spinEventLoop(50ms);
    EXPECT_TRUE(batches.isEmpty()); // suspended
    watcher->resume();
    const auto first = take(1);
    ASSERT_EQ(first.size(), 1);
    // growing.mkv is absent because it is still open. brief.mkv was closed and then removed, so
    // its last event, the removal, is the one that stays.
    const QMap<QByteArray, InotifyWatcher::Change> expected{
        {root + "/done.mkv", InotifyWatcher::Change::FileAppeared},
        {root + "/brief.mkv", InotifyWatcher::Change::FileGone},
        {root + "/sub", InotifyWatcher::Change::FolderAppeared},
        {root + "/linked.mkv", InotifyWatcher::Change::FileAppeared}};
    EXPECT_EQ(first[0].changes, expected);
    ::close(open); // written and closed: now it counts
    const auto second = take(1);
    EXPECT_EQ(second[0].changes.value(root + "/growing.mkv"), InotifyWatcher::Change::FileAppeared);
}

TEST_F(InotifyWatcherTest, ASteadyStreamFlushesWithinTheLongestWait) {
    watcher->resume();
    const auto started = std::chrono::steady_clock::now();
    int i = 0;
    // A new file comes about every 5 ms, so the stream hardly pauses for the 10 ms in the timing.
    // A flush at the latest every 200 ms still fits at least two batches into 600 ms.
    while (std::chrono::steady_clock::now() - started < 600ms) {
        ::close(write(root + "/f" + QByteArray::number(i++) + ".mkv"));
        qvtest::spinEventLoop(5ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_GE(batches.size(), 2);
}

TEST_F(InotifyWatcherTest, UnwatchedTreesGoQuietAndTheLimitIsHonoured) {
    ::mkdir((root + "/a").constData(), 0755);
    ::mkdir((root + "/a/b").constData(), 0755);
    ASSERT_EQ(watcher->watchFolder(root + "/a"), 0);
    ASSERT_EQ(watcher->watchFolder(root + "/a/b"), 0);
    // The root from SetUp, a and a/b make three. Dropping the tree at a takes a/b with it and
    // leaves the root.
    EXPECT_EQ(watcher->watchCount(), 3);
    watcher->unwatchTree(root + "/a");
    EXPECT_EQ(watcher->watchCount(), 1);
    EXPECT_EQ(watcher->watchFolder(root + "/none"), ENOENT);
    // The root already uses the one watch allowed, so another folder gets ENOSPC, the error
    // inotify itself gives when its watch limit is reached.
    watcher->setWatchLimit(1);
    EXPECT_EQ(watcher->watchFolder(root + "/a"), ENOSPC);
}

// No parent watch covers a watched root: the end of its own watch (the folder removed
// here; its file system unmounted in the local files source's mount test) reports it
// gone. Watched again before that is delivered, the folder is there, and the report
// is stale.
TEST_F(InotifyWatcherTest, AWatchedRootThatGoesIsReportedGoneUnlessWatchedAgain) {
    ASSERT_EQ(::rmdir(root.constData()), 0);
    qvtest::spinEventLoop(50ms); // the events are read while suspended
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_EQ(watcher->watchFolder(root), 0);
    watcher->resume();
    ::close(write(root + "/new.mkv"));
    const auto again = take(1);
    // Comparing the whole map also proves that no FolderGone for the root came along.
    EXPECT_EQ(again[0].changes,
              (QMap<QByteArray, InotifyWatcher::Change>{{root + "/new.mkv", InotifyWatcher::Change::FileAppeared}}));

    ASSERT_EQ(::unlink((root + "/new.mkv").constData()), 0);
    ASSERT_EQ(::rmdir(root.constData()), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return std::any_of(batches.begin(), batches.end(), [&](const InotifyWatcher::Batch& batch) {
            // The default is just a value other than FolderGone, so a batch that does not mention
            // the root cannot match.
            return batch.changes.value(root, InotifyWatcher::Change::FileAppeared) == InotifyWatcher::Change::FolderGone;
        });
    }));
    // No unwatch call is made: the count must fall to 0 from the removal of the folder alone.
    EXPECT_TRUE(qvtest::waitUntil([&] { return watcher->watchCount() == 0; }));
}

} // namespace
