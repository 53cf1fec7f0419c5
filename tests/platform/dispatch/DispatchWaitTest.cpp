// Blocking on groups, semaphores and the kernel from pool threads; once.

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Expects `wait(timeout)` to give up, no sooner than `timeout` and not much later.
template <typename Wait> void expectTimesOut(Wait wait, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait(timeout));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, timeout);
    EXPECT_LT(elapsed, timeout + 2s);
}

} // namespace

TEST(DispatchWait, TasksBlockedOnASemaphoreDoNotStarveTheTaskThatReleasesThem) {
    constexpr int kWaiters = 64;
    struct Shared { // owned by the tasks too, so that a failure leaves nothing dangling
        DispatchSemaphore semaphore{0};
        std::atomic<int> released{0};
    };
    auto shared = std::make_shared<Shared>();
    auto queue = DispatchQueue::global();
    for (int i = 0; i < kWaiters; ++i)
        queue->async([shared] {
            (void)shared->semaphore.wait();
            shared->released.fetch_add(1);
        });
    queue->async([shared] {
        for (int i = 0; i < kWaiters; ++i)
            shared->semaphore.signal();
    });
    // Blocked workers are replaced at once; waiting for a stall watchdog would take seconds.
    EXPECT_TRUE(qvtest::waitUntil([&] { return shared->released.load() == kWaiters; }, 2s));
}

TEST(DispatchWait, TasksBlockedInTheKernelDoNotStarveTheTaskThatReleasesThem) {
    // Reads on a pipe block where the pool cannot see it; the watchdog must notice
    // that nothing finishes and lend a thread to the writer queued behind them.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // More readers than the pool has threads (idle ones left by earlier tests included)
    // or would start for work that merely looks busy.
    const int target = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    const int readers = std::max(detail::DispatchRuntime::instance().pool().stats().threads, target) + 2;
    std::atomic<int> done{0};
    std::atomic<int> returned{0};
    auto queue = DispatchQueue::global(DispatchPriority::Low);
    for (int i = 0; i < readers; ++i)
        queue->async([&] {
            char byte = 0;
            if (::read(pipeFds[0], &byte, 1) == 1)
                done.fetch_add(1);
            returned.fetch_add(1);
        });
    queue->async([&] {
        const std::vector<char> bytes(readers, 'x');
        EXPECT_EQ(::write(pipeFds[1], bytes.data(), bytes.size()), readers);
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done.load() == readers; }, 10s));
    ::close(pipeFds[1]); // on failure, end of file releases the readers still waiting
    ASSERT_TRUE(qvtest::waitUntil([&] { return returned.load() == readers; }, 10s));
    ::close(pipeFds[0]);
}

TEST(DispatchWait, SemaphoreCountsSignalsAndTimesOut) {
    DispatchSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(0ms)) << "initial value";
    expectTimesOut([&](auto timeout) { return semaphore.wait(timeout); }, 50ms);
    semaphore.signal();
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_FALSE(semaphore.wait(0ms));

    DispatchSemaphore owed(-1); // needs two signals before a wait passes
    owed.signal();
    EXPECT_FALSE(owed.wait(0ms));
    owed.signal();
    EXPECT_TRUE(owed.wait(std::chrono::milliseconds::max())) << "a huge timeout must not overflow";
}

// Waiters that find the signal while they still watch the count and waiters that have
// gone to sleep share the signals exactly: each signal lets one wait pass, none is lost.
TEST(DispatchWait, SemaphoreSignalsReachSpinningAndSleepingWaitersAlike) {
    constexpr int Waiters = 4, Rounds = 200;
    DispatchSemaphore semaphore(0);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < Waiters; ++i)
        waiters.emplace_back([&] {
            for (int round = 0; round < Rounds; ++round)
                passed += semaphore.wait(10s) ? 1 : 0;
        });
    for (int signal = 0; signal < Waiters * Rounds; ++signal) {
        if (signal % 50 == 0)
            std::this_thread::sleep_for(1ms); // long enough for the waiters to sleep
        semaphore.signal();
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed.load(), Waiters * Rounds);
    EXPECT_FALSE(semaphore.wait(0ms)) << "no signal counted twice";
}

// The waiter is woken after the signaller has let go of the lock, and may destroy the
// semaphore or group before the signal or leave has finished: nothing may touch it then
// (the sanitizer build sees it if something does).
TEST(DispatchWait, ASemaphoreOrGroupMayGoAwayAsSoonAsItsWaitReturns) {
    for (int round = 0; round < 300; ++round) {
        auto semaphore = std::make_unique<DispatchSemaphore>(0);
        std::thread signaller([signalled = semaphore.get()] { signalled->signal(); });
        ASSERT_TRUE(semaphore->wait(5s));
        semaphore.reset();
        signaller.join();

        auto group = std::make_unique<DispatchGroup>();
        group->enter();
        std::thread leaver([left = group.get()] { left->leave(); });
        ASSERT_TRUE(group->wait(5s));
        group.reset();
        leaver.join();
    }
}

TEST(DispatchWait, GroupWaitTimesOutOnTimeThenSucceedsOnceEmpty) {
    DispatchGroup group;
    EXPECT_TRUE(group.wait(0ms)) << "an empty group";
    group.enter();
    expectTimesOut([&](auto timeout) { return group.wait(timeout); }, 60ms);
    DispatchQueue::global()->after(20ms, [&] { group.leave(); });
    EXPECT_TRUE(group.wait(5s));
}

TEST(DispatchWait, GroupNotifyRunsOnItsQueueAfterEveryMember) {
    auto group = std::make_unique<DispatchGroup>();
    auto queue = DispatchQueue::serial(QStringLiteral("test.notify"));
    std::atomic<int> members{0};
    std::atomic<int> membersSeenByNotify{-1};
    std::atomic<bool> notifyOnQueue{false};
    DispatchSemaphore gate(0);
    constexpr int kMembers = 20;
    for (int i = 0; i < kMembers; ++i)
        group->async(DispatchQueue::global(), [&] {
            (void)gate.wait();
            members.fetch_add(1);
        });
    group->notify(queue, [&] {
        membersSeenByNotify = members.load();
        notifyOnQueue = queue->isCurrent();
    });
    group.reset(); // members and notifications keep what they need
    for (int i = 0; i < kMembers; ++i)
        gate.signal();
    ASSERT_TRUE(qvtest::waitUntil([&] { return membersSeenByNotify.load() >= 0; }));
    EXPECT_EQ(membersSeenByNotify.load(), kMembers);
    EXPECT_TRUE(notifyOnQueue.load());

    DispatchGroup empty;
    std::atomic<bool> ranAtOnce{false};
    empty.notify(DispatchQueue::main(), [&] { ranAtOnce = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return ranAtOnce.load(); }));
}

TEST(DispatchWaitDeathTest, UnbalancedGroupLeaveAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DispatchGroup group;
            group.leave();
        },
        "without a matching enter");
}

TEST(DispatchWait, OnceRunsOneFunctionEvenWhenThreadsRace) {
    DispatchOnceToken token;
    std::atomic<int> calls{0};
    std::atomic<int> sawInitialised{0};
    std::atomic<bool> go{false};
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            dispatchOnce(token, [&] { calls.fetch_add(1); });
            sawInitialised.fetch_add(calls.load() == 1 ? 1 : 0);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(sawInitialised.load(), kThreads) << "every caller returns after the function ran";
}
