#include "webserver/_WSInternalWebServerSocketLinger.h"

#include "platform/dispatch/DispatchSource.h"

#include <cerrno>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace _WSInternalWebServerSocketLinger {
namespace {

using Clock = std::chrono::steady_clock;

const platform::DispatchQueuePtr& queue() {
    static const platform::DispatchQueuePtr global =
        platform::DispatchQueue::global(platform::DispatchPriority::Default);
    return global;
}

// Bytes the kernel still holds for the peer (sent and not acknowledged, or not yet sent).
int unsentBytes(int socket) {
    int count = 0;
    return ::ioctl(socket, SIOCOUTQ, &count) == 0 ? count : -1;
}

class Linger : public std::enable_shared_from_this<Linger> {
public:
    Linger(int socket, const Limits& limits, std::function<void()> done)
        : m_socket(socket), m_limits(limits), m_done(std::move(done)) {}

    void begin() {
        std::lock_guard lock(m_mutex);
        m_lastProgress = Clock::now();
        m_source = platform::DispatchSource::read(m_socket, queue());
        std::weak_ptr<Linger> weak = weak_from_this();
        m_source->setEventHandler([weak] {
            if (auto self = weak.lock())
                self->drain();
        });
        // The cancel handler holds the linger until the source is gone.
        m_source->setCancelHandler([self = shared_from_this()] { self->m_done(); });
        if (::shutdown(m_socket, SHUT_WR) != 0 && errno == ENOTCONN) {
            finishLocked();
            return;
        }
        m_source->resume();
        scheduleTick();
    }

private:
    void drain() {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        char scratch[16384];
        while (true) {
            const ssize_t count = ::recv(m_socket, scratch, sizeof(scratch), MSG_DONTWAIT);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (count <= 0) { // the peer closed its side, or the socket failed
                finishLocked();
                return;
            }
            m_drained += count;
            if (m_drained > m_limits.maximumDrainedBytes) {
                finishLocked();
                return;
            }
        }
    }

    void scheduleTick() {
        // A finished linger goes at once; its pending tick then finds nothing.
        queue()->after(m_limits.checkInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->tick();
        });
    }

    void tick() {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        const int unsent = unsentBytes(m_socket);
        const Clock::time_point now = Clock::now();
        if (unsent < 0 || (unsent == 0 && m_allTaken)) {
            finishLocked();
            return;
        }
        m_allTaken = unsent == 0;
        if (m_lastUnsent < 0 || unsent < m_lastUnsent)
            m_lastProgress = now;
        m_lastUnsent = unsent;
        if (unsent > 0 && now - m_lastProgress >= m_limits.writeIdle) {
            finishLocked();
            return;
        }
        scheduleTick();
    }

    void finishLocked() {
        m_finished = true;
        m_source->cancel();
    }

    std::mutex m_mutex;
    const int m_socket;
    const Limits m_limits;
    const std::function<void()> m_done;
    platform::DispatchSourcePtr m_source;
    bool m_finished = false;
    bool m_allTaken = false;
    long long m_drained = 0;
    int m_lastUnsent = -1;
    Clock::time_point m_lastProgress;
};

enum class Readable { Nothing, Bytes, Closed };

// Reads and drops what the peer has already sent, without waiting for more.
Readable drainReadable(int socket, long long limit) {
    char scratch[16384];
    long long drained = 0;
    while (drained <= limit) {
        const ssize_t count = ::recv(socket, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return drained > 0 ? Readable::Bytes : Readable::Nothing;
        if (count <= 0)
            return Readable::Closed;
        drained += count;
    }
    return Readable::Closed; // more than the limit: stop waiting, as the linger would
}

} // namespace

void start(int socket, const Limits& limits, std::function<void()> done) {
    // Nothing unread and nothing unsent: a close now ends the connection in order. A peer
    // that already closed, failed or sent too much would end the linger at once too.
    const Readable readable = drainReadable(socket, limits.maximumDrainedBytes);
    if (readable == Readable::Closed || (readable == Readable::Nothing && unsentBytes(socket) == 0)) {
        done();
        return;
    }
    auto linger = std::make_shared<Linger>(socket, limits, std::move(done));
    linger->begin();
}

} // namespace _WSInternalWebServerSocketLinger
