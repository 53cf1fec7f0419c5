#pragma once
// Runs asynchronous operations one at a time, in the order they were added: each
// starts on the main thread once the one before has called its `done`. Used by the
// web API client so that subscription changes and new-episode checks never read and
// write the subscription rows at the same time.
//
// Thread-safe: add() and `done` may be called from any thread. `done` must be called
// exactly once per operation.

#include "platform/dispatch/DispatchQueue.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>

class QVAPIOperationQueue : public std::enable_shared_from_this<QVAPIOperationQueue> {
public:
    using Done = std::function<void()>;
    using Operation = std::function<void(Done done)>;

    void add(Operation operation) {
        {
            std::lock_guard lock(m_mutex);
            m_waiting.append(std::move(operation));
            if (m_running)
                return;
            m_running = true;
        }
        startNext();
    }

    // Whether an operation runs or waits.
    [[nodiscard]] bool isBusy() const {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

private:
    void startNext() {
        Operation next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.isEmpty()) {
                m_running = false;
                return;
            }
            next = m_waiting.takeFirst();
        }
        platform::dispatchAsyncMain([self = shared_from_this(), next = std::move(next)] {
            auto once = std::make_shared<std::once_flag>();
            next([self, once] { std::call_once(*once, [&self] { self->startNext(); }); });
        });
    }

    mutable std::mutex m_mutex;
    QList<Operation> m_waiting;
    bool m_running = false;
};
