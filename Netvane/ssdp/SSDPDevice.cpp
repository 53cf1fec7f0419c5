/*
 * Guards the changeable fields of one SSDP entry with a mutex per object: the accessors take the
 * lock, copy values in or out and release it. SSDPManager fills an entry before putting it in its
 * table and refreshes it later, while other threads may read the same object through a shared
 * pointer. Each call is atomic by itself; two calls in a row may see different states.
 */
#include "Netvane/ssdp/SSDPDevice.h"

// The getter returns a copy made under the lock; a reference would let a reader touch the string
// while a setter on another thread replaces it.
#define SSDP_FIELD(Type, getter, setter, member)                                                                       \
    Type SSDPDevice::getter() const {                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        return member;                                                                                                 \
    }                                                                                                                  \
    void SSDPDevice::setter(const Type& value) {                                                                       \
        std::lock_guard lock(m_mutex);                                                                                 \
        member = value;                                                                                                \
    }

qint64 SSDPDevice::deviceType() const {
    std::lock_guard lock(m_mutex);
    return m_kind;
}

void SSDPDevice::setDeviceType(qint64 kind) {
    std::lock_guard lock(m_mutex);
    m_kind = kind;
}

SSDP_FIELD(QString, URN, setURN, m_urn)
SSDP_FIELD(QString, type, setType, m_type)
SSDP_FIELD(QString, version, setVersion, m_version)
SSDP_FIELD(QString, server, setServer, m_server)
SSDP_FIELD(QString, location, setLocation, m_location)

bool SSDPDevice::descriptionFailed() const {
    std::lock_guard lock(m_mutex);
    return m_descriptionFailed;
}

void SSDPDevice::setDescriptionFailed(bool failed) {
    std::lock_guard lock(m_mutex);
    m_descriptionFailed = failed;
}

std::chrono::steady_clock::time_point SSDPDevice::lastAnnounced() const {
    std::lock_guard lock(m_mutex);
    return m_lastAnnounced;
}

std::chrono::seconds SSDPDevice::maxAge() const {
    std::lock_guard lock(m_mutex);
    return m_maxAge;
}

// Time and max-age belong together: SSDPManager counts an entry as silent once now minus the first
// exceeds the second, so both are replaced in one locked step.
void SSDPDevice::setAnnounced(std::chrono::steady_clock::time_point when, std::chrono::seconds maxAge) {
    std::lock_guard lock(m_mutex);
    m_lastAnnounced = when;
    m_maxAge = maxAge;
}
