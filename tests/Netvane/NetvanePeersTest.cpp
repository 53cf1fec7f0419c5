// The control point against real peers and real multicast, each test run again by this
// executable inside private network namespaces (upnp-namespace.sh): scripted SSDP datagrams,
// then Debian's gmediarender (renderer) and minidlna (media server).

#include "NetvaneTestSupport.h"

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPMediaServerObject.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/SilentHost.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UPnPNamespace.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace netvanetest;

namespace {

// Waits while this thread's sockets and timers go on being served. A plain sleep would stop them,
// and a CPU measurement around it would show nothing of their work.
void runEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// User plus system time of the whole process, all its threads included, with the microseconds
// scaled by 1e6. Only the difference between two readings is of use.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Sends datagrams to the SSDP group from a socket of its own (looped back to this host).
class DatagramSender {
public:
    DatagramSender() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~DatagramSender() { ::close(m_fd); }
    // True means that the kernel took the whole datagram, not that anyone received it. An empty
    // datagram sends 0 bytes and so counts as sent; a failed call gives -1 and does not.
    bool send(const QByteArray& datagram) const {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        // SSDP's fixed port and multicast group. The port needs htons, while inet_addr already
        // answers in network byte order.
        group.sin_port = htons(1900);
        group.sin_addr.s_addr = ::inet_addr("239.255.255.250");
        return ::sendto(m_fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                        reinterpret_cast<const sockaddr*>(&group), sizeof group) == datagram.size();
    }

private:
    int m_fd;
};

// NT is the same x in each notice, so a receiver can tell the kinds of entry apart only by the
// USN. Passing ssdp:byebye as nts turns the same notice into a farewell.
QByteArray notify(const QByteArray& usn, const QByteArray& nts = "ssdp:alive") {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: x\r\nNTS: " + nts + "\r\nUSN: " + usn +
           "\r\nLOCATION: http://10.78.0.2:9/d.xml\r\n\r\n";
}

// Keeps the USNs in order of arrival. The lists only grow: a removal adds to removed and leaves
// found as it was, so tests can wait for a running count.
struct SSDPRecorder : SSDPObserver {
    QStringList found, removed;
    void SSDPManagerDidFindDevice(SSDPManager&, const SSDPDevicePtr& device) override { found.append(device->USN()); }
    void SSDPManagerDidRemoveDevice(SSDPManager&, const SSDPDevicePtr& device) override { removed.append(device->USN()); }
};

// Holds the device pointers themselves, so a removed device stays alive and can still be compared
// with the one that was found.
struct Observer : UPNPObserver {
    QList<UPNPDevicePtr> found, removed;
    void UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) override { found.append(device); }
    void UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr& device) override { removed.append(device); }
    // The flag chooses the sense of the test: true gives the devices at that port, false those at
    // any other. A location without a port reads as -1 and so goes with the others.
    QList<UPNPDevicePtr> withLocationPort(int port, bool equal) const {
        QList<UPNPDevicePtr> list;
        for (const auto& device : found)
            if ((QUrl(device->location()).port() == port) == equal)
                list.append(device);
        return list;
    }
};

TEST(NetvaneNamespace, AFloodAndASilentHostDoNotHideTheRenderer) {
    // The argument is true in the tests that need the real peers and false in the one that only
    // sends datagrams of its own.
    QV_RUN_IN_UPNP_NAMESPACES(true)
    auto upnp = UPNPManager::create();
    auto observer = std::make_shared<Observer>();
    upnp->addObserver(observer);
    auto entries = std::make_shared<SSDPRecorder>();
    upnp->SSDP()->addObserver(entries);
    // Only listening starts here. The search is held back until the flood is over, so that the
    // renderer has to get through a table already crowded with entries that lead nowhere.
    ASSERT_TRUE(upnp->SSDP()->startListeningForDevices());
    DatagramSender sender;
    // A max-age of 1800 s is meant to outlast the test, so entries should leave the table to make
    // room and not because they ran out.
    const auto announce = [&](const QByteArray& usn, const QUrl& location) {
        return sender.send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                           "NT: x\r\nNTS: ssdp:alive\r\nUSN: " + usn + "\r\nLOCATION: " + location.toEncoded() +
                           "\r\n\r\n");
    };
    // A host on this side that accepts and never answers announces 32 entries.
    qvtest::SilentHost silent(QHostAddress(u"10.78.0.1"_s));
    ASSERT_TRUE(silent.isListening());
    // Each entry has a USN and a description address of its own on the same host, so 32 separate
    // loads are wanted from it.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(announce("uuid:silent-" + QByteArray::number(i) + "::urn:schemas-upnp-org:device:MediaServer:1",
                             silent.url(u"/d%1.xml"_s.arg(i))));
    // Then 1,100 entries whose descriptions fail (nothing listens there), one at a time so
    // that none is lost to a full socket buffer: each must find a place in the table.
    const int flood = 1100;
    for (int i = 0; i < flood; ++i) {
        const QByteArray usn = "uuid:flood-" + QByteArray::number(i) + "::urn:schemas-upnp-org:device:MediaServer:1";
        const QUrl location(u"http://10.78.0.2:9/f%1.xml"_s.arg(i));
        bool placed = false;
        // Multicast may lose a datagram, so the notice is repeated until the recorder has seen its
        // USN: up to 50 tries of 200 ms, or ten seconds for each entry.
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            ASSERT_TRUE(announce(usn, location));
            placed = qvtest::waitUntil([&] { return entries->found.contains(QString::fromLatin1(usn)); }, 200ms);
        }
        ASSERT_TRUE(placed) << "entry " << i << " found no place; " << upnp->SSDP()->devices().size() << " entries";
    }
    // 32 + 1100 = 1132 entries were announced, yet the table has to stay within its bound. The
    // recorder's list cannot serve here, since it only grows.
    EXPECT_LE(upnp->SSDP()->devices().size(), SSDPManager::maximumEntries);
    // Although 32 descriptions are wanted from this host, it may see no more than two connections.
    // Without such a limit a silent host could tie up the loads that others need.
    EXPECT_LE(silent.accepted(), 2);

    // The renderer answers the search and is loaded although the silent host still holds
    // its loads.
    upnp->startDiscoveringDevices();
    // Other devices may be found first, so the whole list is searched for one of the renderer's
    // class on each round.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const auto& device : observer->found)
            if (std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device))
                return true;
        return false;
    }, 15s));
    // Still exactly two: neither hanging load has made way for a third, so the renderer was loaded
    // beside them and not after them.
    EXPECT_EQ(silent.accepted(), 2);
    upnp->stopDiscoveringDevices();
    // Dropping the last reference to the manager has to end the loads still waiting, which the
    // silent host sees as its connections closing.
    upnp.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return silent.open() == 0; }, 3s));
}

TEST(NetvaneNamespace, ScriptedDatagramsAndAnEmptyOne) {
    QV_RUN_IN_UPNP_NAMESPACES(false)
    auto ssdp = std::make_shared<SSDPManager>();
    auto recorder = std::make_shared<SSDPRecorder>();
    ssdp->addObserver(recorder);
    std::optional<platform::Error> error;
    ASSERT_TRUE(ssdp->startListeningForDevices(&error)) << (error ? error->code() : 0);
    const int searchSocket = ssdp->searchSocket();
    // Starting again while already listening succeeds and keeps the socket. A new one would lose
    // replies, because a device answers a search at the port it was sent from.
    ASSERT_TRUE(ssdp->startListeningForDevices());
    EXPECT_EQ(ssdp->searchSocket(), searchSocket);
    EXPECT_TRUE(ssdp->sendSearchRequestWithTarget(u"ssdp:all"_s));

    DatagramSender sender;
    // Four datagrams give three entries. The rootdevice notice gets no entry of its own but marks
    // uuid:R as a root, so its MediaRenderer entry becomes RootDevice, while uuid:D, which sent no
    // such notice, stays a plain Device.
    ASSERT_TRUE(sender.send(notify("uuid:R::upnp:rootdevice")));
    ASSERT_TRUE(sender.send(notify("uuid:R::urn:schemas-upnp-org:device:MediaRenderer:1")));
    ASSERT_TRUE(sender.send(notify("uuid:R::urn:schemas-upnp-org:service:AVTransport:1")));
    ASSERT_TRUE(sender.send(notify("uuid:D::urn:schemas-upnp-org:device:MediaServer:1")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->found.size() == 3; }));
    // Keyed by USN, so the checks do not depend on the order in which devices() lists the entries.
    const auto kinds = [&] {
        QMap<QString, qint64> map;
        for (const auto& device : ssdp->devices())
            map.insert(device->USN(), device->deviceType());
        return map;
    }();
    EXPECT_EQ(kinds.value(u"uuid:R::urn:schemas-upnp-org:device:MediaRenderer:1"_s), SSDPDevice::RootDevice);
    EXPECT_EQ(kinds.value(u"uuid:R::urn:schemas-upnp-org:service:AVTransport:1"_s), SSDPDevice::Service);
    EXPECT_EQ(kinds.value(u"uuid:D::urn:schemas-upnp-org:device:MediaServer:1"_s), SSDPDevice::Device);

    // The farewell names one USN and removes that entry alone: the renderer's device entry, with
    // the same uuid, stays, which leaves two.
    ASSERT_TRUE(sender.send(notify("uuid:R::urn:schemas-upnp-org:service:AVTransport:1", "ssdp:byebye")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->removed.size() == 1; }));
    EXPECT_EQ(ssdp->devices().size(), 2);

    // An empty datagram must not stop discovery nor keep a core busy.
    ASSERT_TRUE(sender.send(QByteArray()));
    // A further notice shows that the socket is still being read. The count goes from 3 to 4
    // because the farewell took nothing out of found.
    ASSERT_TRUE(sender.send(notify("uuid:E::urn:schemas-upnp-org:device:MediaServer:1")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->found.size() == 4; }));
    // Sent right before the measurement, so that a loop spinning on the empty datagram would fall
    // within the two seconds.
    ASSERT_TRUE(sender.send(QByteArray()));
    const double before = cpuSeconds();
    runEventLoop(2s);
    EXPECT_LT(cpuSeconds() - before, 0.2) << "under 10% of a core over 2 s";
    ASSERT_TRUE(sender.send(notify("uuid:F::urn:schemas-upnp-org:device:MediaServer:1")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder->found.size() == 5; }));
    ssdp->stopListeningForDevices();
}

// Keeps each event as a map of its own, so saw() also finds a value that a later event has since
// replaced. A test can therefore ask for a passing state without having to catch it in time.
struct EventRecorder : UPNPServiceObserver {
    QList<UPNPEventMap> events;
    void UPnPEventEvents(UPNPService&, const UPNPEventMap& map) override { events.append(map); }
    bool saw(const QString& name, const QString& value) const {
        for (const auto& map : events)
            if (map.value(name) == value)
                return true;
        return false;
    }
};

// Holds the manager, its observer and the two peers' root devices for one test; gtest builds a new
// fixture for each. A test calls discover() after the namespace macro, because the peers are
// reachable only from inside.
class NetvanePeers : public ::testing::Test {
protected:
    // Discovers both peers: four device objects each. A short head time-out closes the
    // connection minidlna opens to the callback and never writes on; a test that waits for
    // events keeps the usual one, lest a busy machine's late read cut a NOTIFY off.
    void discover(bool shortHeadTimeout = true) {
        // Set ahead of manager(), so that the shorter time is in place when the callback server
        // comes up.
        if (shortHeadTimeout)
            UPNPHTTPServer::setDefaultHeadTimeout(1s);
        upnp = manager();
        observer = std::make_shared<Observer>();
        upnp->addObserver(observer);
        upnp->startDiscoveringDevices();
        // Two peers with four objects each make 8. The roots are looked up only after that, when
        // both peers have been loaded in full.
        ASSERT_TRUE(qvtest::waitUntil([&] { return observer->found.size() >= 8; }, 30s))
            << observer->found.size() << " devices";
        // The peers are told apart by the class of their root device. A root of another class
        // leaves its pointer null, which the check after the loop reports.
        for (const auto& device : upnp->rootDevices()) {
            if (auto r = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device))
                renderer = r;
            if (auto s = std::dynamic_pointer_cast<UPNPMediaServerDevice>(device))
                server = s;
        }
        ASSERT_TRUE(renderer && server);
    }
    std::shared_ptr<UPNPManager> upnp;
    std::shared_ptr<Observer> observer;
    // This pointer and the next are null until discover() has found the peers.
    std::shared_ptr<UPNPMediaRendererDevice> renderer;
    std::shared_ptr<UPNPMediaServerDevice> server;
};

TEST_F(NetvanePeers, FourObjectsPerPeerOneRootAndSigtermRemovesTheRenderer) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    discover();
    // The server is known by its port, 8200; whatever was found at another port is taken to be the
    // renderer's.
    const auto serverObjects = observer->withLocationPort(8200, true);
    const auto rendererObjects = observer->withLocationPort(8200, false);
    EXPECT_EQ(serverObjects.size(), 4);
    EXPECT_EQ(rendererObjects.size(), 4);
    EXPECT_EQ(upnp->rootDevices().size(), 2);
    for (const auto& root : {UPNPDevicePtr(renderer), UPNPDevicePtr(server)}) {
        // The root itself is not in the answer, so four objects a peer leave three.
        const auto others = upnp->UPNPDevicesWithRootDevice(root);
        ASSERT_TRUE(others);
        EXPECT_EQ(others->size(), 3) << root->friendlyName().toStdString();
    }
    EXPECT_EQ(renderer->friendlyName(), u"Quenvo Test Renderer"_s);
    // The chosen icon is the largest png the server lists.
    QString largestPng;
    // Works out the expected icon from the parsed description, independently of iconURL(). A width
    // or height that is not a number counts as 0, so such an icon is passed over, and of two equal
    // areas the first listed stays.
    qint64 largestArea = 0;
    const auto icons = server->firstChildWithName(u"iconList"_s)->childrenWithName(u"icon"_s);
    ASSERT_TRUE(icons);
    for (const auto& icon : *icons) {
        const qint64 area = icon->textOfFirstChildWithName(u"width"_s).toLongLong() *
                            icon->textOfFirstChildWithName(u"height"_s).toLongLong();
        if (icon->textOfFirstChildWithName(u"mimetype"_s) == u"image/png"_s && area > largestArea) {
            largestArea = area;
            largestPng = icon->textOfFirstChildWithName(u"url"_s);
        }
    }
    ASSERT_FALSE(largestPng.isEmpty());
    // The address in the icon list may be relative, so it is resolved against that of the
    // description.
    EXPECT_EQ(server->iconURL(), QUrl(server->location()).resolved(QUrl(largestPng)));

    const qint64 pid = qEnvironmentVariable("QV_UPNP_RENDERER_PID").toLongLong();
    // An unset variable reads as 0, and kill with 0 would signal this test's whole process group,
    // so the check has to come before the call.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    const auto started = std::chrono::steady_clock::now();
    // The wait is longer than the two seconds allowed below, so a late removal can be told from
    // none at all. Signal 0 in the message sends nothing and only asks whether the process exists.
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->removed.size() >= 4; }, 5s))
        << observer->removed.size() << " removed; renderer alive: " << (::kill(static_cast<pid_t>(pid), 0) == 0)
        << "; entries " << upnp->SSDP()->devices().size();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // The pointers have to be those reported as found, and the renderer's alone: losing one peer
    // must not remove objects of the other.
    for (const auto& device : observer->removed)
        EXPECT_TRUE(rendererObjects.contains(device));
}

// Every wait is for a state of the renderer (an event, its clock, its volume); the bounds
// are only there to end a run that would never get it, however busy the machine.
TEST_F(NetvanePeers, RendererPlaysReportsAndRefusesAPauseWhileStopped) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    discover(false);
    const auto transport = renderer->AVTransportService();
    const auto rendering = renderer->renderingControlService();
    ASSERT_TRUE(transport && rendering);
    EXPECT_TRUE(transport->supportsEvents());
    auto transportEvents = std::make_shared<EventRecorder>();
    auto renderingEvents = std::make_shared<EventRecorder>();
    transport->addObserver(transportEvents);
    rendering->addObserver(renderingEvents);
    // The whole first state arrives by GENA right after the subscription.
    ASSERT_TRUE(qvtest::waitUntil([&] { return transportEvents->saw(u"TransportStatus"_s, u"OK"_s); }, 20s));

    std::optional<platform::Error> error;
    // Nothing is playing yet, so the renderer refuses. The outer code is the library's own for a
    // fault from the device; the device's code comes as the underlying error and is only checked
    // to be set, as its value is the renderer's choice.
    EXPECT_FALSE(transport->pauseWithInstanceID(0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -2003);
    ASSERT_TRUE(UPNPUnderlyingError(*error));
    EXPECT_NE(UPNPUnderlyingError(*error)->code(), 0);

    const QString movie = u"http://10.78.0.2:8200/MediaItems/"_s;
    const auto contentDirectory = server->contentDirectoryService();
    ASSERT_TRUE(contentDirectory);
    QString mp4;
    // The containers are tried in turn until one holds an mp4, and a failed browse just moves on
    // to the next. Within a container the last match stays, since the inner loop does not stop at
    // the first.
    for (const QString& container : {u"64"_s, u"2"_s}) {
        QString result;
        if (!contentDirectory->browseWithObjectID(container, u"BrowseDirectChildren"_s, u"*"_s, 0, 100, QString(),
                                                  &result, nullptr, nullptr, nullptr))
            continue;
        // A result that cannot be parsed becomes an empty list, so this container simply yields
        // nothing.
        for (const auto& object : UPNPMediaServerObjectParser::parseString(result, nullptr).value_or(QList<UPNPMediaServerObjectPtr>()))
            if (auto item = std::dynamic_pointer_cast<UPNPMediaServerItem>(object))
                if (item->primaryResource() && item->primaryResource()->URI().endsWith(u".mp4"_s))
                    mp4 = item->primaryResource()->URI();
        if (!mp4.isEmpty())
            break;
    }
    // If no container held an mp4 the text is empty, and the test stops here before anything is
    // sent to the renderer.
    ASSERT_TRUE(mp4.startsWith(movie)) << mp4.toStdString();

    ASSERT_TRUE(transport->setAVTransportURIWithInstanceID(0, mp4, QString(), &error))
        << error->localizedDescription().toStdString();
    // Its clock runs from the Play on, read from then so that a late reader cannot miss it
    // for the clip's end; how soon it starts depends on the machine, not on the renderer.
    QString first;
    ASSERT_TRUE(transport->positionInfoWithInstanceID(0, nullptr, nullptr, nullptr, nullptr, &first, nullptr, nullptr,
                                                      nullptr));
    ASSERT_TRUE(transport->playWithInstanceID(0, u"1"_s, &error)) << error->localizedDescription().toStdString();
    QString later;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            // Cleared on each round, so that the text printed on failure comes from the last try
            // and not from an older one.
            later.clear();
            // Both positions are compared as durations, not as texts. A failed call counts as not
            // yet there and is tried again until the time is up.
            return transport->positionInfoWithInstanceID(0, nullptr, nullptr, nullptr, nullptr, &later, nullptr,
                                                         nullptr, nullptr) &&
                   UPNPStateVariable::parseDuration(later) > UPNPStateVariable::parseDuration(first);
        },
        20s))
        << first.toStdString() << " then " << later.toStdString();
    // The event list is searched from its start, so PLAYING counts even if the clip has ended by
    // now.
    EXPECT_TRUE(qvtest::waitUntil([&] { return transportEvents->saw(u"TransportState"_s, u"PLAYING"_s); }, 20s));

    ASSERT_TRUE(rendering->setVolumeWithInstanceID(0, u"Master"_s, 40));
    // Starts at 0, so a call that reports success without filling it in fails the comparison with
    // 40.
    quint16 volume = 0;
    ASSERT_TRUE(rendering->volumeWithInstanceID(0, u"Master"_s, &volume));
    EXPECT_EQ(volume, 40);
    // The same change has to arrive by event as well; the read above only shows that the action
    // answers correctly.
    EXPECT_TRUE(qvtest::waitUntil([&] { return renderingEvents->saw(u"Volume"_s, u"40"_s); }, 20s));
    EXPECT_TRUE(transport->stopWithInstanceID(0));
}

TEST_F(NetvanePeers, ServerBrowsesIntoContainersAndFaultsOnAnUnknownObject) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    discover();
    const auto contentDirectory = server->contentDirectoryService();
    ASSERT_TRUE(contentDirectory);
    QString caps;
    EXPECT_TRUE(contentDirectory->sortCapabilitiesWithSortCaps(&caps));
    QString result;
    quint32 returned = 0;
    quint32 total = 0;
    // Object 0 is the root container in the ContentDirectory standard, and a requested count of 0
    // asks for all its children. The number parsed therefore has to match the number the server
    // says it returned.
    ASSERT_TRUE(contentDirectory->browseWithObjectID(u"0"_s, u"BrowseDirectChildren"_s, u"*"_s, 0, 0, QString(),
                                                     &result, &returned, &total, nullptr));
    const auto objects = UPNPMediaServerObjectParser::parseString(result, nullptr);
    ASSERT_TRUE(objects);
    ASSERT_FALSE(objects->isEmpty());
    EXPECT_EQ(static_cast<quint32>(objects->size()), returned);
    for (const auto& object : *objects)
        EXPECT_TRUE(object->isContainer()) << object->title().toStdString();

    std::optional<platform::Error> error;
    EXPECT_FALSE(contentDirectory->browseWithObjectID(u"no-such-object"_s, u"BrowseDirectChildren"_s, u"*"_s, 0, 0,
                                                      QString(), &result, nullptr, nullptr, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -2003);
    // 701 is ContentDirectory's code for an object that does not exist. The outer -2003 is the
    // same as for the renderer's refused Pause, so only the underlying code tells such faults
    // apart.
    EXPECT_EQ(UPNPUnderlyingError(*error)->code(), 701);

    // minidlna connected to the callback when it accepted the subscription and never writes:
    // the head time-out closes that connection.
    const quint16 port = upnp->upnpEvents()->server()->port();
    // Five seconds leave ample room for the head time-out of 1 s that discover() set.
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::establishedConnectionsTo(port) == 0; }, 5s))
        << qvtest::establishedConnectionsTo(port) << " connections still open";
}

TEST_F(NetvanePeers, UpnpctlWorksOnBothPeers) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    discover();
    // Runs the tool as a user would and gives back its exit status and standard output. Nothing is
    // asserted in here, so each call below judges its own result.
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        // upnpctl ends while a device may still hold a connection to its callback server; that
        // connection's objects are alive at exit by design, so leak checking is left to this process.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Appended to what is already set, so that other sanitizer options stay in force for the
        // child.
        environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
        process.setProcessEnvironment(environment);
        process.start(qvtest::path(QV_UPNPCTL), arguments);
        process.waitForFinished(30000);
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()));
    };
    const auto [browseStatus, browse] = run({u"browse"_s, server->location()});
    EXPECT_EQ(browseStatus, 0);
    EXPECT_TRUE(browse.contains(u"container\t"_s)) << browse.toStdString();
    const auto [callStatus, call] = run({u"call"_s, renderer->location(), u"urn:schemas-upnp-org:service:RenderingControl:1"_s,
                                         u"GetVolume"_s, u"InstanceID=0"_s, u"Channel=Master"_s});
    EXPECT_EQ(callStatus, 0);
    EXPECT_TRUE(call.startsWith(u"CurrentVolume="_s)) << call.toStdString();
    // A device fault is reported on standard output, tab-separated, with the domain, the code and
    // the underlying code, while the exit status turns to 1. The pair -2003 and 701 is the one the
    // library gives for an unknown object.
    const auto [faultStatus, fault] = run({u"browse"_s, server->location(), u"nope"_s});
    EXPECT_EQ(faultStatus, 1);
    EXPECT_TRUE(fault.startsWith(u"error\tUPNPErrorDomain\t-2003\t701\t"_s)) << fault.toStdString();
    const auto [eventsStatus, events] = run({u"events"_s, renderer->location(),
                                             u"urn:schemas-upnp-org:service:AVTransport:1"_s, u"--seconds"_s, u"2"_s});
    EXPECT_EQ(eventsStatus, 0);
    EXPECT_TRUE(events.startsWith(u"event\n"_s)) << events.toStdString();
    // The leading line break ties the match to the start of a line, so a longer name that ends in
    // TransportState does not pass.
    EXPECT_TRUE(events.contains(u"\nTransportState="_s));
    const auto [discoverStatus, discovered] = run({u"discover"_s, u"--seconds"_s, u"4"_s});
    EXPECT_EQ(discoverStatus, 0);
    // One line for each device object: four from each of the two peers.
    EXPECT_EQ(discovered.count(u"found\t"_s), 8) << discovered.toStdString();
}

// A peer that is there but does not get ready in time fails the run; only a machine without
// the namespaces or the peers' programs is a skip (77). A bound of 0 s lets no peer finish
// first, so the run stands for a machine slower than any bound.
TEST(NetvaneNamespace, APeerThatIsSlowToGetReadyFailsTheRunRatherThanSkipping) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PEER_READY_SECONDS"_s, u"0"_s);
    process.setProcessEnvironment(environment);
    // The script is run directly, without the macro, because its own exit status is what is
    // tested. The command it is given is true, which succeeds, so a status of 1 comes from the
    // script itself.
    process.start(u"bash"_s, {qvtest::path(QV_UPNP_NAMESPACE_SCRIPT), u"--peers"_s, u"--fixtures"_s,
                              qvtest::path("@build/tests/upnp-fixtures"), u"true"_s});
    ASSERT_TRUE(process.waitForFinished(280000));
    const QByteArray output = process.readAllStandardError();
    // Looked at before the checks below, since a machine without namespaces or peers ends with 77
    // and says nothing about slow ones.
    if (process.exitCode() == 77)
        GTEST_SKIP() << "no private namespaces or peers here: " << output.trimmed().constData();
    EXPECT_EQ(process.exitCode(), 1) << output.constData();
    // Status 1 alone could come from another failure; the message shows that the wait for the peer
    // ran out, and that the bound of 0 s was the one applied.
    EXPECT_TRUE(output.contains("did not finish its scan in 0 s")) << output.constData();
}

} // namespace
