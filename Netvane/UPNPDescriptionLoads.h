#pragma once
// The control point's description loads. One load per location: the document is read
// once and parsed by every SSDP entry that shares the location (a device announces its
// root, its type and each service at one address). At most 2 loads per host and 8 in
// all run at once, the rest wait in arrival order, so a host that accepts and never
// answers holds back only its own entries. A failed load marks its entries, so a full
// SSDP table can let them go. Loads in flight end at once when the loads are cancelled:
// by the owner's destruction, or for every instance when the application object goes.
//
// Threads: add(), the loaded callback and the counters belong to the main thread; the
// reads and parses run on global queues; cancel() is safe from any thread.

#include "Netvane/UPNPDevice.h"
#include "Netvane/UPNPHTTPClient.h"
#include "Netvane/ssdp/SSDPDevice.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class UPNPDescriptionLoads : public std::enable_shared_from_this<UPNPDescriptionLoads> {
public:
    static constexpr int maximumLoads = 8;
    static constexpr int maximumLoadsPerHost = 2;
    // A device whose description loaded, on the main thread.
    using Loaded = std::function<void(const UPNPDevicePtr& device)>;

    explicit UPNPDescriptionLoads(Loaded loaded);
    ~UPNPDescriptionLoads();
    UPNPDescriptionLoads(const UPNPDescriptionLoads&) = delete;
    UPNPDescriptionLoads& operator=(const UPNPDescriptionLoads&) = delete;

    // Loads the entry's description, sharing a load of its location that waits or runs.
    void add(const SSDPDevicePtr& entry);
    // Ends the loads in flight and starts no other; their entries report nothing.
    void cancel();

    int runningLoads() const { return m_running; }
    int waitingLoads() const { return int(m_waiting.size()); }

private:
    struct Load {
        QString location;
        QString host;
        QList<SSDPDevicePtr> entries;
    };
    using LoadPtr = std::shared_ptr<Load>;

    void pump();
    void start(const LoadPtr& load);
    void finished(const LoadPtr& load, const UPNPHTTPClient::Reply& reply);

    const Loaded m_loaded;
    const std::shared_ptr<UPNPCancellation> m_cancellation;
    QHash<QString, LoadPtr> m_byLocation; // waiting or running
    std::deque<LoadPtr> m_waiting;
    QHash<QString, int> m_runningByHost;
    int m_running = 0;
};
