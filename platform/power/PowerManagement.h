#pragma once
// The machine's power management over logind (org.freedesktop.login1): inhibitor locks
// and suspend. The bus comes by injection (the system bus by default). Without logind
// every call fails quietly, with a log line, and the caller goes on.
// Main thread only (the calls are short blocking D-Bus calls).

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace platform {

class PowerManagement {
public:
    explicit PowerManagement(QDBusConnection bus = QDBusConnection::systemBus());

    // An inhibitor lock: the descriptor logind hands out, held until release() closes it.
    [[nodiscard]] std::optional<int> inhibit(const QString& what, const QString& who, const QString& why,
                                             const QString& mode);
    void release(int descriptor);
    // Asks logind to suspend the machine; false when the call failed.
    bool suspend(bool interactive);

private:
    QDBusConnection m_bus;
};

} // namespace platform
