// The application's seam between the devices manager and the players controller.

#include "app/AppDelegate.h"

#include "casting/QVDevicesManager.h"
#include "casting/QVUPNPPlayerDevice.h"
#include "core/kd/KDImageStore.h"
#include "Netvane/standard/UPNPStandardDevices.h"
#include "playback/QVPlayersController.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<UPNPMediaRendererDevice> renderer(const QString& usn) {
    auto entry = std::make_shared<SSDPDevice>(usn);
    entry->setLocation(QStringLiteral("http://127.0.0.1:9/description.xml"));
    return std::make_shared<UPNPMediaRendererDevice>(entry);
}

TEST(AppDevices, TheControllerOffersTheManagersRenderersAndFollowsItsChanges) {
    auto controller = QVPlayersController::controllerWithCollaborators({});
    auto upnp = UPNPManager::create();
    auto manager = QVDevicesManager::managerWithCollaborators({upnp, KDImageStore::create({}), false});
    const auto first = renderer(QStringLiteral("uuid:a::upnp:rootdevice"));
    manager->addUPNPDevice(first, {});

    AppDelegate::connectDevicesManager(*controller, manager);
    ASSERT_EQ(controller->playerDevices().size(), 1);
    EXPECT_EQ(controller->playerDevices()[0], manager->playerDevices()[0]);

    const auto second = renderer(QStringLiteral("uuid:b::upnp:rootdevice"));
    manager->addUPNPDevice(second, {});
    EXPECT_EQ(controller->playerDevices(), manager->playerDevices());
    ASSERT_EQ(controller->playerDevices().size(), 2);
    manager->UPNPManagerDidRemoveDevice(*upnp, first);
    ASSERT_EQ(controller->playerDevices().size(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<QVUPNPPlayerDevice>(controller->playerDevices()[0])->device(), second);

    // The controller does not keep the manager alive; without it, it offers nothing.
    std::weak_ptr<QVDevicesManager> weak = manager;
    manager.reset();
    EXPECT_TRUE(weak.expired());
    platform::NotificationCenter::defaultCenter().post(QString(QVDevicesManagerDidRemoveDevice));
    EXPECT_TRUE(controller->playerDevices().isEmpty());
}

} // namespace
