#pragma once
// The observers of a manager or service, held weakly in the order they were added,
// each once; observers that are gone drop out. Safe on any thread.

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

template <typename Observer>
class UPNPObserverList {
public:
    void add(const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_observers)
            if (weak.lock() == observer)
                return;
        std::erase_if(m_observers, [](const auto& weak) { return weak.expired(); });
        m_observers.push_back(observer);
    }
    void remove(const std::shared_ptr<Observer>& observer) { remove(observer.get()); }
    void remove(const Observer* observer) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [&](const auto& weak) {
            const auto live = weak.lock();
            return !live || live.get() == observer;
        });
    }
    // -1 when not an observer.
    qsizetype indexOf(const std::shared_ptr<Observer>& observer) const {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_observers.size(); ++i)
            if (m_observers[i].lock() == observer)
                return static_cast<qsizetype>(i);
        return -1;
    }
    // The observers still alive, to call outside the lock.
    std::vector<std::shared_ptr<Observer>> live() {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [](const auto& weak) { return weak.expired(); });
        std::vector<std::shared_ptr<Observer>> result;
        for (const auto& weak : m_observers)
            if (auto observer = weak.lock())
                result.push_back(observer);
        return result;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<Observer>> m_observers;
};
