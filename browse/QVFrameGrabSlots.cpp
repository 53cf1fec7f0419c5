#include "browse/QVFrameGrabSlots.h"

QVFrameGrabSlot& QVFrameGrabSlot::operator=(QVFrameGrabSlot&& other) noexcept {
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
    }
    return *this;
}

void QVFrameGrabSlot::release() {
    if (auto* owner = std::exchange(m_owner, nullptr))
        owner->giveBack();
}

QVFrameGrabSlots& QVFrameGrabSlots::shared() {
    // Never destroyed: a grab still running on a worker gives its slot back while the
    // process's statics go.
    static auto* processSlots = new QVFrameGrabSlots;
    return *processSlots;
}

QVFrameGrabSlot QVFrameGrabSlots::take() {
    ++m_waiting;
    (void)m_semaphore.wait();
    --m_waiting;
    const int now = ++m_held;
    int most = m_mostHeld.load();
    while (now > most && !m_mostHeld.compare_exchange_weak(most, now)) {
    }
    return QVFrameGrabSlot(this);
}

void QVFrameGrabSlots::giveBack() {
    --m_held;
    m_semaphore.signal();
}
