/*
 * Keeps one process-wide list of libvlc work. A WorkScope enters itself when made and leaves when
 * destroyed; endAllWork() closes the list, runs each stop from a copy of it, then waits for the
 * list to empty.
 */
#include "platform/vlc/VLCWork.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::vlc {

struct WorkScope::Entry {
    std::mutex mutex; // held while `stop` runs, and taken by the scope's end
    std::function<void()> stop;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<WorkScope::Entry>> inFlight;
    bool closed = false;
};

// Never destroyed: work still ending while the process's static objects go finds it.
Registry& registry() {
    static auto* const made = new Registry;
    return *made;
}

} // namespace

WorkScope::WorkScope(std::function<void()> stop) {
    Registry& work = registry();
    std::lock_guard lock(work.mutex);
    // Check and insertion share one lock, so a scope either is in the list endAllWork() copies or
    // finds it closed.
    if (work.closed)
        return;
    m_entry = std::make_shared<Entry>();
    m_entry->stop = std::move(stop);
    work.inFlight.push_back(m_entry);
}

WorkScope::~WorkScope() {
    if (!m_entry)
        return;
    {
        std::lock_guard lock(m_entry->mutex); // a stop running now ends first
        m_entry->stop = nullptr;
    }
    // The entry's lock is released by now: no function here holds both locks at once, so they
    // cannot deadlock against each other.
    Registry& work = registry();
    std::lock_guard lock(work.mutex);
    std::erase(work.inFlight, m_entry);
    work.ended.notify_all();
}

bool endAllWork(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Registry& work = registry();
    std::vector<std::shared_ptr<WorkScope::Entry>> inFlight;
    {
        std::lock_guard lock(work.mutex);
        work.closed = true;
        // The copied pointers keep an entry alive if its scope ends meanwhile; its stop is then
        // null and skipped.
        inFlight = work.inFlight;
    }
    for (const auto& entry : inFlight) {
        std::lock_guard lock(entry->mutex);
        if (entry->stop)
            entry->stop();
    }
    std::unique_lock lock(work.mutex);
    return work.ended.wait_until(lock, deadline, [&work] { return work.inFlight.empty(); });
}

int workInFlight() {
    Registry& work = registry();
    std::lock_guard lock(work.mutex);
    return static_cast<int>(work.inFlight.size());
}

} // namespace platform::vlc
