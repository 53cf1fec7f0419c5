#pragma once
// Work that needs the application object while it runs on a worker (painting a frame,
// encoding it for the image cache) passes through this gate. When the application is
// about to quit, the gate closes: work that has not begun is refused, and the main
// thread waits, within a bound, for work already inside, so that no worker paints or
// encodes while QApplication is destroyed under it. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

class QVQuitGate {
public:
    // The gate of the image generator's workers, closed when the application emits
    // aboutToQuit (watched from the first call made while an application exists).
    static QVQuitGate& shared();

    // False once closed; otherwise the caller is inside until it calls leave().
    [[nodiscard]] bool enter();
    void leave();
    // Closes the gate and waits until nobody is inside or the bound has passed; true
    // when nobody is inside.
    bool closeAndWait(std::chrono::milliseconds bound);
    [[nodiscard]] int inside() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    int m_inside = 0;
    bool m_closed = false;
};

// Holds the gate for a scope; check `entered()` before doing the work.
class QVQuitGatePass {
public:
    explicit QVQuitGatePass(QVQuitGate& gate = QVQuitGate::shared()) : m_gate(gate), m_entered(gate.enter()) {}
    ~QVQuitGatePass() {
        if (m_entered)
            m_gate.leave();
    }
    QVQuitGatePass(const QVQuitGatePass&) = delete;
    QVQuitGatePass& operator=(const QVQuitGatePass&) = delete;
    [[nodiscard]] bool entered() const { return m_entered; }

private:
    QVQuitGate& m_gate;
    bool m_entered;
};
