#pragma once
// Finds UPnP devices and services on the local network: two UDP sockets in the group
// 239.255.255.250:1900 (an ephemeral search socket and the announcement socket on 1900),
// M-SEARCH on request, and a table of entries by USN built from alive announcements and
// search responses, emptied by byebye. The table holds at most 1,024 entries; when it is
// full a new entry takes the place of one that can give no device (its description failed,
// or it has no location), else of one not announced within its max-age, the longest silent
// first. Live entries never expire: a table full of them refuses new ones.
// With QV_UPNP_DISCOVERY=off in the environment, listening and searching do nothing.
//
// Threads: datagrams are read and parsed on the default global queue; the table changes
// and observers are called on the main thread. devices(), the observer list and the
// sockets are guarded by locks, so those calls are safe from any thread.

#include "Netvane/UPNPObserverList.h"
#include "Netvane/ssdp/SSDPDevice.h"
#include "Netvane/ssdp/SSDPMessage.h"

#include "platform/dispatch/DispatchSource.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SSDPManager;

// Both called on the main thread.
class SSDPObserver {
public:
    virtual ~SSDPObserver() = default;
    virtual void SSDPManagerDidFindDevice(SSDPManager& manager, const SSDPDevicePtr& device) = 0;
    virtual void SSDPManagerDidRemoveDevice(SSDPManager& manager, const SSDPDevicePtr& device) = 0;
};

class SSDPManager : public std::enable_shared_from_this<SSDPManager> {
public:
    static constexpr qsizetype maximumEntries = 1024;
    // The max-age of an announcement without one.
    static constexpr std::chrono::seconds defaultMaxAge{1800};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    SSDPManager();
    ~SSDPManager();
    SSDPManager(const SSDPManager&) = delete;
    SSDPManager& operator=(const SSDPManager&) = delete;

    bool startListeningForDevices(std::optional<platform::Error>* error = nullptr);
    bool stopListeningForDevices(std::optional<platform::Error>* error = nullptr);
    bool isListening() const;
    bool sendSearchRequestWithTarget(const QString& target, std::optional<platform::Error>* error = nullptr);
    bool sendMulticastMessage(SSDPMessage& message, std::optional<platform::Error>* error = nullptr);
    void prepareOutgoingMessage(SSDPMessage& message) const;

    void addObserver(const std::shared_ptr<SSDPObserver>& observer);
    void removeObserver(const std::shared_ptr<SSDPObserver>& observer);
    qsizetype indexOfObserver(const std::shared_ptr<SSDPObserver>& observer) const;
    std::vector<std::shared_ptr<SSDPObserver>> currentObservers();

    // Snapshot in order of discovery.
    QList<SSDPDevicePtr> devices() const;
    QSet<QString> rootUUIDs() const { return m_rootUUIDs; } // main thread

    // Parses on the calling thread and hands the message to the main queue.
    void parseUDPMessageWithData(const QByteArray& data);
    // Main thread: alive or search response; byebye.
    void updateDeviceWithSSDPMessage(const SSDPMessage& message);
    void removeDeviceWithMessage(const SSDPMessage& message);

    // The four words of the user agent.
    QString operatingSystemName, operatingSystemVersion, productName, productVersion;

    // Whether QV_UPNP_DISCOVERY turns discovery off in this process.
    static bool discoveryDisabled();

    // The time of announcements (the steady clock by default), for tests.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The descriptors, for tests (-1 when closed).
    int searchSocket() const { return m_multicastSocket; }

private:
    void didFindDevice(const SSDPDevicePtr& device);
    void didRemoveDevice(const SSDPDevicePtr& device);
    platform::DispatchSourcePtr makeSource(int fd);
    void readFromSocket(int fd);
    // The entry a new one may replace in a full table, or nothing. Table lock held.
    SSDPDevicePtr evictableEntryLocked(std::chrono::steady_clock::time_point now) const;
    // Takes the entry of that USN out of the table; nothing when there is none. Table lock held.
    SSDPDevicePtr takeEntryLocked(const QString& usn);
    void announceRemoval(const SSDPDevicePtr& device);

    mutable std::mutex m_socketMutex;
    int m_multicastSocket = -1;
    int m_unicastSocket = -1;
    platform::DispatchSourcePtr m_multicastSource;
    platform::DispatchSourcePtr m_unicastSource;

    UPNPObserverList<SSDPObserver> m_observers;

    mutable std::mutex m_tableMutex;
    QList<SSDPDevicePtr> m_devices;
    QHash<QString, SSDPDevicePtr> m_devicesByUSN;
    QSet<QString> m_rootUUIDs; // main thread
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
};
