/*
 * Stands between the registry, which holds devices as opaque pointers, and a UPNPManager, which
 * deals in UPNPDevice objects. Queries and discovery go through manager(), whose first call also
 * registers the bridge as an observer; found and removed devices then travel back through the two
 * UPNPManagerDid methods to m_observers. Casts recover the real class whenever a device or source
 * comes back in.
 */
#include "casting/QVLibrariesUPnPBridge.h"

#include "Netvane/UPNPLog.h"
#include "Netvane/standard/UPNPStandardDevices.h"
#include "casting/QVUPNPFilesSource.h"
#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<QVLibrariesUPnPBridge> QVLibrariesUPnPBridge::create(std::shared_ptr<UPNPManager> manager) {
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required because manager() calls shared_from_this().
    return std::shared_ptr<QVLibrariesUPnPBridge>(new QVLibrariesUPnPBridge(std::move(manager)));
}

const std::shared_ptr<UPNPManager>& QVLibrariesUPnPBridge::manager() const {
    // Registration waits for this call because shared_from_this() does not work inside the
    // constructor. The flag goes up before addObserver, so a nested call during registration does
    // not register twice.
    if (!m_observing) {
        m_observing = true;
        if (!m_manager)
            m_manager = UPNPManager::sharedManager();
        // In a const method shared_from_this() yields a pointer to const, while the observer
        // callbacks are non-const.
        auto self = std::const_pointer_cast<QVLibrariesUPnPBridge>(shared_from_this());
        m_manager->addObserver(self);
    }
    return m_manager;
}

QVLibrariesUPnPBridge::QVLibrariesUPnPBridge(std::shared_ptr<UPNPManager> manager) : m_manager(std::move(manager)) {}

UPNPDevicePtr QVLibrariesUPnPBridge::UPNPDeviceOf(const Device& device) {
    // Every opaque device was made from a UPNPDevicePtr (opaqueDevice), so the pointer it
    // holds is that of a UPNPDevice.
    return std::static_pointer_cast<UPNPDevice>(device);
}

QList<QVLibrariesUPnP::Device> QVLibrariesUPnPBridge::devices() const {
    QList<Device> devices;
    for (const auto& device : manager()->devices())
        devices.append(opaqueDevice(device));
    return devices;
}

void QVLibrariesUPnPBridge::addObserver(const std::weak_ptr<Observer>& observer) {
    (void)manager(); // what the control point finds from now on reaches the observer
    if (const auto added = observer.lock())
        m_observers.add(added);
}

// Does not go through manager(), so removing an observer never starts the control point.
void QVLibrariesUPnPBridge::removeObserver(const Observer* observer) { m_observers.remove(observer); }

void QVLibrariesUPnPBridge::startDiscoveringDevices() { manager()->startDiscoveringDevices(); }

bool QVLibrariesUPnPBridge::isMediaServer(const Device& device) const {
    // A null device gives false, as both casts pass null through.
    return std::dynamic_pointer_cast<UPNPMediaServerDevice>(UPNPDeviceOf(device)) != nullptr;
}

void QVLibrariesUPnPBridge::filesSourceWithDevice(
    const Device& device, std::function<void(std::shared_ptr<QVFilesSourceProtocol>)> completion) {
    const auto server = std::dynamic_pointer_cast<UPNPMediaServerDevice>(UPNPDeviceOf(device));
    if (!server) {
        // Queued even when the caller is already on the main thread, so this completion does not
        // run inside the call.
        platform::DispatchQueue::main()->async([completion] {
            if (completion)
                completion(nullptr);
        });
        return;
    }
    QVUPNPFilesSource::UPNPFilesSourceWithDevice(server, [completion](const std::shared_ptr<QVUPNPFilesSource>& source) {
        if (completion)
            completion(source);
    });
}

QVLibrariesUPnP::Device QVLibrariesUPnPBridge::deviceOfSource(const QVFilesSourceProtocol& source) const {
    // The pointer form of the cast yields null for another kind of source instead of throwing.
    const auto* upnpSource = dynamic_cast<const QVUPNPFilesSource*>(&source);
    if (!upnpSource || !upnpSource->device())
        return nullptr;
    // The same pointer as the one handed out for this device: identity holds.
    return opaqueDevice(UPNPDevicePtr(upnpSource->device()));
}

void QVLibrariesUPnPBridge::setLogLevel(int level) { UPNPSetLogLevel(level); }

void QVLibrariesUPnPBridge::UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) {
    for (const auto& observer : m_observers.live())
        observer->didFindDevice(opaqueDevice(device));
}

void QVLibrariesUPnPBridge::UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) {
    for (const auto& observer : m_observers.live())
        observer->didRemoveDevice(opaqueDevice(device));
}
