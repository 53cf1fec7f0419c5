#include "browse/QVQuitGate.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// Closing waits for the work already inside, and only for it: work that comes after
// the close is refused, so nothing paints or encodes once the application is going.
TEST(QVQuitGate, ClosingWaitsForWorkInsideAndRefusesWorkAfter) {
    QVQuitGate gate;
    std::promise<void> release;
    std::atomic<bool> workEnded{false};
    std::promise<void> entered;
    std::thread worker([&] {
        const QVQuitGatePass pass(gate);
        ASSERT_TRUE(pass.entered());
        entered.set_value();
        release.get_future().wait();
        workEnded = true;
    });
    entered.get_future().wait();
    EXPECT_EQ(gate.inside(), 1);

    auto closing = std::async(std::launch::async, [&] { return gate.closeAndWait(10s); });
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout) << "the close did not wait for the worker";
    release.set_value();
    EXPECT_TRUE(closing.get());
    EXPECT_TRUE(workEnded) << "the close returned before the work inside had ended";
    worker.join();

    const QVQuitGatePass late(gate);
    EXPECT_FALSE(late.entered());
    EXPECT_EQ(gate.inside(), 0);
}

// A worker that never leaves does not hold the quit for ever.
TEST(QVQuitGate, ClosingGivesUpAfterItsBound) {
    QVQuitGate gate;
    ASSERT_TRUE(gate.enter());
    EXPECT_FALSE(gate.closeAndWait(20ms));
    gate.leave();
    EXPECT_TRUE(gate.closeAndWait(0ms));
}
