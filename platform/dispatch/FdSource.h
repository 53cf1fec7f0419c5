#pragma once
// A read or write source on a file descriptor, watched by the reactor. The watch
// starts with the first resume() and is removed on cancel(), before the cancel
// handler runs, so the handler may close the descriptor. Thread-safe.

#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/SourceCore.h"

#include <atomic>
#include <cstdint>

namespace platform::detail {

class FdSource final : public SourceCore, public FdReadyListener {
public:
    FdSource(int fd, DispatchReactor::Direction direction, DispatchQueuePtr queue);

    int fileDescriptor() const override { return m_fd; }
    void fdReady() override { signal(1); }

protected:
    void startLocked() override;
    void detachLocked() override;
    std::size_t measure(std::size_t events) override;
    void handlerReturned() override;

private:
    [[nodiscard]] std::size_t bytesToRead() const;
    [[nodiscard]] std::size_t roomToWrite() const;

    const int m_fd;
    const DispatchReactor::Direction m_direction;
    std::atomic<std::uint64_t> m_watch{0};
};

} // namespace platform::detail
