// The libraries registry over the UPnP bridge: media servers the control point reports become
// files libraries of their videos and leave with their server; other devices are ignored.

#include "casting/QVLibrariesUPnPBridge.h"
#include "casting/QVUPNPFilesSource.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "tests/casting/FakeMediaServer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using castingtest::FakeMediaServer;

namespace {

// Tells the manager's observers, as the manager does when a description has loaded or a
// device has left.
void announce(UPNPManager& manager, const UPNPDevicePtr& device, bool found) {
    // Each observer is called directly in this loop, so whatever it does in the callback itself is
    // finished when announce returns. Work it puts off, such as making a library, needs a wait in
    // the test.
    for (const auto& observer : manager.currentObservers()) {
        if (found)
            observer->UPNPManagerDidFindDevice(manager, device);
        else
            observer->UPNPManagerDidRemoveDevice(manager, device);
    }
}

class LibrariesUPnPBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings manager is shared by the whole process. Small videos are kept here so that
        // the count of two videos below does not depend on this setting.
        QVSettingsManager::sharedManager().setBool(false, QString(QVSettingsKey::IgnoreSmallVideos));
        manager = UPNPManager::create();
        bridge = QVLibrariesUPnPBridge::create(manager);
    }
    // Replaces the false from SetUp with an empty value, so that it does not carry over to later
    // tests in the process.
    void TearDown() override { QVSettingsManager::sharedManager().setValue({}, QString(QVSettingsKey::IgnoreSmallVideos)); }

    std::shared_ptr<UPNPManager> manager;
    std::shared_ptr<QVLibrariesUPnPBridge> bridge;
};

TEST_F(LibrariesUPnPBridge, ReachesTheControlPointOnlyWhenUsed) {
    // Must come before the call to devices(), since that first use is what registers the bridge as
    // an observer.
    EXPECT_TRUE(manager->currentObservers().empty());
    EXPECT_TRUE(bridge->devices().isEmpty());
    ASSERT_EQ(manager->currentObservers().size(), 1u);
    EXPECT_EQ(manager->currentObservers().front(), bridge);
}

TEST_F(LibrariesUPnPBridge, AServerBecomesAFilesLibraryAndLeavesWithIt) {
    FakeMediaServer server;
    server.addContainer(u"0"_s, u"1"_s, u"Films"_s);
    server.addVideo(u"1"_s, u"v1"_s, u"Alpha"_s, u"http://h/alpha.mkv"_s);
    server.addVideo(u"1"_s, u"v2"_s, u"Beta"_s, u"http://h/beta.mp4"_s);
    // The same video listed under a second view is one file.
    server.addContainer(u"0"_s, u"2"_s, u"Recently Added"_s);
    // Same address as v1 but another id and container: three entries are listed, and two files are
    // expected, so the address and not the id decides what counts as one file.
    server.addVideo(u"2"_s, u"v3"_s, u"Alpha"_s, u"http://h/alpha.mkv"_s);
    const UPNPDevicePtr device = server.loadDevice();
    ASSERT_TRUE(device);

    auto registry = QVLibrariesRegistry::create({bridge, nullptr, nullptr});
    auto renderer = UPNPDevice::deviceWithSSDPDevice(
        std::make_shared<SSDPDevice>(u"uuid:r::urn:schemas-upnp-org:device:MediaRenderer:1"_s));
    announce(*manager, renderer, true);
    announce(*manager, device, true);
    announce(*manager, device, true); // found again: still one library
    // The library appears some time after the announcement, so the size is checked only once the
    // registry has something in it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !registry->libraries().isEmpty(); }));
    ASSERT_EQ(registry->libraries().size(), 1);
    auto library = std::dynamic_pointer_cast<QVFilesLibrary>(registry->libraries().front());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->libraryTitle(), u"Fake Server"_s);
    EXPECT_EQ(library->isRemote(), true);
    const auto* source = dynamic_cast<const QVUPNPFilesSource*>(library->source().get());
    ASSERT_TRUE(source);
    EXPECT_EQ(UPNPDevicePtr(source->device()), device);
    EXPECT_EQ(bridge->deviceOfSource(*library->source()), QVLibrariesUPnPBridge::opaqueDevice(device));

    // The videos arrive after the library itself and need a wait of their own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return library->videos().size() == 2; }));
    QStringList titles;
    for (const auto& video : library->videos())
        titles.append(video->title());
    // Sorted because the order in which the videos are listed is not part of what is checked.
    titles.sort();
    // A title here is the server's title plus the extension from the address: "Alpha" at alpha.mkv
    // gives "Alpha.mkv".
    EXPECT_EQ(titles, (QStringList{u"Alpha.mkv"_s, u"Beta.mp4"_s}));

    announce(*manager, renderer, false);
    EXPECT_EQ(registry->libraries().size(), 1);
    announce(*manager, device, false);
    // No wait here: the library must be gone by the time the removal callback returns, unlike its
    // arrival.
    EXPECT_TRUE(registry->libraries().isEmpty());
}

TEST_F(LibrariesUPnPBridge, OtherDevicesAndSourcesAreNoServers) {
    auto renderer = UPNPDevice::deviceWithSSDPDevice(
        std::make_shared<SSDPDevice>(u"uuid:r::urn:schemas-upnp-org:device:MediaRenderer:1"_s));
    const auto opaque = QVLibrariesUPnPBridge::opaqueDevice(renderer);
    EXPECT_FALSE(bridge->isMediaServer(opaque));
    EXPECT_FALSE(bridge->isMediaServer(nullptr));
    bool answered = false;
    // Starts out non-null, so that a null afterwards can only have come from the completion.
    std::shared_ptr<QVFilesSourceProtocol> source = std::make_shared<QVUPNPFilesSource>(nullptr);
    bridge->filesSourceWithDevice(opaque, [&](auto made) {
        source = made;
        answered = true;
    });
    EXPECT_FALSE(answered) << "completes on the main queue, not inside the call";
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
    EXPECT_FALSE(source);
    EXPECT_EQ(bridge->deviceOfSource(QVUPNPFilesSource(nullptr)), nullptr);
}

} // namespace
