#pragma once
// The forwarder that a weak repeating timer fires on (see TimerQV.h): it holds
// its target weakly and calls the target's member function at each tick, or
// invalidates the timer at the first tick after the target has gone. It owns
// nothing and is owned by the timer's connection; it runs on the timer's thread.

#include <QPointer>
#include <QTimer>

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

namespace TimerQV {
void invalidate(QTimer* timer); // TimerQV.h
} // namespace TimerQV

// A member function that a weak timer can call on a T: one that takes the timer,
// or one that takes nothing.
template <typename Selector, typename T>
concept WeakTimerSelector = std::is_member_function_pointer_v<Selector> &&
    (std::invocable<Selector, T*, QTimer*> || std::invocable<Selector, T*>);

// WeakTarget is QPointer<T> (a QObject that lives on the timer's thread) or std::weak_ptr<T>.
template <typename WeakTarget, typename Selector> class MPWeakTimerTarget {
public:
    MPWeakTimerTarget(WeakTarget target, Selector selector)
        : m_target(std::move(target))
        , m_selector(selector) {}

    const WeakTarget& target() const { return m_target; }
    Selector selector() const { return m_selector; }

    // Sends the selector to the target, holding the target alive for the call;
    // invalidates the timer, and sends nothing, when the target is gone.
    void timerTick(QTimer* timer) const {
        const auto strong = lock(m_target);
        if (!strong) {
            TimerQV::invalidate(timer);
            return;
        }
        auto* object = &*strong;
        if constexpr (std::is_invocable_v<Selector, decltype(object), QTimer*>)
            std::invoke(m_selector, object, timer);
        else
            std::invoke(m_selector, object);
    }

private:
    template <typename T> static T* lock(const QPointer<T>& target) { return target.data(); }
    template <typename T> static std::shared_ptr<T> lock(const std::weak_ptr<T>& target) {
        return target.lock();
    }

    WeakTarget m_target;
    Selector m_selector;
};
