#pragma once
// A private D-Bus daemon with python3-dbusmock's logind and notification daemon on it,
// for the sleep manager's and the events manager's tests. Started by the constructor, stopped by the destructor
// (each process by its own id). Main thread only.

#include "tests/support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class PrivateBuses {
public:
    // The notification daemon lists `notificationCapabilities` (space-separated), or its
    // template's defaults when empty.
    explicit PrivateBuses(const QString& notificationCapabilities = {});
    ~PrivateBuses();

    bool isReady() const { return m_ready; }
    QString address() const { return m_address; }
    // A connection of the code under test (for both roles: system and session bus).
    QDBusConnection connection(const QString& name);

    struct Call {
        QString method;
        QVariantList args;
    };
    // The calls a mock has received, read through the mock's own interface.
    QList<Call> calls(const QString& service, const QString& path);
    // Emits a signal from the mock itself (as the service's owner would).
    void emitFromMock(const QString& service, const QString& path, const QString& interface, const QString& name,
                      const QString& signature, const QVariantList& args);
    // The logind mock's inhibitor list.
    int inhibitorCount();

private:
    bool startMock(const QString& templateName, const QString& service, const QString& parameters = {});

    PrivateSessionBus m_bus;
    QString m_address;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
    QStringList m_connectionNames;
    bool m_ready = false;
};
