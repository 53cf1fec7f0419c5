#pragma once
// Event sources that deliver on a queue: timers, and readiness of a file
// descriptor for reading or writing (the HTTP server and SSDP sockets).
//
// A source is created suspended; set its handlers, then resume() it. Its event
// handler never runs twice at once, even on a concurrent queue. cancel() stops
// further events; the cancel handler then runs once on the source's queue, after
// any event handler in progress has returned. A file-descriptor source never
// closes its descriptor: the cancel handler is the place to close it.
// Unlike libdispatch, the cancel handler runs even when the source is suspended
// or was never resumed, so a descriptor is always handed back for closing.
// Members are thread-safe. The owner holds the std::shared_ptr; destroying the
// last reference cancels the source. Handlers that need the source (for data()
// or cancel()) capture a std::weak_ptr to it: a strong capture keeps the source
// alive until cancel() is called explicitly.

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform {

class DispatchSource {
public:
    using Handler = std::function<void()>;

    virtual ~DispatchSource();
    DispatchSource(const DispatchSource&) = delete;
    DispatchSource& operator=(const DispatchSource&) = delete;

    // A timer; set its schedule with setTimer() before resume().
    static std::shared_ptr<DispatchSource> timer(const DispatchQueuePtr& queue);
    // Fires while `fd` has data to read (or a peer to accept, or end of file).
    static std::shared_ptr<DispatchSource> read(int fd, const DispatchQueuePtr& queue);
    // Fires while `fd` can be written without blocking.
    static std::shared_ptr<DispatchSource> write(int fd, const DispatchQueuePtr& queue);

    // Timers only: first fire `start` from now, then every `interval` (zero: once).
    // Calling it again replaces the schedule. Fires keep counting while suspended.
    virtual void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                          std::chrono::nanoseconds leeway = std::chrono::nanoseconds::zero()) = 0;

    virtual void setEventHandler(Handler handler) = 0;
    virtual void setCancelHandler(Handler handler) = 0;

    // Suspensions nest; events wait (and merge) until the matching resume().
    // A resume() without a suspension to undo is ignored with a warning.
    virtual void resume() = 0;
    virtual void suspend() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;

    // Inside the event handler: bytes available to read (read sources; zero at
    // end of file, one for a listening socket), an estimate of the free buffer
    // space (write sources), or the number of fires merged into this call (timers).
    virtual std::size_t data() const = 0;

    virtual int fileDescriptor() const = 0; // -1 for timers

protected:
    DispatchSource() = default;
};

using DispatchSourcePtr = std::shared_ptr<DispatchSource>;

} // namespace platform
