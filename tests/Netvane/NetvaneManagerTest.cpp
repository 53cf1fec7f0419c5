// The UPnP manager over scripted SSDP entries and the fake device.

#include "NetvaneTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/SilentHost.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace netvanetest;

namespace {

// Keeps the devices it is told about alive, so a removed one can still be asked for its USN after
// the manager has let it go.
struct Recorder : UPNPObserver {
    QList<UPNPDevicePtr> found, removed;
    void UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) override { found.append(device); }
    void UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) override { removed.append(device); }
};

// Builds a minimal SSDP NOTIFY to feed straight into the parser, with no network involved. With
// nts set to ssdp:byebye the same message announces a departure.
QByteArray alive(const QByteArray& usn, const QUrl& location, const QByteArray& nts = "ssdp:alive") {
    return "NOTIFY * HTTP/1.1\r\nNTS: " + nts + "\r\nUSN: " + usn + "\r\nLOCATION: " + location.toEncoded() + "\r\n\r\n";
}

TEST(UPNPManager, FourDeviceObjectsForOneRendererAndOneRoot) {
    auto upnp = UPNPManager::create();
    auto recorder = std::make_shared<Recorder>();
    upnp->addObserver(recorder);
    // Adding an observer a second time must not double its calls: four devices are to give four
    // finds, not eight.
    upnp->addObserver(recorder);
    qvtest::FakeUPnPDevice fake;
    const QUrl location = fake.descriptionURL();
    const QByteArray uuid = "uuid:fake-renderer-0001";
    // Six announcements of one renderer at one location. The empty suffix stands for the bare
    // uuid, which is sent without "::" and adds no device: the one-load test below gets its four
    // without it.
    for (const QByteArray& suffix : {QByteArray("upnp:rootdevice"), QByteArray(),
                                     QByteArray("urn:schemas-upnp-org:device:MediaRenderer:1"),
                                     QByteArray("urn:schemas-upnp-org:service:AVTransport:1"),
                                     QByteArray("urn:schemas-upnp-org:service:RenderingControl:1"),
                                     QByteArray("urn:schemas-upnp-org:service:ConnectionManager:1")})
        upnp->SSDP()->parseUDPMessageWithData(alive(suffix.isEmpty() ? uuid : uuid + "::" + suffix, location));
    // Without a location there is no description to read, so this one must not raise the count.
    upnp->SSDP()->parseUDPMessageWithData(alive("uuid:nowhere::urn:schemas-upnp-org:device:MediaServer:1", QUrl()));
    // The description is loaded in the background, so the devices turn up only while the loop
    // runs.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->found.size() == 4; }));
    EXPECT_EQ(upnp->devices().size(), 4);
    const auto roots = upnp->rootDevices();
    ASSERT_EQ(roots.size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<UPNPMediaRendererDevice>(roots.first()));
    const auto others = upnp->UPNPDevicesWithRootDevice(roots.first());
    ASSERT_TRUE(others);
    EXPECT_EQ(others->size(), 3);
    // A device that is not a root gives no list at all, which differs from a root with an empty
    // one.
    EXPECT_FALSE(upnp->UPNPDevicesWithRootDevice(others->first()));

    // A byebye removes just the device with that exact USN; the other three at the same location
    // stay.
    upnp->SSDP()->parseUDPMessageWithData(
        alive(uuid + "::urn:schemas-upnp-org:service:AVTransport:1", location, "ssdp:byebye"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->removed.size() == 1; }));
    EXPECT_EQ(upnp->devices().size(), 3);
    EXPECT_EQ(recorder->removed.first()->USN(), QString::fromLatin1(uuid + "::urn:schemas-upnp-org:service:AVTransport:1"));
}

TEST(UPNPManager, UnloadableDescriptionsAreIgnoredAndReleasedObserversDropped) {
    auto upnp = UPNPManager::create();
    auto recorder = std::make_shared<Recorder>();
    auto released = std::make_shared<Recorder>();
    upnp->addObserver(recorder);
    upnp->addObserver(released);
    // The manager does not keep observers alive, so releasing this one takes it off the list
    // without a call to removeObserver.
    released.reset();
    EXPECT_EQ(upnp->currentObservers().size(), 1u);
    qvtest::FakeUPnPDevice fake;
    // Cut-off XML: the download succeeds, but no device can be made from it.
    fake.setDocument("/description.xml", "<root><device>");
    upnp->SSDP()->parseUDPMessageWithData(
        alive("uuid:bad::urn:schemas-upnp-org:device:MediaRenderer:1", fake.descriptionURL()));
    // Proves that the description was asked for. Without this wait and the spin after it, the
    // empty lists below would hold merely because nothing had happened yet.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.server().requestCount() == 1; }));
    qvtest::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(recorder->found.isEmpty());
    EXPECT_TRUE(upnp->devices().isEmpty());
    upnp->removeObserver(recorder);
    EXPECT_EQ(upnp->indexOfObserver(recorder), -1);
}

TEST(UPNPManager, OneLoadPerLocationAndASilentHostHoldsBackOnlyItsOwn) {
    // 127.0.0.2 accepts and never answers; the renderer lives on 127.0.0.1.
    qvtest::SilentHost silent(QHostAddress(u"127.0.0.2"_s));
    ASSERT_TRUE(silent.isListening());
    auto upnp = UPNPManager::create();
    auto recorder = std::make_shared<Recorder>();
    upnp->addObserver(recorder);
    // Each message names a different path, so loads are not merged by location and all 32 compete
    // for the one host.
    for (int i = 0; i < 32; ++i)
        upnp->SSDP()->parseUDPMessageWithData(alive("uuid:silent-" + QByteArray::number(i) +
                                                        "::urn:schemas-upnp-org:device:MediaServer:1",
                                                    silent.url(u"/d%1.xml"_s.arg(i))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return silent.accepted() == 2; }));

    // The renderer's six announcements share one location: one read, four devices, found
    // while the silent host still holds its two loads.
    qvtest::FakeUPnPDevice fake;
    const QByteArray uuid = "uuid:fake-renderer-0001";
    for (const QByteArray& suffix : {QByteArray("upnp:rootdevice"), QByteArray("urn:schemas-upnp-org:device:MediaRenderer:1"),
                                     QByteArray("urn:schemas-upnp-org:service:AVTransport:1"),
                                     QByteArray("urn:schemas-upnp-org:service:RenderingControl:1"),
                                     QByteArray("urn:schemas-upnp-org:service:ConnectionManager:1")})
        upnp->SSDP()->parseUDPMessageWithData(alive(uuid + "::" + suffix, fake.descriptionURL()));
    // The two loads on the silent host never finish here, so the renderer is found only if its own
    // host has separate room.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->found.size() == 4; }, std::chrono::seconds(3)));
    // Announcements that share a location also share one read of the description.
    EXPECT_EQ(fake.server().requestCount(), 1);
    EXPECT_EQ(silent.accepted(), 2);
    // 2 running and 30 waiting make up the 32: loads for the silent host are held back, not
    // dropped, and the renderer's is done.
    EXPECT_EQ(upnp->descriptionLoads().runningLoads(), 2);
    EXPECT_EQ(upnp->descriptionLoads().waitingLoads(), 30);

    // The manager's end ends its loads: the silent host sees both connections close.
    upnp.reset();
    // Closing these connections means cancelling the two running loads and starting none of the 30
    // that wait.
    EXPECT_TRUE(qvtest::waitUntil([&] { return silent.open() == 0; }, std::chrono::seconds(3)));
}

TEST(UPNPManager, DiscoveryStartsOnce) {
    auto upnp = UPNPManager::create();
    upnp->startDiscoveringDevices(std::chrono::milliseconds(50));
    EXPECT_TRUE(upnp->isDiscovering());
    // Starts are not counted: after a second one, a single stop is enough to end discovery.
    upnp->startDiscoveringDevices(std::chrono::milliseconds(50));
    upnp->stopDiscoveringDevices();
    EXPECT_FALSE(upnp->isDiscovering());
}

} // namespace
