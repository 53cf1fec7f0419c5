#pragma once
// The process-wide UPnP control point: owns the SSDP manager and the subscription book,
// searches every 10 s while discovering, makes and loads a device for each SSDP entry with a
// location (UPNPDescriptionLoads: one read per location, at most 2 per host and 8 in all at
// once), keeps the loaded devices and tells its observers when a device is found or leaves.
//
// Threads: the device list, SSDP callbacks and observer calls belong to the main thread;
// description loads run on global queues. sharedManager() is made on the main thread.

#include "Netvane/UPNPObserverList.h"
#include "Netvane/UPNPDescriptionLoads.h"
#include "Netvane/UPNPDevice.h"
#include "Netvane/UPNPEvents.h"
#include "Netvane/ssdp/SSDPManager.h"

#include "platform/dispatch/DispatchSource.h"

#include <chrono>

class UPNPManager;

// Both called on the main queue.
class UPNPObserver {
public:
    virtual ~UPNPObserver() = default;
    virtual void UPNPManagerDidFindDevice(UPNPManager& manager, const UPNPDevicePtr& device) = 0;
    virtual void UPNPManagerDidRemoveDevice(UPNPManager& manager, const UPNPDevicePtr& device) = 0;
};

class UPNPManager : public SSDPObserver, public std::enable_shared_from_this<UPNPManager> {
public:
    // Use create() (or sharedManager()): the manager must be held by a shared pointer.
    UPNPManager();
    ~UPNPManager() override;
    static std::shared_ptr<UPNPManager> create();

    static std::shared_ptr<UPNPManager> sharedManager();
    // The shared manager when it has been made, else nothing (never makes it).
    static std::shared_ptr<UPNPManager> existingManager();

    QList<UPNPDevicePtr> rootDevices() const;
    QList<UPNPDevicePtr> devices() const { return m_devices; }
    // Nothing when `device` is not a root device.
    std::optional<QList<UPNPDevicePtr>> UPNPDevicesWithRootDevice(const UPNPDevicePtr& device) const;

    void addObserver(const std::shared_ptr<UPNPObserver>& observer);
    void removeObserver(const std::shared_ptr<UPNPObserver>& observer);
    qsizetype indexOfObserver(const std::shared_ptr<UPNPObserver>& observer) const;
    std::vector<std::shared_ptr<UPNPObserver>> currentObservers();

    void startDiscoveringDevices(std::chrono::milliseconds interval = std::chrono::seconds(10));
    void stopDiscoveringDevices();
    void performDiscovery();
    bool isDiscovering() const { return m_searchTimer != nullptr; }

    void SSDPManagerDidFindDevice(SSDPManager& manager, const SSDPDevicePtr& device) override;
    void SSDPManagerDidRemoveDevice(SSDPManager& manager, const SSDPDevicePtr& device) override;

    const std::shared_ptr<SSDPManager>& SSDP() const { return m_ssdp; }
    const std::shared_ptr<UPNPEvents>& upnpEvents() const { return m_events; }
    // The description loads (main thread).
    UPNPDescriptionLoads& descriptionLoads();

private:
    void didLoadDevice(const UPNPDevicePtr& device);

    QList<UPNPDevicePtr> m_devices; // main thread
    std::shared_ptr<SSDPManager> m_ssdp;
    std::shared_ptr<UPNPEvents> m_events;
    platform::DispatchSourcePtr m_searchTimer;
    std::shared_ptr<UPNPDescriptionLoads> m_loads; // made on first use, main thread

    UPNPObserverList<UPNPObserver> m_observers;
};

// Registers the 11 standard device and 17 standard service classes (28 entries). Runs once
// however often it is called; the manager calls it before it makes any device.
void registerStandardUPnPTypes();
