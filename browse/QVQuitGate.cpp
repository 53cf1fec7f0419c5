#include "browse/QVQuitGate.h"

#include <QCoreApplication>

namespace {

// A frame's painting or encoding takes milliseconds; a worker stuck longer than this
// must not hold the quit for ever.
constexpr std::chrono::seconds QuitWaitBound{5};

void watchApplication(QVQuitGate& gate) {
    static std::once_flag watched;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    std::call_once(watched, [&gate, application] {
        // The application as context: the slot runs on the main thread, where the
        // signal is emitted, whichever thread made the connection.
        QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                         [&gate] { gate.closeAndWait(QuitWaitBound); });
    });
}

} // namespace

QVQuitGate& QVQuitGate::shared() {
    // Never destroyed: a worker may still pass through it while the process's statics go.
    static auto* gate = new QVQuitGate;
    watchApplication(*gate);
    return *gate;
}

bool QVQuitGate::enter() {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    ++m_inside;
    return true;
}

void QVQuitGate::leave() {
    {
        std::lock_guard lock(m_mutex);
        --m_inside;
    }
    m_left.notify_all();
}

bool QVQuitGate::closeAndWait(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    m_closed = true;
    return m_left.wait_for(lock, bound, [this] { return m_inside == 0; });
}

int QVQuitGate::inside() const {
    std::lock_guard lock(m_mutex);
    return m_inside;
}
