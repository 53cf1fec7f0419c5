#include "casting/QVDevicesManager.h"

#include "casting/QVUPNPPlayerDevice.h"

#include "Netvane/standard/UPNPStandardDevices.h"
#include "core/QVLog.h"
#include "core/kd/KDImageStore.h"
#include "playback/QVPlayersController.h"

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

const QString DevicesManagerLogTag = u"QVDevicesManager"_s;

// Two objects stand for one renderer when they are the same object or share a UDN (the
// control point makes an object per SSDP announcement: root, UUID, device type).
bool sameRenderer(const UPNPDevicePtr& a, const UPNPDevicePtr& b) {
    if (a == b)
        return true;
    const QString udn = a->UDN();
    return !udn.isEmpty() && udn == b->UDN();
}

} // namespace

const std::shared_ptr<QVDevicesManager>& QVDevicesManager::sharedManager() {
    static std::once_flag once;
    // Never destroyed: the control point and the image store it uses live as long.
    static auto* shared = new std::shared_ptr<QVDevicesManager>();
    std::call_once(once, [] { *shared = managerWithCollaborators({}); });
    return *shared;
}

std::shared_ptr<QVDevicesManager> QVDevicesManager::managerWithCollaborators(Collaborators collaborators) {
    auto manager = std::make_shared<QVDevicesManager>(Token{}, std::move(collaborators));
    manager->start();
    return manager;
}

QVDevicesManager::QVDevicesManager(Token, Collaborators collaborators) : m_c(std::move(collaborators)) {
    if (!m_c.upnp)
        m_c.upnp = UPNPManager::sharedManager();
    if (!m_c.imageStore)
        m_c.imageStore = KDImageStore::sharedStore();
}

QVDevicesManager::~QVDevicesManager() {
    for (const auto& fetch : m_iconFetches)
        if (fetch.request)
            fetch.request->cancel();
}

// Devices loaded before the manager existed count as found; root or not, as later ones.
void QVDevicesManager::start() {
    for (const auto& device : m_c.upnp->devices())
        UPNPManagerDidFindDevice(*m_c.upnp, device);
    m_c.upnp->addObserver(shared_from_this());
    if (m_c.startDiscovery)
        m_c.upnp->startDiscoveringDevices();
}

QList<std::shared_ptr<QVPlayerDevice>> QVDevicesManager::playerDevices() const {
    return {m_devices.cbegin(), m_devices.cend()};
}

bool QVDevicesManager::isFetchingIconOfRenderer(const RendererPtr& renderer) const {
    return std::any_of(m_iconFetches.cbegin(), m_iconFetches.cend(),
                       [&](const IconFetch& fetch) { return fetch.renderer == renderer; });
}

bool QVDevicesManager::knowsRenderer(const RendererPtr& renderer) const {
    return std::any_of(m_devices.cbegin(), m_devices.cend(),
                       [&](const DevicePtr& device) { return sameRenderer(device->device(), renderer); }) ||
           std::any_of(m_iconFetches.cbegin(), m_iconFetches.cend(),
                       [&](const IconFetch& fetch) { return sameRenderer(fetch.renderer, renderer); });
}

void QVDevicesManager::UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) {
    const auto renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device);
    if (!renderer || knowsRenderer(renderer))
        return;
    fetchIconOfRenderer(renderer);
}

// The device joins the list once its picture is here, or known not to come.
void QVDevicesManager::fetchIconOfRenderer(const RendererPtr& renderer) {
    m_iconFetches.append({renderer, nullptr});
    std::weak_ptr<QVDevicesManager> weakSelf = weak_from_this();
    auto request = m_c.imageStore->requestImageWithURL(
        renderer->iconURL(), [weakSelf, renderer](const QImage& image, const QUrl& url,
                                                  const std::optional<platform::Error>& error) {
            if (error)
                QVInfoLog(DevicesManagerLogTag, u"no icon for %1 at %2: %3"_s, renderer->friendlyName(), url.toString(),
                          error->localizedDescription());
            if (auto self = weakSelf.lock())
                self->iconFetchDidEnd(renderer, error ? QImage() : image);
        });
    // The answer may have come already (a cached icon, or no icon at all).
    for (auto& fetch : m_iconFetches)
        if (fetch.renderer == renderer)
            fetch.request = request;
}

void QVDevicesManager::iconFetchDidEnd(const RendererPtr& renderer, const QImage& image) {
    const auto fetch = std::find_if(m_iconFetches.begin(), m_iconFetches.end(),
                                    [&](const IconFetch& f) { return f.renderer == renderer; });
    if (fetch == m_iconFetches.end())
        return; // it left while its icon was on the way
    m_iconFetches.erase(fetch);
    addUPNPDevice(renderer, image);
}

void QVDevicesManager::addUPNPDevice(const RendererPtr& renderer, const QImage& image) {
    auto device = std::make_shared<QVUPNPPlayerDevice>(renderer);
    device->setImage(image);
    m_devices.append(device);
    post(QVDevicesManagerDidAddDevice, device);
}

void QVDevicesManager::UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) {
    const auto renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device);
    if (!renderer)
        return;
    for (auto it = m_iconFetches.begin(); it != m_iconFetches.end();) {
        if (it->renderer != renderer) {
            ++it;
            continue;
        }
        if (it->request)
            it->request->cancel();
        it = m_iconFetches.erase(it);
    }
    const QList<DevicePtr> snapshot = m_devices;
    for (const auto& playerDevice : snapshot) {
        if (playerDevice->device() != renderer)
            continue;
        m_devices.removeOne(playerDevice);
        // A session on it ends first, so whoever drives it hears why before the list changes.
        playerDevice->deviceDidDisappear();
        post(QVDevicesManagerDidRemoveDevice, playerDevice);
    }
}

void QVDevicesManager::post(QLatin1StringView name, const DevicePtr& device) {
    platform::NotificationCenter::defaultCenter().post(QString(name), this,
                                                       {{QString(QVDevicesManagerDeviceKey), QVariant::fromValue(device)}});
}

QVDevicesManager::DevicePtr QVDevicesManager::deviceInNotification(const platform::Notification& notification) {
    return notification.userInfo.value(QString(QVDevicesManagerDeviceKey)).value<DevicePtr>();
}
