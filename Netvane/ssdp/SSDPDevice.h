#pragma once
// One discovered SSDP entry, identified by its USN. The table changes it on the main thread
// (kind, location); readers on other threads go through the lock. Thread-safe.

#include <QString>

#include <memory>
#include <mutex>

class SSDPDevice {
public:
    enum Kind : qint64 { RootDevice = 0, Device = 1, Service = 2 };

    explicit SSDPDevice(const QString& usn)
        : m_usn(usn) {}

    qint64 deviceType() const;
    void setDeviceType(qint64 kind);
    const QString& USN() const { return m_usn; }
    QString URN() const;
    void setURN(const QString& urn);
    QString type() const;
    void setType(const QString& type);
    QString version() const;
    void setVersion(const QString& version);
    QString server() const;
    void setServer(const QString& server);
    QString location() const;
    void setLocation(const QString& location);

    bool isEqual(const SSDPDevice& other) const { return m_usn == other.m_usn; }

private:
    mutable std::mutex m_mutex;
    const QString m_usn;
    qint64 m_kind = RootDevice;
    QString m_urn, m_type, m_version, m_server, m_location;
};

using SSDPDevicePtr = std::shared_ptr<SSDPDevice>;
