#pragma once
// A private dbus-daemon for one test: started by the constructor, stopped by its own
// process id in the destructor. Nothing of the machine's buses is reached.
// Main thread only.

#include <QProcess>
#include <QString>

#include <memory>

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isReady() const { return !m_address.isEmpty(); }
    // The address to hand a client (DBUS_SESSION_BUS_ADDRESS).
    QString address() const { return m_address; }
    // The socket file the address names in the temporary folder; empty when it names none.
    QString socketPath() const;

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
};
