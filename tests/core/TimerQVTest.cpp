/*
 * Tests repeating timers that call a method on a target they do not keep alive, for QObject
 * targets and for ones held by shared pointers. Apart from the interval test, they let the timer
 * tick in a running event loop, then release the target or invalidate the timer, and check that
 * the timer deletes itself and sends nothing more.
 */
#include "core/TimerQV.h"

#include "tests/support/TestHelpers.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr double ShortInterval = 0.005; // seconds

// Counts its ticks in a counter that outlives it, so that ticks after its
// destruction would still be seen.
class QObjectTarget : public QObject {
public:
    explicit QObjectTarget(std::shared_ptr<int> ticks)
        : m_ticks(std::move(ticks)) {}
    void tick(QTimer* timer) {
        ++*m_ticks;
        lastTimer = timer;
    }
    QTimer* lastTimer = nullptr;

private:
    std::shared_ptr<int> m_ticks;
};

class SharedTarget {
public:
    explicit SharedTarget(std::shared_ptr<int> ticks)
        : m_ticks(std::move(ticks)) {}
    void tick() { ++*m_ticks; }

private:
    std::shared_ptr<int> m_ticks;
};

// Waits until the timer has deleted itself, then checks that nothing more was sent.
void expectStopsWithoutSending(const QPointer<QTimer>& timer, const std::shared_ptr<int>& ticks) {
    // Read at once after the caller lets go: if the event loop ran in between, a late tick would
    // be taken for a legitimate one.
    const int ticksWhenReleased = *ticks;
    ASSERT_TRUE(qvtest::waitUntil([&] { return timer.isNull(); })) << "the timer went on after its target";
    // 30 ms cover about six intervals of 5 ms, enough for a surviving timer to show itself.
    qvtest::spinEventLoop(30ms);
    EXPECT_EQ(*ticks, ticksWhenReleased);
}

TEST(TimerQV, QObjectTargetIsCalledWithTheTimerAndItsUserInfo) {
    auto ticks = std::make_shared<int>(0);
    auto* target = new QObjectTarget(ticks);
    const QVariantMap info{{QStringLiteral("k"), 42}};
    // QPointer turns null when the timer is destroyed, which lets the test see the self-deletion
    // without touching a dangling pointer.
    QPointer<QTimer> timer = TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(ShortInterval, target,
                                                                                  &QObjectTarget::tick, info);
    ASSERT_TRUE(timer);

    ASSERT_TRUE(qvtest::waitUntil([&] { return *ticks >= 3; })) << "the timer repeats";
    EXPECT_EQ(target->lastTimer, timer.data());
    EXPECT_EQ(TimerQV::userInfo(timer), QVariant(info));

    // There is no invalidate here: the timer has to notice by itself that its target was
    // destroyed.
    delete target;
    expectStopsWithoutSending(timer, ticks);
}

TEST(TimerQV, SharedTargetIsHeldWeakly) {
    auto ticks = std::make_shared<int>(0);
    auto target = std::make_shared<SharedTarget>(ticks);
    const std::weak_ptr<SharedTarget> watch = target;
    QPointer<QTimer> timer =
        TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(ShortInterval, target, &SharedTarget::tick);
    // The weak_ptr above does not count as an owner, so the 1 is this test's own reference.
    EXPECT_EQ(target.use_count(), 1) << "the timer must not own its target";
    EXPECT_FALSE(TimerQV::userInfo(timer).isValid());

    ASSERT_TRUE(qvtest::waitUntil([&] { return *ticks >= 2; }));
    target.reset();
    EXPECT_TRUE(watch.expired());
    expectStopsWithoutSending(timer, ticks);
}

TEST(TimerQV, InvalidateStopsAndDeletesTheTimer) {
    auto ticks = std::make_shared<int>(0);
    auto target = std::make_shared<SharedTarget>(ticks);
    QPointer<QTimer> timer = TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(
        ShortInterval, std::weak_ptr<SharedTarget>(target), &SharedTarget::tick);
    ASSERT_TRUE(qvtest::waitUntil([&] { return *ticks >= 1; }));

    TimerQV::invalidate(timer);
    TimerQV::invalidate(timer); // twice is harmless
    expectStopsWithoutSending(timer, ticks);
    EXPECT_EQ(target.use_count(), 1);
}

TEST(TimerQV, NonPositiveIntervalDoesNotSpin) {
    auto ticks = std::make_shared<int>(0);
    auto target = std::make_shared<SharedTarget>(ticks);
    QPointer<QTimer> timer =
        TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(-1.0, target, &SharedTarget::tick);
    ASSERT_TRUE(timer);
    // A QTimer with interval 0 fires whenever the event loop is idle, so a request of -1 second
    // must be raised to at least 1 ms.
    EXPECT_GE(timer->interval(), 1);
    EXPECT_TRUE(qvtest::waitUntil([&] { return *ticks >= 1; }));
    TimerQV::invalidate(timer);
}

} // namespace
