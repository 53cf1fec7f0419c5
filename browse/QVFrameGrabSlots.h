#pragma once
// The process-wide limit on frame grabs and video thumbnails: five slots. A slot is
// a move-only token that gives itself back when dropped, so that no path (an item
// changed while waiting, a thumbnailer never started, a failure) can keep one.
// Waiting for a slot blocks the calling worker, which the global pool counts as
// blocked. Thread-safe.

#include "platform/dispatch/DispatchSemaphore.h"

#include <atomic>
#include <utility>

class QVFrameGrabSlots;

class QVFrameGrabSlot {
public:
    QVFrameGrabSlot() = default;
    QVFrameGrabSlot(QVFrameGrabSlot&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    QVFrameGrabSlot& operator=(QVFrameGrabSlot&& other) noexcept;
    QVFrameGrabSlot(const QVFrameGrabSlot&) = delete;
    QVFrameGrabSlot& operator=(const QVFrameGrabSlot&) = delete;
    ~QVFrameGrabSlot() { release(); }

    [[nodiscard]] bool isHeld() const { return m_owner != nullptr; }
    void release();

private:
    friend class QVFrameGrabSlots;
    explicit QVFrameGrabSlot(QVFrameGrabSlots* owner) : m_owner(owner) {}
    QVFrameGrabSlots* m_owner = nullptr;
};

class QVFrameGrabSlots {
public:
    static constexpr int Count = 5;
    static QVFrameGrabSlots& shared();

    explicit QVFrameGrabSlots(int count = Count) : m_semaphore(count) {}

    // Blocks until a slot is free.
    [[nodiscard]] QVFrameGrabSlot take();
    // Slots held now, and the most ever held at once since the last reset.
    [[nodiscard]] int held() const { return m_held; }
    // Workers blocked in take() now.
    [[nodiscard]] int waiting() const { return m_waiting; }
    [[nodiscard]] int mostHeld() const { return m_mostHeld; }
    void resetMostHeld() { m_mostHeld = m_held.load(); }

private:
    friend class QVFrameGrabSlot;
    void giveBack();

    platform::DispatchSemaphore m_semaphore;
    std::atomic<int> m_held{0};
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_mostHeld{0};
};
