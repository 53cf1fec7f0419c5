#include "platform/fswatch/MountTableWatcher.h"

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// In a child: the address space capped a little above what it uses, so that no thread
// stack fits, then a watcher made. It must come up without its thread (and say so), not
// end the process.
[[noreturn]] void watcherWithoutThreads() {
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("mounts"));
    const rlim_t inUse = qvtest::addressSpaceInUse();
    if (inUse == 0)
        _exit(3);
    const rlimit cap{inUse + 2 * 1024 * 1024, inUse + 2 * 1024 * 1024};
    if (::setrlimit(RLIMIT_AS, &cap) != 0)
        _exit(4);
    // The cap holds: a thread's stack would not fit.
    void* probe = ::mmap(nullptr, 8 * 1024 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED)
        _exit(5);
    {
        platform::MountTableWatcher watcher(queue, [] {});
        if (watcher.isValid())
            _exit(6); // a watcher without its thread never reports: it must say it is not watching
    }
    _exit(0);
}

TEST(MountTableWatcherTest, AThreadTheSystemRefusesLeavesAWatcherThatDoesNotWatch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(watcherWithoutThreads(), ::testing::ExitedWithCode(0), "cannot start");
}

TEST(MountTableWatcherTest, WatchesWhenItsThreadStarts) {
    platform::MountTableWatcher watcher(platform::DispatchQueue::serial(QStringLiteral("mounts")), [] {});
    EXPECT_TRUE(watcher.isValid());
}

} // namespace
