// The devices manager over fake renderers and a fake media server on 127.0.0.1, handed to it
// as the control point would; then over Debian's gmediarender and minidlna in private network
// namespaces, found by real SSDP.

#include "casting/QVDevicesManager.h"

#include "casting/QVUPNPPlayerDevice.h"
#include "core/kd/KDImageStore.h"
#include "playback/QVPlayersController.h" // the notification names
#include "tests/casting/FakeMediaServer.h"
#include "tests/playback/ControllerFixture.h"
#include "tests/support/FakeUPnPDevice.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UPnPNamespace.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks how renderers reported by the control point become player devices and leave again. A fake
// renderer serves its description over HTTP; the loaded device object is handed to the manager,
// which fetches the icon and only then posts the added notification that a recorder counts.
// Joining therefore needs a wait, while removal is checked right after the call. Later tests put
// the players controller on top of the manager, feed SSDP entries through the control point, and
// finally use real peers.
const QString Added = QString(QVDevicesManagerDidAddDevice);
const QString Removed = QString(QVDevicesManagerDidRemoveDevice);

// Makes a PNG of one solid colour. The format is lossless, so a test can compare both the size and
// a single pixel exactly after the icon has been fetched and decoded.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A fake renderer of its own UDN; its icon (the largest png it lists) is served or not.
struct FakeRenderer {
    // Holds the HTTP side of the renderer, so this struct must outlive every request of the device
    // objects made from it.
    qvtest::FakeUPnPDevice fake;
    QString udn;
    QByteArray description;

    explicit FakeRenderer(const QString& udn, const QString& name = u"Fake Renderer"_s) : udn(udn) {
        description = qvtest::FakeUPnPDevice::fixture(u"renderer-description.xml"_s);
        // The replacement works only while the fixture holds exactly this text. Without a match
        // nothing is replaced, and renderers meant to differ would share one UDN and count as the
        // same device.
        description.replace("<UDN>uuid:fake-renderer-0001</UDN>", "<UDN>" + udn.toUtf8() + "</UDN>");
        description.replace("<friendlyName>Fake Renderer</friendlyName>", "<friendlyName>" + name.toUtf8() + "</friendlyName>");
        fake.setDocument("/description.xml", description);
    }
    // The sides differ, so swapped width and height would show. Unless this is called, the icon's
    // address answers 404.
    void serveIcon() { fake.setDocument("/icon-120.png", png(120, 90)); }
    // Cuts the icon list out of the description and serves the result. It has to run before
    // object(), which reads the description when it is called.
    void listNoIcons() {
        const qsizetype start = description.indexOf("<iconList>");
        // sizeof counts the closing null of the literal, hence the minus one: 12 - 1 = 11
        // characters, which puts end just past the closing tag.
        const qsizetype end = description.indexOf("</iconList>") + qsizetype(sizeof "</iconList>") - 1;
        fake.setDocument("/description.xml", description.remove(start, end - start));
    }
    // The SSDP entry of one of the renderer's announcements (the USN's part after "::").
    SSDPDevicePtr entry(const QString& announcement = u"upnp:rootdevice"_s) {
        // Joins the two parts into a USN, for example "uuid:renderer-a::upnp:rootdevice". Entries
        // for different announcements share the UDN and the location, and differ in the part after
        // "::".
        auto entry = std::make_shared<SSDPDevice>(udn + u"::"_s + announcement);
        entry->setURN(u"urn:schemas-upnp-org:device:MediaRenderer:1"_s);
        entry->setType(u"MediaRenderer"_s);
        entry->setVersion(u"1"_s);
        // Only the root announcement gives a root device; the announcement by device type stands
        // for the same renderer but is not one.
        entry->setDeviceType(announcement == u"upnp:rootdevice"_s ? SSDPDevice::RootDevice : SSDPDevice::Device);
        entry->setLocation(fake.descriptionURL().toString());
        return entry;
    }
    // A loaded device object for one of the renderer's announcements.
    std::shared_ptr<UPNPMediaRendererDevice> object(const QString& announcement = u"upnp:rootdevice"_s) {
        // Each call builds a new object, even for the same announcement. The cast gives null if
        // the factory made some other kind of device.
        auto device =
            std::dynamic_pointer_cast<UPNPMediaRendererDevice>(UPNPDevice::deviceWithSSDPDevice(entry(announcement)));
        // The description is loaded before the object is returned, so callers can use its name and
        // icon address at once. They get null if loading fails.
        if (!device || !device->loadDescription(nullptr))
            return nullptr;
        return device;
    }
};

// The order of the members matters: the manager's initializer uses upnp, so upnp has to be
// declared first.
struct DevicesManagerFixture : ::testing::Test {
    std::shared_ptr<UPNPManager> upnp = UPNPManager::create();
    // The last argument is whether to start discovery. With false, only the devices a test hands
    // over can reach the manager.
    std::shared_ptr<QVDevicesManager> manager =
        QVDevicesManager::managerWithCollaborators({upnp, KDImageStore::create({}), false});
    qvtest::NotificationRecorder recorder{{Added, Removed}};

    // Calls the observer method directly, as the control point would, which leaves the time and
    // order of each report to the test.
    void find(const UPNPDevicePtr& device) { manager->UPNPManagerDidFindDevice(*upnp, device); }
    void remove(const UPNPDevicePtr& device) { manager->UPNPManagerDidRemoveDevice(*upnp, device); }
    QStringList names() const {
        QStringList list;
        for (const auto& device : manager->devices())
            list.append(device->name());
        return list;
    }
    // Lets whatever was started finish (icon fetches answer within milliseconds here).
    void settle() { qvtest::spinEventLoop(200ms); }
};

TEST_F(DevicesManagerFixture, ARendererJoinsOnceItsIconIsHere) {
    // The manager registers itself with the control point when it is created; a negative index
    // would mean that it is not among the observers.
    EXPECT_GE(upnp->indexOfObserver(manager), 0);
    FakeRenderer renderer(u"uuid:renderer-a"_s, u"Living room"_s);
    renderer.serveIcon();
    const auto object = renderer.object();
    ASSERT_TRUE(object);

    find(object);
    EXPECT_TRUE(manager->isFetchingIconOfRenderer(object));
    // Holds without a race, because the icon's answer is handled by the event loop, which has not
    // run since find().
    EXPECT_EQ(recorder.count(Added), 0) << "not before the icon fetch ends";
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 1; }));
    EXPECT_FALSE(manager->isFetchingIconOfRenderer(object));

    const auto notification = *recorder.last(Added);
    EXPECT_EQ(notification.sender, manager.get());
    const auto device = QVDevicesManager::deviceInNotification(notification);
    ASSERT_TRUE(device);
    // The player device wraps the very object that was found, not a second one for the same
    // renderer.
    EXPECT_EQ(device->device(), object);
    EXPECT_EQ(device->name(), u"Living room"_s);
    EXPECT_EQ(device->image().size(), QSize(120, 90));
    EXPECT_EQ(device->image().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(manager->devices(), QList<QVDevicesManager::DevicePtr>{device});
    ASSERT_EQ(manager->playerDevices().size(), 1);
    EXPECT_EQ(manager->playerDevices()[0], device);

    // The lists handed out are copies: a change later leaves them as they were.
    const auto copy = manager->playerDevices();
    // Taken away after the copy was made: the copy still holds one device while the manager's own
    // list is empty.
    remove(object);
    EXPECT_EQ(copy.size(), 1);
    EXPECT_TRUE(manager->playerDevices().isEmpty());
}

TEST_F(DevicesManagerFixture, WithoutAnIconTheRendererJoinsWithAnEmptyImage) {
    FakeRenderer failing(u"uuid:icon-404"_s, u"Icon fails"_s); // its icon URL answers 404
    FakeRenderer iconless(u"uuid:no-icons"_s, u"No icons"_s);
    iconless.listNoIcons();
    const auto first = failing.object();
    const auto second = iconless.object();
    ASSERT_TRUE(first && second);
    // Makes sure that the two renderers cover different cases: one has an icon address that fails,
    // the other has no address to fetch from.
    ASSERT_TRUE(second->iconURL().isEmpty());
    find(first);
    find(second);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 2; }));
    for (const auto& device : manager->devices())
        EXPECT_TRUE(device->image().isNull()) << device->name().toStdString();
    // Only the set of names is checked. One renderer waits for a failed fetch and the other has
    // nothing to fetch, so their order is not fixed.
    EXPECT_EQ(names().size(), 2);
    EXPECT_TRUE(names().contains(u"Icon fails"_s) && names().contains(u"No icons"_s));
}

TEST_F(DevicesManagerFixture, OneDevicePerRendererAndNoneForAMediaServer) {
    FakeRenderer renderer(u"uuid:renderer-a"_s);
    renderer.serveIcon();
    const auto root = renderer.object();
    const auto byType = renderer.object(u"urn:schemas-upnp-org:device:MediaRenderer:1"_s);
    ASSERT_TRUE(root && byType);
    // Two objects for one UDN are needed here. Were they the same object, the checks on duplicates
    // and on removal below would prove nothing.
    ASSERT_NE(root, byType);
    ASSERT_FALSE(byType->isRootDevice());
    castingtest::FakeMediaServer server;
    const auto serverDevice = server.loadDevice();
    ASSERT_TRUE(serverDevice);

    // The device-type answer may come first: it is taken, and the root object then is not.
    find(byType);
    find(root);   // while the first icon is on the way
    find(serverDevice);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 1; }));
    find(root);   // and once it has joined
    find(byType); // the same object again
    // Leaves time for a second, wrong addition to show up before the count is checked.
    settle();
    EXPECT_EQ(recorder.count(Added), 1);
    ASSERT_EQ(manager->devices().size(), 1);
    EXPECT_EQ(manager->devices()[0]->device(), byType);

    // Only the very object that joined takes the device away; a server changes nothing.
    remove(serverDevice);
    // root has the same UDN as the device that joined but is another object, so its leaving must
    // not take the device away.
    remove(root);
    EXPECT_EQ(recorder.count(Removed), 0);
    remove(byType);
    EXPECT_EQ(recorder.count(Removed), 1);
    EXPECT_TRUE(manager->devices().isEmpty());
}

TEST_F(DevicesManagerFixture, RemovingARendererPostsOnceAndKeepsTheOthersInOrder) {
    // Held by pointer, so that a growing vector does not move a renderer whose server is in use.
    std::vector<std::unique_ptr<FakeRenderer>> renderers;
    QList<std::shared_ptr<UPNPMediaRendererDevice>> objects;
    for (const QString& name : {u"A"_s, u"B"_s, u"C"_s}) {
        renderers.push_back(std::make_unique<FakeRenderer>(u"uuid:renderer-"_s + name, name));
        renderers.back()->serveIcon();
        objects.append(renderers.back()->object());
        ASSERT_TRUE(objects.back());
        // objects already includes the new one, so the wait is for the first, second and then
        // third addition in turn.
        find(objects.back());
        // One at a time, so that the order of joining is known.
        ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == objects.size(); }));
    }
    ASSERT_EQ(names(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    const auto b = manager->devices()[1];

    remove(objects[1]);
    ASSERT_EQ(recorder.count(Removed), 1);
    EXPECT_EQ(QVDevicesManager::deviceInNotification(*recorder.last(Removed)), b);
    EXPECT_EQ(recorder.last(Removed)->sender, manager.get());
    EXPECT_EQ(names(), (QStringList{u"A"_s, u"C"_s}));
    // The renderer is already gone, so removing it again must not post a second notification.
    remove(objects[1]);
    EXPECT_EQ(recorder.count(Removed), 1);
}

TEST_F(DevicesManagerFixture, ARendererThatLeavesWhileItsIconIsFetchedNeverJoins) {
    FakeRenderer renderer(u"uuid:renderer-leaving"_s);
    renderer.serveIcon();
    const auto object = renderer.object();
    ASSERT_TRUE(object);
    find(object);
    // Guards the case under test: if the fetch had already ended, the removal below would be that
    // of a device that had joined.
    ASSERT_TRUE(manager->isFetchingIconOfRenderer(object));
    remove(object);
    EXPECT_FALSE(manager->isFetchingIconOfRenderer(object));
    // The icon's answer would have arrived by now. It must neither add the renderer that left nor
    // post a removal for one that never joined.
    settle();
    EXPECT_EQ(recorder.count(Added), 0);
    EXPECT_EQ(recorder.count(Removed), 0);
    EXPECT_TRUE(manager->devices().isEmpty());

    // Found again later, it joins.
    find(object);
    // Shows that the cancelled fetch leaves nothing behind that would keep the same object from
    // joining later.
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 1; }));
}

// A renderer that leaves mid-session: its session ends with the reason, nothing more is
// sent to it, and the players controller plays on in the window from the last time the
// renderer told, which stays the item's time.
struct RendererLeaves : qvtest::ControllerTest {
    // Given to the window as its item and repeated by the fake renderer as CurrentURI, so that the
    // renderer reports the film of this session.
    const QString movie = u"http://127.0.0.1:9/movie.mp4"_s;
    std::shared_ptr<UPNPManager> upnp = UPNPManager::create();
    std::shared_ptr<QVDevicesManager> manager =
        QVDevicesManager::managerWithCollaborators({upnp, KDImageStore::create({}), false});
    FakeRenderer renderer{u"uuid:renderer-leaving"_s, u"Kitchen"_s};
    std::shared_ptr<UPNPMediaRendererDevice> object;
    QVDevicesManager::DevicePtr device;
    std::shared_ptr<qvtest::RecordingPlayer> window;

    // Brings a session to the point where the cast is chosen and its preparation is still pending.
    // Each test goes on from there, either into playing or straight to the renderer's leaving.
    void SetUp() override {
        ControllerTest::SetUp();
        renderer.fake.useCastingRenderer();
        const QByteArray avTransport = "urn:schemas-upnp-org:service:AVTransport:1";
        renderer.fake.setActionResponse("GetTransportInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                                avTransport, "GetTransportInfo",
                                                                {{"CurrentTransportState", "PLAYING"},
                                                                 {"CurrentTransportStatus", "OK"}}));
        // The renderer's clock stands at 7 s of a film of 0:01:40, that is 100 s. The playing test
        // waits for this 7.
        renderer.fake.setActionResponse("GetPositionInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                               avTransport, "GetPositionInfo", {{"RelTime", "0:00:07"}}));
        renderer.fake.setActionResponse("GetMediaInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                            avTransport, "GetMediaInfo",
                                                            {{"MediaDuration", "0:01:40"}, {"CurrentURI", movie.toUtf8()}}));
        object = renderer.object();
        ASSERT_TRUE(object);
        manager->UPNPManagerDidFindDevice(*upnp, object);
        ASSERT_TRUE(qvtest::waitUntil([&] { return manager->devices().size() == 1; }));
        device = manager->devices()[0];
        // The controller keeps the function below, so it holds the manager weakly: it does not
        // keep the manager alive and gives an empty list once the manager is gone.
        std::weak_ptr<QVDevicesManager> weakManager = manager;
        controller->setPlayerDevicesSource([weakManager] {
            const auto strong = weakManager.lock();
            return strong ? strong->playerDevices() : QVPlayersController::DeviceList();
        });
        window = openPlaying(std::make_shared<qvtest::TestItem>(u"Movie"_s, QList<QUrl>{QUrl(movie)}));
        ASSERT_TRUE(window);
        controller->playerDidSelectDevice(window, device);
        ASSERT_TRUE(qvtest::waitUntil([&] { return device->hasPendingPreparation(); }));
    }
    // The renderer leaves; the window takes over from `time`.
    void leaveAndExpectTheWindowAt(double time) {
        // Counted before the renderer leaves, so that a seek the window made earlier is not taken
        // for the takeover.
        const qsizetype seeks = window->seeks.size();
        manager->UPNPManagerDidRemoveDevice(*upnp, object);
        // A poll begun before the renderer left may reach it after; the device counts the
        // requests it begins, which tells those from any begun after.
        const quint64 begun = device->requestsBegun();
        ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activePlayerDevice == nullptr; }));
        // Waits for both a new seek and a play as the latest call, since the window has to be
        // moved to the right time and then started.
        ASSERT_TRUE(qvtest::waitUntil([&] { return window->seeks.size() > seeks && window->calls.last() == u"play"_s; }));
        EXPECT_DOUBLE_EQ(window->seeks.last().time, time);
        EXPECT_DOUBLE_EQ(info()->currentTime, time);
        ASSERT_FALSE(window->cornerTexts.isEmpty());
        EXPECT_EQ(window->cornerTexts.last().value_or(QString()),
                  u"Error playing on Kitchen: The device is no longer available."_s);
        EXPECT_EQ(device->media(), nullptr);
        EXPECT_FALSE(device->hasPendingPreparation());
        qvtest::spinEventLoop(100ms);
        // Compared with the count taken right after the removal: any poll or Stop begun since then
        // would raise it.
        EXPECT_EQ(device->requestsBegun(), begun) << "nothing is begun toward a renderer that left";
        // What was begun reaches the renderer, and nothing else does.
        EXPECT_TRUE(qvtest::waitUntil([&] { return renderer.fake.soapCalls().size() >= qsizetype(begun); }));
        // With 5 requests begun, for example, the wait above ends at the fifth call to arrive, and
        // a sixth would fail here.
        EXPECT_EQ(renderer.fake.soapCalls().size(), qsizetype(begun))
            << renderer.fake.soapActions().join(u' ').toStdString();
    }
};

TEST_F(RendererLeaves, WhilePlayingTheWindowTakesOverAtTheRenderersLastTime) {
    // Plays the part of the renderer's event that names the film as its current one. The wait then
    // needs both the playing state and a time of at least 7 s.
    device->UPnPEventEvents(*object->AVTransportService(), {{u"AVTransportURI"_s, movie}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activeDeviceIsPlaying && info()->currentTime >= 7; }));
    // The time is passed by value and read before the removal, so the window is held to the last
    // time known from the renderer.
    leaveAndExpectTheWindowAt(info()->currentTime);
}

TEST_F(RendererLeaves, WhilePreparingTheWindowTakesOverWhereItWas) {
    // The renderer has not started playing yet, so the window's 42 s must be kept; the 7 s that
    // the renderer would report must not replace it.
    controller->playerDidUpdateTime(window, 42);
    leaveAndExpectTheWindowAt(42);
}

// Through the control point itself: an SSDP entry is loaded and reported to its observers.
TEST(DevicesManager, TakesTheDevicesTheControlPointHeldBeforeAndThoseItFindsAfter) {
    qvtest::NotificationRecorder recorder{{Added, Removed}};
    const auto upnp = UPNPManager::create();
    FakeRenderer before(u"uuid:renderer-before"_s, u"Before"_s);
    FakeRenderer after(u"uuid:renderer-after"_s, u"After"_s);
    const auto beforeEntry = before.entry(u"urn:schemas-upnp-org:device:MediaRenderer:1"_s);
    // Enters where an SSDP answer would. The control point loads the description by itself, hence
    // the wait for its device list.
    upnp->SSDPManagerDidFindDevice(*upnp->SSDP(), beforeEntry);
    ASSERT_TRUE(qvtest::waitUntil([&] { return upnp->devices().size() == 1; }));
    ASSERT_FALSE(upnp->devices()[0]->isRootDevice());

    // Created only after the control point already holds a device, which the manager has to take
    // over without a new report.
    const auto manager = QVDevicesManager::managerWithCollaborators({upnp, KDImageStore::create({}), false});
    EXPECT_FALSE(upnp->isDiscovering());
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 1; }));
    const auto afterEntry = after.entry();
    upnp->SSDPManagerDidFindDevice(*upnp->SSDP(), afterEntry);
    // The first renderer has joined by now, so the second addition is the new one and the order
    // checked below is fixed.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) == 2; }));
    ASSERT_EQ(manager->devices().size(), 2);
    EXPECT_EQ(manager->devices()[0]->name(), u"Before"_s);
    EXPECT_EQ(manager->devices()[1]->name(), u"After"_s);

    // The same entry object that was found is reported as gone, and the manager must have dropped
    // its device when this call returns.
    upnp->SSDPManagerDidRemoveDevice(*upnp->SSDP(), beforeEntry);
    ASSERT_EQ(recorder.count(Removed), 1);
    ASSERT_EQ(manager->devices().size(), 1);
    EXPECT_EQ(manager->devices()[0]->name(), u"After"_s);
}

// Real SSDP in private network namespaces, with gmediarender and minidlna as peers.
struct Founds : UPNPObserver {
    QList<UPNPDevicePtr> found, removed;
    void UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) override { found.append(device); }
    void UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) override { removed.append(device); }
};

TEST(DevicesManagerPeers, TheRealRendererJoinsWithItsIconAndLeavesOnSigterm) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    qvtest::NotificationRecorder recorder{{Added, Removed}};
    const auto upnp = UPNPManager::sharedManager();
    auto founds = std::make_shared<Founds>();
    // Added before the manager, which starts discovery, so that the list misses none of the
    // objects found.
    upnp->addObserver(founds);
    const auto manager = QVDevicesManager::managerWithCollaborators({upnp, KDImageStore::create({}), true});
    EXPECT_TRUE(upnp->isDiscovering());

    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Added) >= 1; }, 15s));
    // Four objects each for the renderer and the server; every one has been seen.
    ASSERT_TRUE(qvtest::waitUntil([&] { return founds->found.size() >= 8; }, 15s)) << founds->found.size();
    // Gives late icon fetches time to end, so that a second device for the same renderer would be
    // counted below.
    qvtest::spinEventLoop(300ms);
    ASSERT_EQ(recorder.count(Added), 1);
    ASSERT_EQ(manager->devices().size(), 1);
    const auto device = manager->devices()[0];
    EXPECT_EQ(device->name(), u"Quenvo Test Renderer"_s);
    // gmediarender lists a 64 and a 128 px png: the larger one is its picture.
    EXPECT_EQ(device->image().size(), QSize(128, 128));

    const qint64 pid = qEnvironmentVariable("QV_UPNP_RENDERER_PID").toLongLong();
    // An unset or unreadable variable gives 0, and kill() with 0 would signal the whole process
    // group of the test, so only a positive id may pass.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    // All four objects of the renderer have to leave, yet only one of them is the one that joined,
    // so a single removal is expected.
    ASSERT_TRUE(qvtest::waitUntil([&] { return founds->removed.size() >= 4; }, 5s)) << founds->removed.size();
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(recorder.count(Removed), 1);
    EXPECT_EQ(QVDevicesManager::deviceInNotification(*recorder.last(Removed)), device);
    EXPECT_TRUE(manager->playerDevices().isEmpty());
}

} // namespace
