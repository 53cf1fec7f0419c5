// The kit's queue layer: order and labels of serial queues, a pool that never starves a
// blocked task, delayed work, groups, timers and the one-at-a-time operation queue.

#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/base/KELQueue.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A latch a test waits on with a bound.
class Latch {
public:
    explicit Latch(int count)
        : count_(count) {}
    void countDown() {
        std::lock_guard lock(mutex_);
        if (--count_ <= 0)
            done_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout, [&] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_;
};

// A system with no thread to give while `refuseThreads` is set: the start throws as
// std::thread does there.
std::atomic<bool> refuseThreads{false};
std::atomic<int> refusedStarts{0};

void startOrRefuse(kel::Task body) {
    if (refuseThreads.load()) {
        ++refusedStarts;
        throw std::system_error(EAGAIN, std::generic_category(), "thread start refused by the test");
    }
    std::thread(std::move(body)).detach();
}

} // namespace

TEST(KELQueue, SerialQueueRunsInOrderUnderItsLabelAndSyncFromItselfDoesNotDeadlock) {
    auto queue = kel::DispatchQueue::create(QStringLiteral("com.faultline.test-serial"));
    std::vector<int> order;
    std::atomic<bool> labelled{true};
    Latch done(1);
    for (int i = 0; i < 50; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            if (std::strcmp(kel::currentQueueLabel(), "com.faultline.test-serial") != 0)
                labelled = false;
        });
    }
    queue->async([&] {
        queue->sync([&] { order.push_back(50); }); // from the queue itself: runs at once
        done.countDown();
    });
    ASSERT_TRUE(done.wait());
    std::vector<int> expected(51);
    for (int i = 0; i <= 50; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(labelled);
    EXPECT_EQ(kel::currentQueueLabel(), nullptr);
}

// Two tasks block until a third, queued after them, releases them: the pool must grow a
// thread for it rather than wait for a busy one.
TEST(KELQueue, BlockedTasksNeverStarveTheTaskThatReleasesThem) {
    kel::DispatchGroup gate;
    gate.enter();
    Latch released(2);
    for (int i = 0; i < 2; ++i) {
        kel::globalQueue().async([&] {
            if (gate.wait(10s))
                released.countDown();
        });
    }
    kel::globalQueue().async([&] { gate.leave(); });
    EXPECT_TRUE(released.wait(10s));
}

// The threads of a burst end once idle: they must not stand beside the program's own
// for long after the kit's start-up work.
TEST(KELQueue, ABurstsThreadsEndOnceIdle) {
    const auto threads = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                   std::filesystem::directory_iterator()); };
    kel::setIdlePoolThreadLifetime(50ms);
    const auto before = threads();
    kel::DispatchGroup gate;
    gate.enter();
    Latch running(6);
    Latch done(6);
    for (int i = 0; i < 6; ++i) {
        kel::globalQueue().async([&] {
            running.countDown();
            gate.wait(10s);
            done.countDown();
        });
    }
    ASSERT_TRUE(running.wait(10s));
    EXPECT_GT(threads(), before);
    gate.leave();
    ASSERT_TRUE(done.wait(10s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return threads() <= before; }, 5s)) << threads() << " threads, " << before << " before";
    kel::setIdlePoolThreadLifetime(2s);
}

TEST(KELQueue, ThreadLabelsAreReadableFromAnotherThread) {
    auto queue = kel::DispatchQueue::create(QStringLiteral("com.faultline.test-labelled"));
    std::atomic<int> tid{0};
    kel::DispatchGroup hold;
    hold.enter();
    Latch running(1);
    Latch ended(1);
    queue->async([&] {
        tid = int(::syscall(SYS_gettid));
        running.countDown();
        (void)hold.wait(5s);
        ended.countDown();
    });
    ASSERT_TRUE(running.wait());
    const char* label = kel::queueLabelForThread(tid);
    hold.leave();
    EXPECT_TRUE(ended.wait());
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, "com.faultline.test-labelled");
}

TEST(KELQueue, AfterRunsNoSoonerThanAskedAndCanBeCancelled) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> waited{-1};
    Latch fired(1);
    kel::after(50ms, [&] {
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        fired.countDown();
    });
    std::atomic<bool> cancelledRan{false};
    const quint64 token = kel::after(30ms, [&] { cancelledRan = true; });
    EXPECT_TRUE(kel::cancelAfter(token));
    ASSERT_TRUE(fired.wait());
    EXPECT_GE(waited.load(), 50);
    EXPECT_FALSE(cancelledRan);
}

TEST(KELQueue, GroupWaitsWithABoundAndNotifiesWhenEmpty) {
    kel::DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(20ms));
    Latch notified(1);
    group.notify(std::shared_ptr<kel::Executor>(&kel::globalQueue(), [](kel::Executor*) {}), [&] { notified.countDown(); });
    group.leave();
    EXPECT_TRUE(group.wait(1s));
    EXPECT_TRUE(notified.wait());
}

TEST(KELQueue, TimerSourceRepeatsUntilCancelled) {
    std::atomic<int> fires{0};
    auto queue = kel::DispatchQueue::create(QStringLiteral("com.faultline.test-timer"));
    kel::TimerSource timer(queue, 10ms, 5ms, [&] { ++fires; });
    timer.start();
    EXPECT_TRUE(qvtest::waitUntil([&] { return fires >= 3; }));
    timer.cancel();
    queue->sync([] {});
    const int afterCancel = fires;
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(fires.load(), afterCancel);
}

TEST(KELQueue, OperationQueueOfOneRunsOperationsOneAtATime) {
    auto queue = kel::OperationQueue::create(QStringLiteral("com.faultline.mac.work-queue"), 1);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 8; ++i) {
        queue->addOperationWithBlock([&] {
            const int now = ++running;
            most = std::max(most.load(), now);
            kel::DispatchGroup pause; // a short stay, so that an overlap would show
            pause.enter();
            (void)pause.wait(2ms);
            --running;
        });
    }
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(5s));
    EXPECT_EQ(most.load(), 1);
    EXPECT_TRUE(queue->operations().isEmpty());
}

// Threads the system refuses (a process near its memory limit): the pool goes on with the
// threads it has, the next task queued tries again, and delayed work waits for its thread.
// Each case in a process of its own, so that the pool starts empty.
TEST(KELQueueDeathTest, AThreadThatCannotStartLeavesThePoolToTheThreadsItHas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::fflush(stderr);
        ::_exit(1);
    };
    // No thread at all: what was queued meanwhile runs once a thread can start.
    const auto noThreadAtAll = [&] {
        crashtest::LogCatcher log;
        kel::setThreadStarter(startOrRefuse);
        std::atomic<int> ran{0};
        std::atomic<int> fired{0};
        refuseThreads = true;
        kel::globalQueue().async([&] { ++ran; });
        kel::after(1ms, [&] { ++fired; });
        if (refusedStarts != 2)
            fail("the task and the delayed task did not each ask for a thread");
        refuseThreads = false;
        kel::globalQueue().async([&] { ++ran; });
        kel::after(1ms, [&] { ++fired; });
        if (!qvtest::waitUntil([&] { return ran == 2 && fired == 2; }))
            fail("the work queued while no thread could start did not run");
        if (!log.contains(QStringLiteral("[Keel] Unable to start a thread for the kit's queues")))
            fail("the refused start was not logged");
        ::_exit(0);
    };
    // The pool's one thread busy and no other to be had: it takes the waiting tasks once free.
    const auto oneBusyThread = [&] {
        kel::setThreadStarter(startOrRefuse);
        Latch release(1);
        Latch busy(1);
        kel::globalQueue().async([&] {
            busy.countDown();
            release.wait(10s);
        });
        if (!busy.wait())
            fail("the blocking task did not start");
        refuseThreads = true;
        std::atomic<int> ran{0};
        for (int i = 0; i < 3; ++i)
            kel::globalQueue().async([&] { ++ran; });
        if (refusedStarts != 3)
            fail("the tasks beside the busy thread did not each ask for a thread");
        release.countDown();
        if (!qvtest::waitUntil([&] { return ran == 3; }))
            fail("the busy thread did not take the waiting tasks");
        ::_exit(0);
    };
    EXPECT_EXIT(noThreadAtAll(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(oneBusyThread(), ::testing::ExitedWithCode(0), "");
}
