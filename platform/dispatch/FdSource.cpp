#include "platform/dispatch/FdSource.h"

#include "platform/dispatch/DispatchRuntime.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace platform::detail {

FdSource::FdSource(int fd, DispatchReactor::Direction direction, DispatchQueuePtr queue)
    : SourceCore(std::move(queue))
    , m_fd(fd)
    , m_direction(direction) {}

void FdSource::startLocked() {
    std::shared_ptr<FdReadyListener> self = std::static_pointer_cast<FdSource>(shared_from_this());
    m_watch = DispatchRuntime::instance().reactor().watch(m_fd, m_direction, self);
}

void FdSource::detachLocked() {
    if (const std::uint64_t watch = m_watch.exchange(0))
        DispatchRuntime::instance().reactor().unwatch(watch);
}

void FdSource::handlerReturned() {
    if (const std::uint64_t watch = m_watch.load())
        DispatchRuntime::instance().reactor().rearm(watch);
}

std::size_t FdSource::measure(std::size_t) {
    return m_direction == DispatchReactor::Direction::Read ? bytesToRead() : roomToWrite();
}

// Zero means end of file. A listening socket cannot say how many peers wait, so
// it reports one.
std::size_t FdSource::bytesToRead() const {
    int available = 0;
    if (::ioctl(m_fd, FIONREAD, &available) != 0)
        return 1;
    return static_cast<std::size_t>(std::max(available, 0));
}

// The free space of a socket's send buffer; one for other descriptors.
std::size_t FdSource::roomToWrite() const {
    int bufferSize = 0;
    socklen_t length = sizeof bufferSize;
    int queued = 0;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, &length) != 0 ||
        ::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        return 1;
    return static_cast<std::size_t>(std::max(bufferSize - queued, 1));
}

} // namespace platform::detail
