/*
 * Exercises NotificationCenter: filtering by name and sender, delivery on the posting thread
 * before post() returns, and what observers may do while they run. Tests with a center of their
 * own do not affect each other, while those using defaultCenter() share it with the rest of the
 * process and must remove what they add. The threaded tests steer their workers with flags, so
 * that the moment under test is reached on purpose and not by luck.
 */
#include "platform/foundation/NotificationCenter.h"

#include "tests/platform/foundation/LoaderHold.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::ScopedObserver;

namespace {

const QString NameA = QStringLiteral("QVTestDidA");
const QString NameB = QStringLiteral("QVTestDidB");

} // namespace

// An empty name matches every name and a null sender every sender. So the post of NameB without a
// sender reaches the third observer but not the fourth, which waits for &second.
TEST(NotificationCenter, DeliversByNameAndSenderSynchronouslyOnThePostingThread) {
    NotificationCenter center;
    const int first = 0, second = 0;
    struct Case {
        QString name;
        const void* sender;
        QStringList received;
    };
    // Filled completely before the loop, as each observer keeps a reference to its element and a
    // growing vector would move it.
    std::vector<Case> cases = {
        {NameA, nullptr, {}}, {NameA, &first, {}}, {QString(), nullptr, {}}, {NameB, &second, {}}};
    std::vector<NotificationCenter::ObserverToken> tokens;
    const auto postingThread = std::this_thread::get_id();
    for (Case& c : cases) {
        tokens.push_back(center.addObserver(c.name, c.sender, [&c, postingThread](const Notification& n) {
            EXPECT_EQ(std::this_thread::get_id(), postingThread);
            c.received.append(n.name + QLatin1Char(':') + n.userInfo.value(QStringLiteral("k")).toString());
        }));
    }
    center.post(NameA, &first, {{QStringLiteral("k"), QStringLiteral("1")}});
    center.post(NameA, &second, {{QStringLiteral("k"), QStringLiteral("2")}});
    center.post(NameB, nullptr, {{QStringLiteral("k"), QStringLiteral("3")}});

    EXPECT_EQ(cases[0].received, QStringList({NameA + QStringLiteral(":1"), NameA + QStringLiteral(":2")}));
    EXPECT_EQ(cases[1].received, QStringList({NameA + QStringLiteral(":1")}));
    EXPECT_EQ(cases[2].received, QStringList({NameA + QStringLiteral(":1"), NameA + QStringLiteral(":2"),
                                              NameB + QStringLiteral(":3")}));
    EXPECT_EQ(cases[3].received, QStringList()); // NameB but from another sender
    EXPECT_EQ(std::set(tokens.begin(), tokens.end()).size(), tokens.size());
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), 0u), 0);
}

// Relies on observers being called in the order they were added. In the first post the remover
// runs and takes out later before its turn, then self removes itself; the second post finds the
// remover alone, hence three calls.
TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalledAgain) {
    NotificationCenter center;
    QStringList calls;
    // Declared ahead because the callbacks refer to tokens that addObserver() has yet to return.
    NotificationCenter::ObserverToken self = 0, later = 0;
    [[maybe_unused]] const auto remover = center.addObserver(NameA, nullptr, [&](const Notification&) {
        calls.append(QStringLiteral("remover"));
        center.removeObserver(later); // later in this same delivery
    });
    self = center.addObserver(NameA, nullptr, [&](const Notification&) {
        calls.append(QStringLiteral("self"));
        center.removeObserver(self); // removes itself while running
    });
    later = center.addObserver(NameA, nullptr,
                               [&](const Notification&) { calls.append(QStringLiteral("later")); });

    center.post(NameA);
    center.post(NameA);
    EXPECT_EQ(calls,
              QStringList({QStringLiteral("remover"), QStringLiteral("self"), QStringLiteral("remover")}));
}

TEST(NotificationCenter, ObserversMayPostAndAddObserversWhileBeingCalled) {
    NotificationCenter center;
    int innerCalls = 0;
    std::vector<NotificationCenter::ObserverToken> added;
    const auto outer = center.addObserver(NameA, nullptr, [&](const Notification&) {
        added.push_back(center.addObserver(NameB, nullptr, [&](const Notification&) { ++innerCalls; }));
        center.post(NameB); // would deadlock if observers ran under the centre's lock
    });
    center.post(NameA);
    EXPECT_EQ(innerCalls, 1);
    // Only the outer observer goes; the one it added for NameB stays, so the next post raises
    // innerCalls from 1 to 2.
    center.removeObserver(outer);
    center.post(NameB);
    EXPECT_EQ(innerCalls, 2);
}

// removeObserver() must not return while the callback still runs elsewhere, because its caller may
// then destroy what the callback uses. Here the observer spins until released, and the remover
// notes whether it had finished when the removal returned.
TEST(NotificationCenter, RemovalWaitsForTheObserverRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered = false, release = false, finished = false;
    const auto token = center.addObserver(NameA, nullptr, [&](const Notification&) {
        entered = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { center.post(NameA); });
    // Removal must start after the callback was entered; any earlier, it could simply prevent the
    // call and prove nothing.
    ASSERT_TRUE(qvtest::waitUntil([&] { return entered.load(); }));

    std::atomic<bool> removed = false, finishedWhenRemoved = false;
    std::thread remover([&] {
        center.removeObserver(token);
        finishedWhenRemoved = finished.load();
        removed = true;
    });
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    release = true;
    poster.join();
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved.load());
}

TEST(NotificationCenter, ScopedObserverRemovesOnDestructionAndMovesOwnership) {
    NotificationCenter center;
    int calls = 0;
    {
        ScopedObserver moved;
        {
            ScopedObserver scoped(center,
                                  center.addObserver(NameA, nullptr, [&](const Notification&) { ++calls; }));
            // Ownership passes to the outer object, so the end of this block leaves the observer
            // registered and the end of the next one removes it.
            moved = std::move(scoped);
            EXPECT_FALSE(scoped);
        }
        center.post(NameA); // the moved-from observer removed nothing
        EXPECT_EQ(calls, 1);
    }
    center.post(NameA);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RecorderCollectsPostsFromWorkerThreads) {
    constexpr int threads = 4, postsPerThread = 200;
    qvtest::NotificationRecorder recorder({NameA});
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < postsPerThread; ++i) {
                NotificationCenter::defaultCenter().post(NameA, nullptr,
                                                         {{QStringLiteral("i"), t * 1000 + i}});
                NotificationCenter::defaultCenter().post(NameB);
            }
        });
    }
    // Observers come and go while the workers post.
    for (int i = 0; i < 100; ++i)
        ScopedObserver churn(NameA, nullptr, [](const Notification&) {});
    // Waits for 4 * 200 = 800 posts while workers may still be running; the count is taken again
    // after the joins, to catch any extra ones.
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(NameA) == threads * postsPerThread; }));
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(recorder.count(NameA), threads * postsPerThread);
    EXPECT_EQ(recorder.count(NameB), 0);
    ASSERT_TRUE(recorder.last(NameA).has_value());
    EXPECT_EQ(recorder.last(NameA)->name, NameA);
    EXPECT_FALSE(recorder.last(NameB).has_value());
}

// A thread's first delivery does not wait for a library being loaded on another thread.
// The dynamic loader's lock is held while a library loads (here by a constructor that
// waits for the test); a thread-local with a destructor registers it under that lock at
// its first use. The main thread's first notification waited so for GStreamer's decoders'
// plugin (177 libraries, a tenth of a second) while a film's window was being made.
TEST(NotificationCenter, AThreadsFirstDeliveryDoesNotWaitForALibraryBeingLoaded) {
    // Returns once the library's constructor was reached or the loading failed, so on success the
    // lock is already held when the post starts.
    qvtest::LoaderHold loading;
    std::atomic<int> delivered = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(NameA, nullptr, [&](const Notification&) {
        ++delivered;
    });
    // A thread of its own: its first delivery is this one.
    auto posted = std::async(std::launch::async, [] { NotificationCenter::defaultCenter().post(NameA, nullptr); });
    const bool done = posted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Let go before the unlimited wait that follows: a delivery stuck on the loader's lock can
    // then end, and the test fails instead of hanging.
    const bool released = loading.release();
    posted.wait();
    NotificationCenter::defaultCenter().removeObserver(token);
    // Checked after the cleanup, since a fatal assertion leaves the test at once and the observer
    // refers to a local counter. Without the lock held, a quick delivery would prove nothing.
    ASSERT_TRUE(loading.held());
    ASSERT_TRUE(released);
    EXPECT_TRUE(done) << "the delivery waited for the library's loading";
    EXPECT_EQ(delivered, 1);
}
