#pragma once
// Watches file descriptors for readiness on one reactor thread (epoll) and tells
// the watching source. Every watch is one-shot: after it fired, it stays quiet
// until rearm(), so a source's handler never runs twice at once and readiness that
// persists (level-triggered) fires again after the handler. Thread-safe; no
// listener is called while the reactor's mutex is held.
//
// Read and write watches live in two epoll sets (the write set nested in the read
// set), so one descriptor can have a read and a write source at once.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::detail {

class FdReadyListener {
public:
    virtual ~FdReadyListener() = default;
    // Called on the reactor thread when the descriptor became ready.
    virtual void fdReady() = 0;
};

class DispatchReactor {
public:
    enum class Direction { Read, Write };

    DispatchReactor() = default;
    ~DispatchReactor();
    DispatchReactor(const DispatchReactor&) = delete;
    DispatchReactor& operator=(const DispatchReactor&) = delete;

    // Starts watching `fd`, armed. Returns a watch id, or 0 when the descriptor
    // cannot be watched (closed, not pollable, already watched in that direction).
    [[nodiscard]] std::uint64_t watch(int fd, Direction direction, std::weak_ptr<FdReadyListener> listener);
    // Arms the watch again after it fired. Unknown (removed) ids are ignored.
    void rearm(std::uint64_t id);
    // Stops the watch; once it returns, the listener hears nothing more of it and
    // the descriptor may be closed (its number reused) safely.
    void unwatch(std::uint64_t id);

    // Drops every watch and joins the thread.
    void stop();

private:
    struct Watch {
        int fd;
        Direction direction;
        dev_t device;
        ino_t inode;
        std::weak_ptr<FdReadyListener> listener;
    };

    bool startLocked();
    [[nodiscard]] int epollOf(Direction direction) const;
    [[nodiscard]] static bool sameFile(const Watch& watch);
    void run();
    void drainWriteSet();
    void notify(std::uint64_t id);

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Watch> m_watches;
    std::uint64_t m_nextId = 16; // ids below are the reactor's own
    int m_readSet = -1;
    int m_writeSet = -1;
    int m_wake = -1;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace platform::detail
