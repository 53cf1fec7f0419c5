/*
 * Runs discovery: a repeating main-queue timer sends SSDP searches, an entry with a location goes
 * to the description loads, and a device that loads is listed and announced to observers. Removal
 * goes the other way, from an SSDP entry to the devices made from it. The timer and the loads hold
 * the manager weakly, so neither keeps it alive. The mutex here guards just the shared pointer,
 * not the device list.
 */
#include "Netvane/UPNPManager.h"

#include "Netvane/UPNPLog.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

std::mutex gSharedMutex;
// Kept for the life of the process and never destroyed: its sources and server must not be
// torn down by static destructors after the dispatch layer is gone.
std::shared_ptr<UPNPManager>& shared() {
    static auto* manager = new std::shared_ptr<UPNPManager>();
    return *manager;
}

} // namespace

UPNPManager::UPNPManager()
    : m_ssdp(std::make_shared<SSDPManager>())
    , m_events(std::make_shared<UPNPEvents>()) {
    registerStandardUPnPTypes();
}

// Observing needs a shared pointer to the manager, which does not exist yet inside the
// constructor, so this second step does it.
std::shared_ptr<UPNPManager> UPNPManager::create() {
    auto manager = std::make_shared<UPNPManager>();
    manager->m_ssdp->addObserver(manager);
    manager->m_events->start();
    return manager;
}

UPNPManager::~UPNPManager() {
    if (m_loads)
        m_loads->cancel();
    m_events->stop();
    m_ssdp->stopListeningForDevices();
    if (m_searchTimer)
        m_searchTimer->cancel();
}

// The shared manager outlives the application object: when that goes, discovery stops, so
// no datagram read later is handed to a main queue that is gone.
static void stopSharedDiscovery() {
    std::shared_ptr<UPNPManager> manager;
    {
        // The pointer is copied out so that stopping runs without the lock, which sharedManager()
        // and existingManager() also take.
        std::lock_guard lock(gSharedMutex);
        manager = shared();
    }
    if (manager)
        manager->stopDiscoveringDevices();
}

std::shared_ptr<UPNPManager> UPNPManager::sharedManager() {
    std::lock_guard lock(gSharedMutex);
    if (!shared()) {
        shared() = create();
        // Reached only when the manager is first made, so the routine is registered once.
        qAddPostRoutine(stopSharedDiscovery);
    }
    return shared();
}

std::shared_ptr<UPNPManager> UPNPManager::existingManager() {
    std::lock_guard lock(gSharedMutex);
    return shared();
}

QList<UPNPDevicePtr> UPNPManager::rootDevices() const {
    QList<UPNPDevicePtr> roots;
    for (const auto& device : m_devices)
        if (device->isRootDevice())
            roots.append(device);
    return roots;
}

// Embedded devices are tied to their root by an equal UDN. A root without any gives an empty list,
// which differs from the nothing given for a null or non-root argument.
std::optional<QList<UPNPDevicePtr>> UPNPManager::UPNPDevicesWithRootDevice(const UPNPDevicePtr& root) const {
    if (!root || !root->isRootDevice())
        return std::nullopt;
    const QString udn = root->UDN();
    QList<UPNPDevicePtr> found;
    for (const auto& device : m_devices)
        if (device != root && !device->isRootDevice() && device->UDN() == udn)
            found.append(device);
    return found;
}

void UPNPManager::addObserver(const std::shared_ptr<UPNPObserver>& observer) {
    m_observers.add(observer);
}

void UPNPManager::removeObserver(const std::shared_ptr<UPNPObserver>& observer) {
    m_observers.remove(observer);
}

qsizetype UPNPManager::indexOfObserver(const std::shared_ptr<UPNPObserver>& observer) const {
    return m_observers.indexOf(observer);
}

std::vector<std::shared_ptr<UPNPObserver>> UPNPManager::currentObservers() {
    return m_observers.live();
}

void UPNPManager::startDiscoveringDevices(std::chrono::milliseconds interval) {
    // A start while already discovering is ignored, its interval included: stop first to change
    // the interval.
    if (m_searchTimer)
        return;
    m_ssdp->startListeningForDevices();
    m_searchTimer = platform::DispatchSource::timer(platform::DispatchQueue::main());
    m_searchTimer->setTimer(interval, interval);
    std::weak_ptr<UPNPManager> weak = weak_from_this();
    m_searchTimer->setEventHandler([weak] {
        if (auto self = weak.lock())
            self->performDiscovery();
    });
    m_searchTimer->resume();
    performDiscovery();
}

void UPNPManager::stopDiscoveringDevices() {
    m_ssdp->stopListeningForDevices();
    if (m_searchTimer)
        m_searchTimer->cancel();
    // Dropping the timer makes isDiscovering() false and lets a later start build a new one.
    m_searchTimer.reset();
}

void UPNPManager::performDiscovery() { m_ssdp->sendSearchRequestWithTarget(u"ssdp:all"_s); }

void UPNPManager::SSDPManagerDidFindDevice(SSDPManager&, const SSDPDevicePtr& entry) {
    if (entry->location().isEmpty())
        return;
    UPNPLogDebug(u"found device %1"_s.arg(entry->USN()));
    descriptionLoads().add(entry);
}

// Made on demand because weak_from_this() yields nothing while the constructor runs.
UPNPDescriptionLoads& UPNPManager::descriptionLoads() {
    if (!m_loads) {
        std::weak_ptr<UPNPManager> weak = weak_from_this();
        m_loads = std::make_shared<UPNPDescriptionLoads>([weak](const UPNPDevicePtr& device) {
            if (auto self = weak.lock())
                self->didLoadDevice(device);
        });
    }
    return *m_loads;
}

void UPNPManager::didLoadDevice(const UPNPDevicePtr& device) {
    // Listed before the observers are told, so one that reads devices() in the callback finds it.
    m_devices.append(device);
    for (const auto& observer : currentObservers())
        observer->UPNPManagerDidFindDevice(*this, device);
}

void UPNPManager::SSDPManagerDidRemoveDevice(SSDPManager&, const SSDPDevicePtr& entry) {
    // The loop walks a copy because m_devices shrinks inside it. It goes on after a match, so
    // every device made from this entry is removed and announced.
    const QList<UPNPDevicePtr> snapshot = m_devices;
    for (const auto& device : snapshot) {
        if (device->device() != entry)
            continue;
        m_devices.removeOne(device);
        for (const auto& observer : currentObservers())
            observer->UPNPManagerDidRemoveDevice(*this, device);
    }
}
