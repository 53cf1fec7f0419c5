#include "platform/urlsession/NetworkThread.h"

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// In a child: the worker made while no thread stack fits, then stopped with room again.
// A stop that waits for the thread that never ran would wait for good: the alarm ends it.
[[noreturn]] void workerWhoseThreadNeverStarted() {
    rlimit saved{};
    ::getrlimit(RLIMIT_AS, &saved);
    const rlim_t inUse = qvtest::addressSpaceInUse();
    if (inUse == 0)
        _exit(3);
    rlimit cap = saved;
    cap.rlim_cur = inUse + 2 * 1024 * 1024;
    if (::setrlimit(RLIMIT_AS, &cap) != 0)
        _exit(4);
    auto* worker = new platform::NetworkThreadWorker(QStringLiteral("refused"));
    ::setrlimit(RLIMIT_AS, &saved);
    ::alarm(5);
    worker->stop();
    delete worker;
    _exit(0);
}

TEST(NetworkThreadTest, StopEndsWhenTheThreadNeverStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(workerWhoseThreadNeverStarted(), ::testing::ExitedWithCode(0), "");
}

} // namespace
