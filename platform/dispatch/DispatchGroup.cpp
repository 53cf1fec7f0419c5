#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchTime.h"

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    long count = 0;
    // Counts the times the group became empty, so that a waiter notices an empty
    // moment even when the group was entered again before it woke.
    std::uint64_t emptyGeneration = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchQueue::Task>> notifications;

    void leave();

    class Membership;
};

// Travels with a member task: leaves the group after the task ran, or when the
// task is dropped unrun, so that waiters are never stranded.
class DispatchGroup::State::Membership {
public:
    explicit Membership(std::shared_ptr<State> state)
        : m_state(std::move(state)) {}
    ~Membership() { end(); }
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;

    void end() {
        if (auto state = std::exchange(m_state, nullptr))
            state->leave();
    }

private:
    std::shared_ptr<State> m_state;
};

void DispatchGroup::State::leave() {
    std::vector<std::pair<DispatchQueuePtr, DispatchQueue::Task>> due;
    {
        std::lock_guard lock(mutex);
        if (count <= 0)
            qFatal("DispatchGroup::leave() without a matching enter()");
        if (--count > 0)
            return;
        ++emptyGeneration;
        due.swap(notifications);
    }
    // After the unlock, so that a waiter does not wake only to wait for the mutex; whoever
    // called here keeps the state alive.
    emptied.notify_all();
    for (auto& [queue, task] : due)
        queue->async(std::move(task));
}

DispatchGroup::DispatchGroup()
    : m_state(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() {
    // A copy: the waiter this wakes may destroy the group while the leave is still waking it.
    const std::shared_ptr<State> state = m_state;
    state->leave();
}

void DispatchGroup::async(const DispatchQueuePtr& queue, DispatchQueue::Task task) {
    enter();
    auto membership = std::make_shared<State::Membership>(m_state);
    queue->async([membership, task = std::move(task)] {
        task();
        membership->end();
    });
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, DispatchQueue::Task task) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->count > 0) {
            m_state->notifications.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue->async(std::move(task));
}

bool DispatchGroup::wait(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = detail::deadlineAfter(timeout.value_or(std::chrono::milliseconds(0)));
    std::unique_lock lock(m_state->mutex);
    if (m_state->count == 0)
        return true;
    const std::uint64_t generation = m_state->emptyGeneration;
    const auto emptied = [&] { return m_state->emptyGeneration != generation; };
    detail::DispatchPool::BlockedScope blocked;
    if (!timeout) {
        m_state->emptied.wait(lock, emptied);
        return true;
    }
    return m_state->emptied.wait_until(lock, deadline, emptied);
}

} // namespace platform
