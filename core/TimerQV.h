#pragma once
// Repeating timers that do not keep their target alive: the timer calls a member
// function of a target held weakly (a QObject through QPointer, or an object
// held by std::shared_ptr through std::weak_ptr), and stops itself at the first
// tick after the target has gone, sending nothing.
//
// Ownership: like a scheduled timer of a run loop, the QTimer belongs to the
// event loop of the thread that schedules it, not to the caller. It has no
// parent and deletes itself (deleteLater) when it is invalidated, by
// invalidate() or by its forwarder once the target has gone. Callers that want
// to stop it keep a QPointer<QTimer>, which clears when the timer is deleted.
// Schedule on a thread that runs a Qt event loop (in practice the main thread);
// the timer and a QObject target must live on that thread.

#include "core/MPWeakTimerTarget.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <concepts>
#include <functional>
#include <memory>

namespace TimerQV {

// Stops `timer` and deletes it once control returns to its event loop; safe to
// call from the timer's own tick and on a timer already invalidated. Null is ignored.
void invalidate(QTimer* timer);

// The user info given when the timer was scheduled (a null QVariant when none).
[[nodiscard]] QVariant userInfo(const QTimer* timer);

namespace detail {
// A started repeating timer of `interval` seconds (at least 1 ms) with `userInfo`,
// calling `tick` with itself at every timeout.
QTimer* scheduleRepeating(double interval, const QVariant& userInfo, std::function<void(QTimer*)> tick);

template <typename WeakTarget, typename Selector>
QTimer* scheduleWithForwarder(double interval, WeakTarget target, Selector selector,
                              const QVariant& userInfo) {
    MPWeakTimerTarget<WeakTarget, Selector> forwarder(std::move(target), selector);
    return scheduleRepeating(interval, userInfo, [forwarder = std::move(forwarder)](QTimer* timer) {
        forwarder.timerTick(timer);
    });
}
} // namespace detail

// Schedules a repeating timer of `interval` seconds on the calling thread that
// calls `selector` on the QObject `target` (with the timer, when the member
// function takes it) for as long as the target exists.
template <std::derived_from<QObject> T, WeakTimerSelector<T> Selector>
QTimer* scheduledWeakRepeatingTimerWithTimeInterval(double interval, T* target, Selector selector,
                                                    const QVariant& userInfo = {}) {
    return detail::scheduleWithForwarder(interval, QPointer<T>(target), selector, userInfo);
}

// The same for an object held by std::shared_ptr: the timer holds it through a
// std::weak_ptr, and keeps it alive only for the length of each call.
template <typename T, WeakTimerSelector<T> Selector>
QTimer* scheduledWeakRepeatingTimerWithTimeInterval(double interval, std::weak_ptr<T> target,
                                                    Selector selector, const QVariant& userInfo = {}) {
    return detail::scheduleWithForwarder(interval, std::move(target), selector, userInfo);
}

template <typename T, WeakTimerSelector<T> Selector>
QTimer* scheduledWeakRepeatingTimerWithTimeInterval(double interval, const std::shared_ptr<T>& target,
                                                    Selector selector, const QVariant& userInfo = {}) {
    return detail::scheduleWithForwarder(interval, std::weak_ptr<T>(target), selector, userInfo);
}

} // namespace TimerQV
