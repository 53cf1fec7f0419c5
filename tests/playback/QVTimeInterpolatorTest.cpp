/*
 * Drives a QVTimeInterpolator through a fake delegate that can answer, fail or hold its polls, and
 * checks the polls it makes against the times and durations it reports. A tick asks the delegate
 * only when there is no usable poll; between polls the time is carried on from the last answer.
 * Reports arrive on the main thread, so the tests must keep its event loop running, while the
 * polls have to run elsewhere for a held one not to stop that loop.
 */
#include "playback/QVTimeInterpolator.h"

#include "core/QVLog.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

class FakeDelegate : public QVTimeInterpolatorDelegate {
public:
    std::atomic<double> time{10.0};
    std::atomic<double> durationAnswer{100.0};
    std::atomic<bool> fail{false};
    std::atomic<int> timePolls{0}, durationPolls{0};
    // False makes a tick do nothing; nullopt leaves the tick to go ahead as usual.
    std::optional<bool> shouldUpdate;
    QList<double> times, durations; // main thread

    // While blocked, polls wait until unblock().
    void block() {
        std::lock_guard lock(m_mutex);
        m_blocked = true;
    }
    void unblock() {
        {
            std::lock_guard lock(m_mutex);
            m_blocked = false;
        }
        m_wake.notify_all();
    }

    double timeInterpolatorUpdateTime(QVTimeInterpolator&, std::optional<platform::Error>& error) override {
        // Counted before the wait, so a held poll already shows in the count.
        ++timePolls;
        wait();
        // The usual time is still returned beside the error, so a caller that ignored the error
        // would report 10.0 and be caught.
        if (fail)
            error = platform::Error(QStringLiteral("renderer"), 5);
        return time;
    }
    double timeInterpolatorUpdateDuration(QVTimeInterpolator&, std::optional<platform::Error>& error) override {
        ++durationPolls;
        wait();
        if (fail)
            error = platform::Error(QStringLiteral("renderer"), 5);
        return durationAnswer;
    }
    void timeInterpolatorDidUpdateTime(QVTimeInterpolator&, double t) override { times << t; }
    void timeInterpolatorDidUpdateDuration(QVTimeInterpolator&, double d) override { durations << d; }
    std::optional<bool> timeInterpolatorShouldUpdate(QVTimeInterpolator&) override { return shouldUpdate; }

private:
    void wait() {
        std::unique_lock lock(m_mutex);
        // The condition is checked under the mutex, before sleeping and after each wake-up, so an
        // unblock() that comes first is not missed.
        m_wake.wait(lock, [&] { return !m_blocked; });
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_blocked = false;
};

class InterpolatorTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
    // A tick every 10 ms, and a poll that serves for 150 ms.
    std::shared_ptr<QVTimeInterpolator> interpolator =
        std::make_shared<QVTimeInterpolator>(delegate, QVTimeInterpolator::Intervals{10ms, 150ms});

    void TearDown() override {
        // Released first: a test that stops early while blocked would otherwise leave its polls
        // waiting for good.
        delegate->unblock();
        interpolator->pause();
    }
};

} // namespace

TEST_F(InterpolatorTest, ReportsThePollThenInterpolatesUntilThePollIsOld) {
    interpolator->resume();
    ASSERT_TRUE(waitUntil([&] { return delegate->times.size() >= 4; }));
    EXPECT_EQ(delegate->times.first(), 10.0);
    for (qsizetype i = 1; i < delegate->times.size(); ++i) {
        EXPECT_GT(delegate->times.at(i), delegate->times.at(i - 1));
        // The delegate keeps answering 10.0, so a report is 10.0 plus the poll's age: 40 ms after
        // it, about 10.04, and never past 10.15.
        EXPECT_LT(delegate->times.at(i), 10.0 + 0.15 + 1e-9);
    }
    // Must be checked before waiting for the second poll, whose answer of 10.0 would set the time
    // back.
    EXPECT_EQ(delegate->timePolls, 1);
    ASSERT_TRUE(waitUntil([&] { return delegate->timePolls >= 2; }));
    EXPECT_EQ(delegate->durations, (QList<double>{100.0}));
    EXPECT_EQ(delegate->durationPolls, 1);
}

TEST_F(InterpolatorTest, AnswersOfZeroArePolledEveryTick) {
    delegate->time = 0.0;
    interpolator->resume();
    ASSERT_TRUE(waitUntil([&] { return delegate->timePolls >= 5; }));
    EXPECT_TRUE(delegate->times.isEmpty());
    delegate->time = 3.0;
    ASSERT_TRUE(waitUntil([&] { return !delegate->times.isEmpty(); }));
    EXPECT_EQ(delegate->times.first(), 3.0);
}

TEST_F(InterpolatorTest, FailuresLogOncePerTickAndReportNothing) {
    QStringList lines;
    std::mutex mutex;
    auto previous = QVSetLogSink([&](const QString& line) {
        std::lock_guard lock(mutex);
        lines << line;
    });
    delegate->fail = true;
    interpolator->resume();
    ASSERT_TRUE(waitUntil([&] { return delegate->timePolls >= 3; }));
    interpolator->pause();
    // Lets polls already under way finish and log, since each is counted before it fails.
    spinEventLoop(30ms);
    // The sink refers to this test's locals, so it must be gone before they are.
    QVSetLogSink(previous);
    std::lock_guard lock(mutex);
    // The text has to match the logged line letter for letter, spelling included.
    EXPECT_EQ(lines.filter(QStringLiteral("erorr updating time with delegate")).size(), delegate->timePolls.load());
    EXPECT_EQ(lines.filter(QStringLiteral("erorr updating duration with delegate")).size(), delegate->durationPolls.load());
    EXPECT_TRUE(delegate->times.isEmpty());
    EXPECT_TRUE(delegate->durations.isEmpty());
}

TEST_F(InterpolatorTest, TwoResumesMakeOneTimerAndPauseStops) {
    interpolator->resume();
    interpolator->resume();
    EXPECT_TRUE(interpolator->isRunning());
    ASSERT_TRUE(waitUntil([&] { return delegate->times.size() >= 6; }));
    interpolator->pause();
    EXPECT_FALSE(interpolator->isRunning());
    // Takes in reports already on their way at the pause; after that, five ticks' time must add
    // none.
    spinEventLoop(20ms);
    const auto count = delegate->times.size();
    spinEventLoop(50ms);
    EXPECT_EQ(delegate->times.size(), count);
    // Resuming within the poll's age interpolates without a new poll; invalidating polls.
    const int polls = delegate->timePolls;
    interpolator->invalidateTime();
    interpolator->resume();
    ASSERT_TRUE(waitUntil([&] { return delegate->timePolls > polls; }));
}

TEST_F(InterpolatorTest, ABlockedPollIsAskedOnce) {
    delegate->block();
    interpolator->resume();
    // Twenty ticks pass while the first polls hang.
    spinEventLoop(200ms);
    // 200 ms is also longer than a poll's 150 ms, so age does not start a second one while the
    // first is pending.
    EXPECT_EQ(delegate->timePolls, 1);
    EXPECT_EQ(delegate->durationPolls, 1);
    delegate->unblock();
    ASSERT_TRUE(waitUntil([&] { return !delegate->times.isEmpty() && !delegate->durations.isEmpty(); }));
}

TEST_F(InterpolatorTest, ASkippedTickDoesNothingAndResetForgets) {
    delegate->shouldUpdate = false;
    interpolator->resume();
    spinEventLoop(50ms);
    EXPECT_EQ(delegate->timePolls, 0);
    // No second resume() is needed: skipped ticks leave the timer running.
    delegate->shouldUpdate = std::nullopt;
    ASSERT_TRUE(waitUntil([&] { return interpolator->duration() == 100.0 && interpolator->currentTime() == 10.0; }));
    interpolator->reset();
    EXPECT_EQ(interpolator->currentTime(), -1);
    EXPECT_EQ(interpolator->duration(), -1);
    EXPECT_FALSE(interpolator->isRunning());
    EXPECT_FALSE(interpolator->hasLastPoll());
}
