// Queues: order, sync without deadlock, the main queue, after(), labels.

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Takes the thread that the application object lives in as the main thread, so that object must
// exist before this is called.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsTasksOneAtATimeInOrderAndOutlivesItsLastReference) {
    auto queue = DispatchQueue::serial(QStringLiteral("test.order"));
    std::vector<int> seen; // touched only by the queue's tasks
    // Counts the tasks between their first and last steps. A task that finds it above zero on
    // entry has caught another one still running.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    constexpr int kTasks = 500;
    for (int i = 0; i < kTasks; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            seen.push_back(i);
            inside.fetch_sub(1);
            // Raised last, so once it reaches kTasks every push_back is over and the test may read
            // seen without a lock.
            done.fetch_add(1);
        });
    }
    queue.reset(); // pending work keeps the queue alive
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load() == kTasks; }));
    EXPECT_FALSE(overlapped.load());
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(DispatchQueue, SerialQueueKeepsEachProducersOrder) {
    auto queue = DispatchQueue::serial(QStringLiteral("test.producers"));
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 300;
    // Sized before the producers start, so no task ever moves the outer vector. The lists need no
    // lock, because the one serial queue runs all the tasks that fill them.
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue->async([&, p, i] {
                    seen[p].push_back(i);
                    done.fetch_add(1);
                });
        });
    }
    for (auto& producer : producers)
        producer.join();
    // Waits for 8 * 300 = 2400 tasks. How the producers interleave is left open: only the order
    // within each one's list is checked.
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load() == kProducers * kPerProducer; }));
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(DispatchQueue, SyncWaitsForEarlierTasksAndRunsOnTheQueue) {
    auto queue = DispatchQueue::serial(QStringLiteral("test.sync"));
    int count = 0; // touched only on the queue
    for (int i = 0; i < 200; ++i)
        queue->async([&] { ++count; });
    int seenBySync = -1;
    bool wasCurrent = false;
    // This block stands behind the 200 increments, so reading 200 shows that sync() waited for all
    // of them. The captured locals can be read afterwards because sync() returns only once the
    // block has run.
    queue->sync([&] {
        seenBySync = count;
        wasCurrent = queue->isCurrent();
    });
    EXPECT_EQ(seenBySync, 200);
    EXPECT_TRUE(wasCurrent);
    EXPECT_FALSE(queue->isCurrent());
}

// Each row hops from a task of one queue into sync() on another (or the same)
// queue, the classic ways to deadlock a naive implementation.
TEST(DispatchQueue, SyncFromATaskDoesNotDeadlock) {
    auto a = DispatchQueue::serial(QStringLiteral("test.a"));
    auto b = DispatchQueue::serial(QStringLiteral("test.b"));
    struct Case {
        const char* name;
        DispatchQueuePtr outer;
        std::function<void(std::atomic<bool>&)> body;
    };
    // Each body sets ran from inside its innermost block, so ran stays false if that block is
    // skipped or sees the wrong queue. The first row also expects a to count as current inside b's
    // block, since a's task is still waiting underneath.
    const std::vector<Case> cases = {
        {"serial into another serial", a,
         [&](auto& ran) { b->sync([&] { ran = b->isCurrent() && a->isCurrent(); }); }},
        {"serial into itself runs in place", a, [&](auto& ran) { a->sync([&] { ran = a->isCurrent(); }); }},
        {"serial into another and back", a,
         [&](auto& ran) { b->sync([&] { a->sync([&] { ran = a->isCurrent(); }); }); }},
        {"serial into a global queue", a,
         [&](auto& ran) {
             DispatchQueue::global()->sync([&] { ran = DispatchQueue::global()->isCurrent(); });
         }},
        {"worker into the main queue", DispatchQueue::global(),
         [&](auto& ran) { DispatchQueue::main()->sync([&] { ran = onMainThread(); }); }},
        {"main queue into itself runs in place", DispatchQueue::main(),
         [&](auto& ran) { DispatchQueue::main()->sync([&] { ran = onMainThread(); }); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> ran{false};
        // Set after the body, so the two flags tell failures apart: a deadlock leaves returned
        // false, while a block run in the wrong place leaves only ran false.
        std::atomic<bool> returned{false};
        // Started with async() so that a deadlock blocks the queue's thread and not the test,
        // which then reports the row by name when its wait runs out.
        c.outer->async([&] {
            c.body(ran);
            returned = true;
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return returned.load(); })) << c.name;
        EXPECT_TRUE(ran.load()) << c.name;
    }
}

TEST(DispatchQueue, MainQueueRunsWorkFromAWorkerOnTheMainThreadInOrder) {
    // Needs no lock as long as its tasks run on the main thread, because the wait below reads its
    // size there too.
    std::vector<int> seen;
    std::atomic<bool> allOnMain{true};
    DispatchQueue::global()->async([&] {
        for (int i = 0; i < 100; ++i)
            dispatchAsyncMain([&, i] {
                // Once false it stays false. The separate load and store are enough because the
                // main queue runs these tasks one after another.
                allOnMain = allOnMain && onMainThread();
                seen.push_back(i);
            });
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 100; }));
    EXPECT_TRUE(allOnMain.load());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(DispatchQueue, AfterFiresNotBeforeItsDelayOnItsQueue) {
    const std::vector<DispatchQueuePtr> queues = {DispatchQueue::main(), DispatchQueue::global(),
                                                  DispatchQueue::serial(QStringLiteral("test.after"))};
    constexpr auto kDelay = 40ms;
    for (const DispatchQueuePtr& queue : queues) {
        std::atomic<bool> fired{false};
        std::atomic<bool> onQueue{false};
        std::chrono::steady_clock::duration elapsed{};
        // Taken before after() is called, so the time spent scheduling can only lengthen the
        // measured span. Only the lower bound is checked, because a busy machine may fire late.
        const auto start = std::chrono::steady_clock::now();
        queue->after(kDelay, [&] {
            elapsed = std::chrono::steady_clock::now() - start;
            onQueue = queue->isCurrent();
            // Set last: elapsed is a plain variable, and the test reads it only after it has seen
            // fired.
            fired = true;
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return fired.load(); })) << queue->label().toStdString();
        EXPECT_GE(elapsed, kDelay) << queue->label().toStdString();
        EXPECT_TRUE(onQueue.load()) << queue->label().toStdString();
    }
}

TEST(DispatchQueue, AfterOrdersTasksByDeadline) {
    auto queue = DispatchQueue::serial(QStringLiteral("test.after.order"));
    std::vector<int> seen;
    std::atomic<int> done{0};
    // Deadlines far enough apart that a loaded machine pausing this thread between two
    // calls cannot swap them.
    const std::vector<std::pair<double, int>> plan = {{0.5, 3}, {0.0, 1}, {-5.0, 0}, {0.25, 2}};
    // The tags give the expected order, not the order of the calls, which is 3, 1, 0, 2. The
    // negative delay of -5.0 counts as already due.
    for (const auto& [seconds, tag] : plan)
        queue->after(seconds, [&, tag = tag] {
            seen.push_back(tag);
            done.fetch_add(1);
        });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load() == 4; }));
    // Tags 0 and 1 are both due at once; only their place before the later ones matters.
    ASSERT_EQ(seen.size(), 4u);
    // Accepts 0, 1 and 1, 0 alike, since the larger of both is 1. A 2 among the first two would
    // fail.
    EXPECT_LT(std::max(seen[0], seen[1]), 2);
    EXPECT_EQ(seen[2], 2);
    EXPECT_EQ(seen[3], 3);
}

TEST(DispatchQueue, AfterFromManyThreadsFiresEveryTaskOnTime) {
    // The timer thread waits for the first deadline while later ones pile up from
    // several threads (its storage grows meanwhile); none may be lost, early or doubled.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    struct Shared {
        std::atomic<int> fired{0};
        std::atomic<int> early{0};
    };
    // Each task owns a share of the counters and copies its delay and start time, so a task that
    // fires after a failed wait has ended the test still finds valid memory.
    auto shared = std::make_shared<Shared>();
    auto queue = DispatchQueue::global();
    const auto schedule = [&](std::chrono::milliseconds delay) {
        const auto start = std::chrono::steady_clock::now();
        queue->after(delay, [shared, delay, start] {
            if (std::chrono::steady_clock::now() - start < delay)
                shared->early.fetch_add(1);
            shared->fired.fetch_add(1);
        });
    };
    // Scheduled before the threads start, so that the timer is already waiting for 30 ms when the
    // other deadlines, of 40 ms or more, arrive.
    schedule(30ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The delays lie between 40 and 64 ms and are not in ascending order. For t = 0 they
            // begin 40, 47, 54, 61, 43, so later calls often have to be placed before earlier
            // ones.
            for (int i = 0; i < kPerThread; ++i)
                schedule(std::chrono::milliseconds(40 + (i * 7 + t) % 25));
        });
    for (auto& thread : threads)
        thread.join();
    constexpr int kTotal = 1 + kThreads * kPerThread;
    ASSERT_TRUE(qvtest::waitUntil([&] { return shared->fired.load() == kTotal; }));
    // The wait above ends as soon as 1 + 4 * 400 = 1601 tasks have fired. This pause gives a task
    // that fires twice the time to push the count past that.
    qvtest::spinEventLoop(30ms);
    EXPECT_EQ(shared->fired.load(), kTotal);
    EXPECT_EQ(shared->early.load(), 0);
}

TEST(DispatchQueue, CurrentLabelNamesTheInnermostQueue) {
    auto outer = DispatchQueue::serial(QStringLiteral("test.outer"));
    auto inner = DispatchQueue::serial(QStringLiteral("test.inner"));
    QString inOuter, inInner, afterInner;
    bool innerSeesOuterAsOther = true;
    outer->sync([&] {
        inOuter = DispatchQueue::currentLabel();
        inner->sync([&] {
            inInner = DispatchQueue::currentLabel();
            innerSeesOuterAsOther = !outer->isCurrent();
        });
        afterInner = DispatchQueue::currentLabel();
    });
    EXPECT_EQ(inOuter, QStringLiteral("test.outer"));
    EXPECT_EQ(inInner, QStringLiteral("test.inner"));
    EXPECT_EQ(afterInner, QStringLiteral("test.outer"));
    EXPECT_FALSE(innerSeesOuterAsOther); // the waiting outer queue is still held by this thread
    // Outside any task the test's own thread reports the main queue's label, whereas the plain
    // thread below belongs to no queue and reports an empty one.
    EXPECT_EQ(DispatchQueue::currentLabel(), DispatchQueue::main()->label());

    // Starts with a text, so an empty result can only come from currentLabel().
    QString onPlainThread = QStringLiteral("unset");
    std::thread([&] { onPlainThread = DispatchQueue::currentLabel(); }).join();
    EXPECT_TRUE(onPlainThread.isEmpty());
}

// An owner whose last reference travels inside a task may close itself with sync()
// on its own queue when the closure is destroyed, after the task body has returned.
TEST(DispatchQueue, ClosureDestroyedAfterItsTaskMaySyncOntoTheSameQueue) {
    struct SelfClosing {
        DispatchQueuePtr queue;
        std::atomic<bool>* closed = nullptr;
        // Runs while the queue is disposing of the closure. If sync() then waited for a turn that
        // cannot come before this destructor returns, the queue would hang and closed would stay
        // false.
        ~SelfClosing() {
            queue->sync([this] { *closed = true; });
        }
    };
    auto queue = DispatchQueue::serial(QStringLiteral("test.self-closing"));
    std::atomic<bool> closed{false};
    auto owner = std::make_shared<SelfClosing>();
    owner->queue = queue;
    owner->closed = &closed;
    // The move leaves the test without a reference, so the owner dies with the closure and not at
    // the end of this scope. The body is empty because only that destruction matters.
    queue->async([owner = std::move(owner)] {});
    EXPECT_TRUE(qvtest::waitUntil([&] { return closed.load(); }));
}

namespace {
// Guards g_announced, since the hook is called on whichever thread runs the task.
std::mutex g_hookMutex;
std::vector<std::string> g_announced;

// A null label means that no queue is current any more. It is stored as a text because a
// std::string cannot be built from a null pointer.
void recordLabel(const char* label) {
    std::lock_guard lock(g_hookMutex);
    g_announced.emplace_back(label ? label : "(none)");
}
} // namespace

TEST(DispatchQueue, TaskStartHookNamesTheQueueWhileItsTaskRuns) {
    DispatchQueue::setTaskStartHook(recordLabel);
    auto queue = DispatchQueue::serial(QStringLiteral("hook.outer"));
    auto inner = DispatchQueue::serial(QStringLiteral("hook.inner"));
    queue->sync([&] { inner->sync([] {}); });
    // Removed before the check so that tasks of later tests add nothing to the list.
    DispatchQueue::setTaskStartHook(nullptr);
    std::lock_guard lock(g_hookMutex);
    // The hook also reports the way back: outer starts, inner starts, outer is named again when
    // inner's block returns, and null follows when outer's block ends.
    EXPECT_EQ(g_announced, (std::vector<std::string>{"hook.outer", "hook.inner", "hook.outer", "(none)"}));
}
