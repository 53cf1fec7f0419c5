#include "platform/foundation/ProcessSetup.h"

#include "tests/platform/foundation/LoaderHold.h"

#include <gtest/gtest.h>

#include <QVariantAnimation>

#include <chrono>
#include <future>

namespace {

// A thread's first animation (a player window's spinner, on the main thread) does not
// wait for a library being loaded on another thread once the thread's animation timer
// was made ahead, as the program makes the main thread's. Made at the first animation,
// the timer registers a per-thread destructor, under the dynamic loader's lock: the
// first film's window then waited a tenth of a second for GStreamer's decoders.
TEST(ProcessSetup, AThreadsFirstAnimationDoesNotWaitForALibraryBeingLoaded) {
    std::promise<void> timerMade;
    std::promise<void> loading;
    auto animated = std::async(std::launch::async, [&] {
        platform::makeAnimationTimerNow();
        timerMade.set_value();
        loading.get_future().wait();
        QVariantAnimation spinner;
        spinner.setStartValue(0);
        spinner.setEndValue(360);
        spinner.setDuration(1000);
        spinner.setLoopCount(-1);
        spinner.start();
        spinner.setCurrentTime(40);
        spinner.stop();
    });
    timerMade.get_future().wait();
    qvtest::LoaderHold hold;
    loading.set_value();
    const bool done = animated.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const bool released = hold.release();
    animated.wait();
    ASSERT_TRUE(hold.held());
    ASSERT_TRUE(released);
    EXPECT_TRUE(done) << "the thread's first animation waited for the library's loading";
}

} // namespace
