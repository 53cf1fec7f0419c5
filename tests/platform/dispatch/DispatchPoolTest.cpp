// The worker pool on its own (priorities, shrinking when idle, stopping), and the
// runtime after it has shut down.

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using platform::detail::DispatchPool;
using namespace std::chrono_literals;

namespace {

// A pool with a single thread, so that queued jobs wait behind a blocking one.
DispatchPool::Limits oneThread() {
    DispatchPool::Limits limits{};
    limits.targetActive = 1;
    limits.maxThreads = 1;
    return limits;
}

// Counts how many copies of a job's captures were destroyed.
struct DropCounter {
    explicit DropCounter(std::atomic<int>* counter)
        : destroyed(counter) {}
    ~DropCounter() { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
};

} // namespace

TEST(DispatchPool, TakesHigherPriorityJobsFirstAndKeepsFifoWithinOne) {
    DispatchPool pool(oneThread());
    DispatchSemaphore gate(0);
    std::mutex mutex;
    std::vector<QString> order;
    pool.submit(DispatchPriority::Default, [&] { (void)gate.wait(); });
    const std::vector<std::pair<DispatchPriority, QString>> jobs = {
        {DispatchPriority::Background, QStringLiteral("background")},
        {DispatchPriority::Low, QStringLiteral("low 1")},
        {DispatchPriority::Default, QStringLiteral("default")},
        {DispatchPriority::Low, QStringLiteral("low 2")},
        {DispatchPriority::High, QStringLiteral("high")},
    };
    for (const auto& [priority, name] : jobs)
        pool.submit(priority, [&, name = name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    gate.signal();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == jobs.size();
    }));
    const std::vector<QString> expected = {QStringLiteral("high"), QStringLiteral("default"),
                                           QStringLiteral("low 1"), QStringLiteral("low 2"),
                                           QStringLiteral("background")};
    EXPECT_EQ(order, expected);
}

TEST(DispatchPool, GrowsForBlockedWorkersAndShrinksWhenIdle) {
    DispatchPool::Limits limits{};
    limits.targetActive = 2;
    limits.idleTimeout = 50ms;
    DispatchPool pool(limits);
    DispatchSemaphore gate(0);
    std::atomic<int> done{0};
    constexpr int kBlocked = 6;
    for (int i = 0; i < kBlocked; ++i)
        pool.submit(DispatchPriority::Default, [&] {
            (void)gate.wait();
            done.fetch_add(1);
        });
    ASSERT_TRUE(qvtest::waitUntil([&] { return pool.stats().blocked == kBlocked; }));
    EXPECT_GE(pool.stats().threads, kBlocked);
    for (int i = 0; i < kBlocked; ++i)
        gate.signal();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load() == kBlocked; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return pool.stats().threads == 0; }));
}

TEST(DispatchPool, StopDropsQueuedJobsLetsTheRunningOneFinishAndRefusesNewOnes) {
    DispatchPool pool(oneThread());
    DispatchSemaphore started(0);
    DispatchSemaphore gate(0);
    std::atomic<bool> runningJobFinished{false};
    std::atomic<int> queuedRan{0};
    std::atomic<int> destroyed{0};
    pool.submit(DispatchPriority::Default, [&] {
        started.signal();
        (void)gate.wait();
        runningJobFinished = true;
    });
    ASSERT_TRUE(started.wait(5s));
    constexpr int kQueued = 3;
    for (int i = 0; i < kQueued; ++i) {
        auto counter = std::make_shared<DropCounter>(&destroyed);
        pool.submit(DispatchPriority::Default, [&, counter] { queuedRan.fetch_add(1); });
    }
    bool joined = false;
    std::thread stopper([&] { joined = pool.stop(5s); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return destroyed.load() == kQueued; }));
    gate.signal();
    stopper.join();
    EXPECT_TRUE(joined);
    EXPECT_TRUE(runningJobFinished.load());
    EXPECT_EQ(queuedRan.load(), 0);

    auto late = std::make_shared<DropCounter>(&destroyed);
    pool.submit(DispatchPriority::High, [&, late] { queuedRan.fetch_add(1); });
    late.reset();
    EXPECT_EQ(destroyed.load(), kQueued + 1);
    EXPECT_EQ(pool.stats().threads, 0);
}

// Runs in a child process: the runtime it stops is that process's own.
TEST(DispatchShutdownDeathTest, AfterShutdownWorkIsDroppedAndNoWaiterIsStranded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto afterShutdown = [] {
        platform::detail::DispatchRuntime::instance().shutdown();
        std::atomic<int> ran{0};
        auto queue = DispatchQueue::serial(QStringLiteral("test.shutdown"));
        queue->async([&] { ran.fetch_add(1); });
        DispatchQueue::global()->async([&] { ran.fetch_add(1); });
        DispatchQueue::global()->after(0ms, [&] { ran.fetch_add(1); });
        bool syncRan = false;
        queue->sync([&] { syncRan = true; }); // must not wait for the dropped task's turn
        DispatchGroup group;
        group.async(queue, [&] { ran.fetch_add(1); });
        const bool groupEmptied = group.wait(5s);
        qvtest::spinEventLoop(20ms);
        std::exit(ran.load() == 0 && syncRan && groupEmptied ? 0 : 1);
    };
    EXPECT_EXIT(afterShutdown(), ::testing::ExitedWithCode(0), "");
}
