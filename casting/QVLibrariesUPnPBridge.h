#pragma once
// The libraries registry's view of the UPnP control point: devices found and lost by a
// UPNPManager, media servers told apart by class, and a QVUPNPFilesSource built for each.
// The registry sees devices as opaque pointers; every one it holds was handed out here and
// points at a UPNPDevice.
//
// Threads: main thread only, as the control point calls its observers there; the files
// source completes on the main thread. Made with create(). The control point is reached on
// first use (so a program that never lists libraries starts no UPnP server) and observed
// from then on; it holds the bridge weakly, so the bridge may go first.

#include "Netvane/UPNPManager.h"
#include "Netvane/UPNPObserverList.h"
#include "libraries/QVLibrariesUPnP.h"

class QVLibrariesUPnPBridge : public QVLibrariesUPnP,
                              public UPNPObserver,
                              public std::enable_shared_from_this<QVLibrariesUPnPBridge> {
public:
    // Over the given control point, or the shared one when none is given.
    [[nodiscard]] static std::shared_ptr<QVLibrariesUPnPBridge> create(std::shared_ptr<UPNPManager> manager = nullptr);

    // The control point, reached and observed on the first call.
    const std::shared_ptr<UPNPManager>& manager() const;

    // The control point's device behind an opaque device (null for a null one).
    static UPNPDevicePtr UPNPDeviceOf(const Device& device);
    static Device opaqueDevice(const UPNPDevicePtr& device) { return device; }

    // QVLibrariesUPnP
    QList<Device> devices() const override;
    void addObserver(const std::weak_ptr<Observer>& observer) override;
    void removeObserver(const Observer* observer) override;
    void startDiscoveringDevices() override;
    bool isMediaServer(const Device& device) const override;
    // A device that is not a media server completes with no source, on the main queue.
    void filesSourceWithDevice(const Device& device,
                               std::function<void(std::shared_ptr<QVFilesSourceProtocol>)> completion) override;
    Device deviceOfSource(const QVFilesSourceProtocol& source) const override;
    void setLogLevel(int level) override;

    // UPNPObserver: forwarded to the registry's observers.
    void UPNPManagerDidFindDevice(UPNPManager& manager, const UPNPDevicePtr& device) override;
    void UPNPManagerDidRemoveDevice(UPNPManager& manager, const UPNPDevicePtr& device) override;

private:
    explicit QVLibrariesUPnPBridge(std::shared_ptr<UPNPManager> manager);

    mutable std::shared_ptr<UPNPManager> m_manager;
    mutable bool m_observing = false;
    UPNPObserverList<Observer> m_observers;
};
