#pragma once
// The process-wide list of renderer devices that playback can be handed to. It observes the
// UPnP control point: each MediaRenderer found (one per UDN, root announcement or not) has its
// icon fetched through the image store and then joins the list as a QVUPNPPlayerDevice, with
// QVDevicesManagerDidAddDevice; a renderer that leaves is dropped with
// QVDevicesManagerDidRemoveDevice (or, while its icon is still being fetched, silently). The
// notifications go through the default centre with the manager as sender and the device
// under QVDevicesManagerDeviceKey.
//
// Threads: main thread only (the control point calls its observers there, the image store
// delivers there, the players controller reads the list there). Held by std::shared_ptr; the
// control point holds it weakly, so it drops out of the observers when it goes.

#include "Netvane/UPNPManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <QImage>
#include <QLatin1StringView>
#include <QList>

#include <memory>

class KDImageStore;
class KDImageStoreRequest;
class QVPlayerDevice;
class QVUPNPPlayerDevice;
class UPNPMediaRendererDevice;

// The user-info key of both notifications: a std::shared_ptr<QVUPNPPlayerDevice>.
inline constexpr QLatin1StringView QVDevicesManagerDeviceKey{"QVDevicesManagerDevice"};

class QVDevicesManager : public UPNPObserver, public std::enable_shared_from_this<QVDevicesManager> {
public:
    using DevicePtr = std::shared_ptr<QVUPNPPlayerDevice>;
    using RendererPtr = std::shared_ptr<UPNPMediaRendererDevice>;

    struct Collaborators {
        std::shared_ptr<UPNPManager> upnp;         // default: UPNPManager::sharedManager()
        std::shared_ptr<KDImageStore> imageStore;  // default: KDImageStore::sharedStore()
        bool startDiscovery = true;                // asks the control point to discover
    };

    // The application's manager over the shared control point, made on first use (on the
    // main thread) and kept for the life of the process.
    static const std::shared_ptr<QVDevicesManager>& sharedManager();
    // A manager that takes in the devices the control point already holds, then observes it.
    [[nodiscard]] static std::shared_ptr<QVDevicesManager> managerWithCollaborators(Collaborators collaborators);

    struct Token {};
    QVDevicesManager(Token, Collaborators collaborators);
    ~QVDevicesManager() override;
    QVDevicesManager(const QVDevicesManager&) = delete;
    QVDevicesManager& operator=(const QVDevicesManager&) = delete;

    // The renderer devices in the order they were added (a copy).
    QList<DevicePtr> devices() const { return m_devices; }
    // The same, as the players controller takes them (a copy).
    QList<std::shared_ptr<QVPlayerDevice>> playerDevices() const;
    // Whether a found renderer is waiting for its icon before it joins the list.
    bool isFetchingIconOfRenderer(const RendererPtr& renderer) const;

    // Makes a device for the renderer with that picture, appends it and posts the addition.
    void addUPNPDevice(const RendererPtr& renderer, const QImage& image);

    // The device a notification of this manager carries, or nothing.
    static DevicePtr deviceInNotification(const platform::Notification& notification);

    // UPNPObserver
    void UPNPManagerDidFindDevice(UPNPManager& manager, const UPNPDevicePtr& device) override;
    void UPNPManagerDidRemoveDevice(UPNPManager& manager, const UPNPDevicePtr& device) override;

private:
    struct IconFetch {
        RendererPtr renderer;
        std::shared_ptr<KDImageStoreRequest> request;
    };

    void start();
    bool knowsRenderer(const RendererPtr& renderer) const;
    void fetchIconOfRenderer(const RendererPtr& renderer);
    void iconFetchDidEnd(const RendererPtr& renderer, const QImage& image);
    void post(QLatin1StringView name, const DevicePtr& device);

    Collaborators m_c;
    QList<DevicePtr> m_devices;
    QList<IconFetch> m_iconFetches;
};
