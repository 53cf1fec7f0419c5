// The worker pool on its own (priorities, shrinking when idle, stopping), and the
// runtime after it has shut down.

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

namespace {

// Set by the destructor of an object the program made after its queues; exit's
// destructors take such an object before the queues stop.
std::atomic<bool> programObjectDestroyed{false};
struct ProgramObject {
    ~ProgramObject() { programObjectDestroyed = true; }
};

} // namespace

// Runs in a child process, which it ends. A task still running when the program ends (a
// parse taking its last steps as the program quits) finishes before exit's destructors
// take the program's objects, and a task queued behind it runs too.
TEST(DispatchShutdownDeathTest, WorkRunningAtTheProgramsEndFinishesBeforeItsObjectsGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto endWhileATaskRuns = [] {
        std::atomic<bool> ending{false};
        std::atomic<bool> queuedRan{false};
        DispatchSemaphore started(0);
        auto queue = DispatchQueue::serial(QStringLiteral("test.end"));
        queue->async([&] {
            started.signal();
            while (!ending)
                std::this_thread::sleep_for(1ms);
            // Its last steps, once the end has begun.
            const auto until = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < until) {
                if (programObjectDestroyed) {
                    std::fputs("a task used an object that the program's end had destroyed\n", stderr);
                    std::_Exit(3);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        queue->async([&] { queuedRan = true; });
        if (!started.wait(10s))
            std::_Exit(5);
        static ProgramObject object;
        ending = true;
        const bool ended = platform::endQueuedWork(10s);
        if (!ended || !queuedRan) {
            std::fprintf(stderr, "ended: %d, the queued task ran: %d\n", int(ended), int(queuedRan.load()));
            std::_Exit(4);
        }
        std::exit(0);
    };
    EXPECT_EXIT(endWhileATaskRuns(), ::testing::ExitedWithCode(0), "");
}

// A task that never ends (a read from a share whose server went quiet) holds the end only
// for its limit, and is told: the program then ends at once.
TEST(DispatchShutdownDeathTest, WorkThatNeverEndsHoldsTheProgramsEndOnlyForItsLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto endWhileATaskHangs = [] {
        DispatchSemaphore started(0);
        DispatchSemaphore never(0);
        DispatchQueue::global()->async([&] {
            started.signal();
            (void)never.wait();
        });
        if (!started.wait(10s))
            std::_Exit(5);
        const auto begun = std::chrono::steady_clock::now();
        const bool ended = platform::endQueuedWork(200ms);
        const auto took = std::chrono::steady_clock::now() - begun;
        std::fflush(nullptr);
        std::_Exit(!ended && took < 5s ? 0 : 4);
    };
    EXPECT_EXIT(endWhileATaskHangs(), ::testing::ExitedWithCode(0), "");
}
