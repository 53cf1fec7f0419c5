#pragma once
// One discovered SSDP entry, identified by its USN. The table changes it on the main thread
// (kind, location); readers on other threads go through the lock. Thread-safe.

#include <QString>

#include <chrono>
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

    // Whether the description at the location could not be loaded (set by the control
    // point); such an entry gives way first when the table is full.
    bool descriptionFailed() const;
    void setDescriptionFailed(bool failed);
    // When the entry was last announced or answered a search, and the max-age that came
    // with it: past that the device may have left without a byebye.
    std::chrono::steady_clock::time_point lastAnnounced() const;
    std::chrono::seconds maxAge() const;
    void setAnnounced(std::chrono::steady_clock::time_point when, std::chrono::seconds maxAge);

private:
    mutable std::mutex m_mutex;
    const QString m_usn;
    qint64 m_kind = RootDevice;
    QString m_urn, m_type, m_version, m_server, m_location;
    bool m_descriptionFailed = false;
    std::chrono::steady_clock::time_point m_lastAnnounced;
    std::chrono::seconds m_maxAge{0};
};

using SSDPDevicePtr = std::shared_ptr<SSDPDevice>;
