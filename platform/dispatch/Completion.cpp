/*
 * Hands one outcome from the signalling thread to the waiting one under a mutex, whichever arrives
 * first.
 */
#include "platform/dispatch/Completion.h"

#include "platform/dispatch/DispatchPool.h"

namespace platform::detail {

void Completion::signal(bool ran) {
    std::lock_guard lock(m_mutex);
    // The first outcome stands: after fire() reports true, ~CompletionToken still signals false.
    if (m_done)
        return;
    m_done = true;
    m_ran = ran;
    m_signalled.notify_all();
}

bool Completion::wait() {
    std::unique_lock lock(m_mutex);
    if (!m_done) {
        DispatchPool::BlockedScope blocked;
        m_signalled.wait(lock, [this] { return m_done; });
    }
    return m_ran;
}

} // namespace platform::detail
