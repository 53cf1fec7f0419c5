// SSDP messages, USNs and the entry table (datagrams handed in directly; no socket).

#include "Netvane/ssdp/SSDPManager.h"
#include "Netvane/ssdp/SSDPUSN.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Feeds SSDP text to the message, USN and manager classes and checks what they make of it. The
// message tests parse or build an SSDPMessage and read it back. The table tests share a fixture:
// feed() hands over one datagram and waits for the main queue, then a test compares the manager's
// entries with the USNs Recorder has noted. Recorder appends in call order, so its lists show a
// missing, doubled or misplaced notification. Tests that call updateDeviceWithSSDPMessage()
// directly skip that wait, so they must wait themselves before reading Recorder.
struct Recorder : SSDPObserver {
    QStringList found, removed;
    void SSDPManagerDidFindDevice(SSDPManager&, const SSDPDevicePtr& device) override { found.append(device->USN()); }
    void SSDPManagerDidRemoveDevice(SSDPManager&, const SSDPDevicePtr& device) override {
        removed.append(device->USN());
    }
};

// Despite its name this also builds byebye and update messages, through nts. An empty location
// still writes a LOCATION header, just without a value.
QByteArray alive(const QByteArray& usn, const QByteArray& location = "http://10.0.0.2/d.xml",
                 const QByteArray& nts = "ssdp:alive") {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: " + nts + "\r\nUSN: " + usn +
           "\r\nLOCATION: " + location + "\r\nSERVER: Linux/6 UPnP/1.0 fake/1\r\n\r\n";
}

class SSDPTable : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_shared<SSDPManager>();
        recorder = std::make_shared<Recorder>();
        // The manager holds observers weakly, so the recorder member is what keeps this one alive
        // during a test.
        manager->addObserver(recorder);
    }
    // Each message is one main-queue step and a removal one more: wait for two steps after it.
    void feed(const QByteArray& datagram) {
        manager->parseUDPMessageWithData(datagram);
        bool done = false;
        // The inner block is queued only while the outer one runs, so it lands behind whatever the
        // first step has queued. A single block could run before a removal is told.
        platform::DispatchQueue::main()->async(
            [&done] { platform::DispatchQueue::main()->async([&done] { done = true; }); });
        // A failed ASSERT leaves only feed(), not the calling test, and it compiles only because
        // feed() returns void.
        ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    }
    // Compares the whole USN, so asking for a bare uuid does not find that device's typed entry.
    // Null means no such entry, which several tests expect.
    SSDPDevicePtr entry(const QString& usn) const {
        for (const auto& device : manager->devices())
            if (device->USN() == usn)
                return device;
        return nullptr;
    }
    std::shared_ptr<SSDPManager> manager;
    std::shared_ptr<Recorder> recorder;
};

TEST(SSDPMessage, ParsesStartLinesAndHeaders) {
    const auto response = SSDPMessage::messageWithData(
        "HTTP/1.1 200 OK\r\nusn: uuid:X::urn:schemas-upnp-org:device:MediaRenderer:1\r\nLocation: http://a/\r\n"
        "EXT:\r\nno colon here\r\nCACHE-CONTROL: MAX-AGE = 1800\r\nusn: uuid:Y\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->messageType(), SSDPMessage::SearchResponse);
    EXPECT_EQ(response->USN(), u"uuid:Y"_s); // a repeated name keeps the last value
    EXPECT_EQ(response->location(), u"http://a/"_s);
    // Qt treats a null and an empty string as equal, so this would also pass for a missing header.
    // The isNull check after it proves that EXT was stored with an empty value.
    EXPECT_EQ(response->valueForHTTPHeaderField(u"ext"_s), u""_s);
    EXPECT_FALSE(response->valueForHTTPHeaderField(u"EXT"_s).isNull());
    EXPECT_EQ(response->maxAge(), 1800u);
    // Six lines follow the start line. The two usn lines share one entry and the line without a
    // colon gives none, which leaves usn, location, ext and cache-control.
    EXPECT_EQ(response->headers().size(), 4);

    EXPECT_EQ(SSDPMessage::messageWithData("notify * HTTP/1.1\r\n\r\n")->messageType(), SSDPMessage::Notify);
    EXPECT_EQ(SSDPMessage::messageWithData("M-SEARCH * HTTP/1.1\r\n\r\n")->messageType(), SSDPMessage::Search);
    // The last sample is not valid UTF-8: 0xC3 opens a two-byte sequence and 0x28 cannot continue
    // it.
    for (const QByteArray& bad : {QByteArray(), QByteArray("GET / HTTP/1.1\r\n\r\n"), QByteArray("\xc3\x28 200 OK")})
        EXPECT_FALSE(SSDPMessage::messageWithData(bad));
}

TEST(SSDPMessage, MaxAgeAndMxReadings) {
    SSDPMessage message;
    // The last row must stop at the largest 32-bit value. Cutting 99999999999 to its low 32 bits
    // would give 1215752191 instead.
    for (const auto& [value, expected] : std::initializer_list<std::pair<QString, quint32>>{
             {u"max-age=1800"_s, 1800}, {u"MAX-AGE = 1800"_s, 1800}, {u"no-cache"_s, 0}, {u"max-age=99999999999"_s, 4294967295u}}) {
        message.setValueForHTTPHeaderField(value, u"cache-control"_s);
        EXPECT_EQ(message.maxAge(), expected) << value.toStdString();
    }
    // Reading stops at the first character that is not a digit, so trailing text does not spoil
    // the 5.
    message.setValueForHTTPHeaderField(u"5abc"_s, u"MX"_s);
    EXPECT_EQ(message.mx(), 5u);
    // The earlier 5 must not survive a null value.
    message.setValueForHTTPHeaderField(QString(), u"MX"_s);
    EXPECT_EQ(message.mx(), 0u);
}

TEST(SSDPMessage, SearchRequestBytes) {
    SSDPManager manager;
    SSDPMessage message;
    message.setMessageType(SSDPMessage::Search);
    message.setMx(5);
    message.setSearchTarget(u"ssdp:all"_s);
    // The test sets only the type, MX and ST. HOST, MAN and USER-AGENT are expected below without
    // being set here, so the message is prepared before its bytes are taken.
    manager.prepareOutgoingMessage(message);
    const QByteArray data = message.data();
    EXPECT_TRUE(data.startsWith("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"));
    EXPECT_TRUE(data.contains("\r\nMX: 5\r\n"));
    EXPECT_TRUE(data.contains("\r\nST: ssdp:all\r\n"));
    // The text between the two checked pieces depends on the machine, so the header is matched
    // from both ends.
    EXPECT_TRUE(data.contains("\r\nUSER-AGENT: Linux/"));
    EXPECT_TRUE(data.contains(" UPnP/1.1 Netvane/1.0\r\n"));
    EXPECT_TRUE(data.endsWith("\r\n\r\n"));
    EXPECT_EQ(SSDPMessage::searchTargetWithDeviceType(u"MediaRenderer"_s, u"1"_s),
              u"urn:schemas-upnp-org:device:MediaRenderer:1"_s);
    EXPECT_EQ(SSDPMessage::searchTargetWithServiceType(u"X"_s, u"2"_s, u"d.org"_s), u"urn:d.org:service:X:2"_s);
    EXPECT_EQ(SSDPMessage::searchTargetWithUUID(u"abc"_s), QString());
}

TEST(SSDPUSN, SplitsItsParts) {
    const SSDPUSN service(u"uuid:X::urn:schemas-upnp-org:service:AVTransport:1"_s);
    EXPECT_EQ(service.uuid, u"uuid:X"_s);
    EXPECT_EQ(service.serviceType, u"AVTransport"_s);
    EXPECT_EQ(service.version, u"1"_s);
    // The standard domain is reported as null, whereas the other domain in the next case is kept.
    EXPECT_TRUE(service.domain.isNull());
    const SSDPUSN wifi(u"uuid:X::urn:schemas-wifialliance-org:device:WFADevice:1"_s);
    EXPECT_EQ(wifi.domain, u"schemas-wifialliance-org"_s);
    EXPECT_EQ(wifi.deviceType, u"WFADevice"_s);
    EXPECT_TRUE(SSDPUSN(u"uuid:X"_s).suffix.isNull());
    // The part after the domain is neither device nor service here, so no device type is read.
    EXPECT_TRUE(SSDPUSN(u"uuid:X::urn:a:b:c"_s).deviceType.isNull());
}

TEST_F(SSDPTable, KindsFromAnnouncementsInEitherOrder) {
    // A hears its typed announcement first and B its rootdevice one first. Both must end as
    // RootDevice, so a root announcement has to be remembered until the typed entry appears.
    feed(alive("uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1"));
    feed(alive("uuid:A::upnp:rootdevice"));
    feed(alive("uuid:B::upnp:rootdevice"));
    feed(alive("uuid:B::urn:schemas-upnp-org:device:MediaServer:1"));
    feed(alive("uuid:B::urn:schemas-upnp-org:service:ContentDirectory:1"));
    feed(alive("uuid:C"));
    feed(alive("uuid:C::urn:vendor-x:thing"));
    struct Row {
        QString usn;
        qint64 kind;
        QString type;
        QString urn;
    } rows[] = {
        {u"uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1"_s, SSDPDevice::RootDevice, u"MediaRenderer"_s,
         u"urn:schemas-upnp-org:device:MediaRenderer:1"_s},
        {u"uuid:B::urn:schemas-upnp-org:device:MediaServer:1"_s, SSDPDevice::RootDevice, u"MediaServer"_s,
         u"urn:schemas-upnp-org:device:MediaServer:1"_s},
        {u"uuid:B::urn:schemas-upnp-org:service:ContentDirectory:1"_s, SSDPDevice::Service, u"ContentDirectory"_s,
         u"urn:schemas-upnp-org:service:ContentDirectory:1"_s},
        {u"uuid:C::urn:vendor-x:thing"_s, SSDPDevice::RootDevice, QString(), QString()},
    };
    // Seven announcements leave four entries: the two rootdevice ones and the bare uuid:C add none
    // of their own.
    ASSERT_EQ(manager->devices().size(), 4);
    for (const Row& row : rows) {
        const auto device = entry(row.usn);
        ASSERT_TRUE(device) << row.usn.toStdString();
        EXPECT_EQ(device->deviceType(), row.kind) << row.usn.toStdString();
        EXPECT_EQ(device->type(), row.type);
        EXPECT_EQ(device->URN(), row.urn);
    }
    EXPECT_EQ(entry(rows[0].usn)->server(), u"Linux/6 UPnP/1.0 fake/1"_s);
    // One call for each entry: the rootdevice message that touched A after it was found is not
    // told as a new find.
    EXPECT_EQ(recorder->found.size(), 4);
}

TEST_F(SSDPTable, RepeatsRefreshTheLocationAndOtherNotifiesDoNothing) {
    const QByteArray usn = "uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1";
    feed("HTTP/1.1 200 OK\r\nusn: " + usn + "\r\nLocation: http://one/\r\n\r\n");
    feed("HTTP/1.1 200 OK\r\nUSN: " + usn + "\r\nLOCATION: http://two/\r\n\r\n");
    // An empty location must not wipe the one already known.
    feed(alive(usn, "", "ssdp:alive"));
    // This USN is not in the table yet, so treating ssdp:update like ssdp:alive would show up as a
    // second entry. The M-SEARCH below works the same way with uuid:Q.
    feed(alive("uuid:A::urn:schemas-upnp-org:service:X:1", "http://x/", "ssdp:update"));
    feed("M-SEARCH * HTTP/1.1\r\nUSN: uuid:Q::urn:schemas-upnp-org:device:Q:1\r\n\r\n");
    ASSERT_EQ(manager->devices().size(), 1);
    EXPECT_EQ(manager->devices().first()->location(), u"http://two/"_s);
    EXPECT_EQ(recorder->found.size(), 1);
}

TEST_F(SSDPTable, ByebyeRemovesOnlyItsExactEntry) {
    feed(alive("uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1"));
    feed(alive("uuid:A::upnp:rootdevice"));
    feed(alive("uuid:Z::urn:x", "", "ssdp:byebye"));
    // The rootdevice USN has no entry of its own. Its byebye must not take the MediaRenderer entry
    // with it, although both share uuid:A.
    feed(alive("uuid:A::upnp:rootdevice", "", "ssdp:byebye"));
    EXPECT_EQ(manager->devices().size(), 1);
    EXPECT_TRUE(recorder->removed.isEmpty());
    feed(alive("uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1", "", "ssdp:byebye"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->removed.size() == 1; }));
    EXPECT_TRUE(manager->devices().isEmpty());
    // The remembered root uuid outlives both the rootdevice byebye and the removal of the entry.
    EXPECT_TRUE(manager->rootUUIDs().contains(u"uuid:A"_s));
}

TEST_F(SSDPTable, HoldsAtMostItsLimitOfEntries) {
    for (int i = 0; i < SSDPManager::maximumEntries + 50; ++i) {
        SSDPMessage message;
        message.setMessageType(SSDPMessage::Notify);
        message.setNotificationSubtype(u"ssdp:alive"_s);
        // A new uuid each time makes each message a newcomer and not a refresh. Only the table
        // size is checked, not which entries stay.
        message.setUSN(u"uuid:%1::urn:schemas-upnp-org:service:S:1"_s.arg(i));
        manager->updateDeviceWithSSDPMessage(message);
    }
    EXPECT_EQ(manager->devices().size(), SSDPManager::maximumEntries);
}

TEST_F(SSDPTable, AFullTableGivesWayToEntriesThatCanGiveNoDeviceThenToSilentOnes) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point() + 1000s;
    // The lambda captures now by reference, so adding to now moves the manager's time without any
    // real waiting.
    manager->setClock([&now] { return now; });
    const auto announce = [this](int i, const QString& location = u"http://10.0.0.2/d.xml"_s) {
        SSDPMessage message;
        message.setMessageType(SSDPMessage::Notify);
        message.setNotificationSubtype(u"ssdp:alive"_s);
        message.setUSN(u"uuid:%1::urn:schemas-upnp-org:device:MediaRenderer:1"_s.arg(i));
        message.setLocation(location);
        message.setMaxAge(60);
        manager->updateDeviceWithSSDPMessage(message);
    };
    const auto usn = [](int i) { return u"uuid:%1::urn:schemas-upnp-org:device:MediaRenderer:1"_s.arg(i); };
    const int full = int(SSDPManager::maximumEntries);
    for (int i = 0; i < full; ++i)
        announce(i);
    // Every entry is live: the bound holds and the newcomer is refused.
    announce(full);
    EXPECT_EQ(manager->devices().size(), full);
    EXPECT_FALSE(entry(usn(full)));

    // An entry whose description failed gives way, and its leaving is told.
    entry(usn(500))->setDescriptionFailed(true);
    announce(full);
    EXPECT_TRUE(entry(usn(full)));
    EXPECT_FALSE(entry(usn(500)));
    // Comparing the whole list also proves that the refused newcomer and the refreshes caused no
    // removal.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->removed == QStringList{usn(500)}; }));

    // Past their max-age the longest silent go first; entries announced since stay.
    now += 30s;
    for (int i = 0; i < 10; ++i)
        announce(i);
    now += 31s;
    // It is 61 s since the first round but 31 s since entries 0 to 9 were repeated. With a max-age
    // of 60 those ten are still live and the others have expired.
    announce(full + 1);
    EXPECT_EQ(manager->devices().size(), full);
    EXPECT_TRUE(entry(usn(full + 1)));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(entry(usn(i))) << i;
    // Entries from 10 on have been silent equally long, so the earliest one goes, and one newcomer
    // costs one entry.
    EXPECT_FALSE(entry(usn(10)));
    // An entry without a location can give no device either: it goes before the silent
    // ones, although it was announced last.
    announce(full + 2, QString());
    EXPECT_FALSE(entry(usn(11)));
    announce(full + 3);
    EXPECT_FALSE(entry(usn(full + 2)));
    EXPECT_TRUE(entry(usn(full + 3)));
    // Entry 12 is next in line among the silent ones. It stays because the entry without a
    // location made room first.
    EXPECT_TRUE(entry(usn(12)));
}

TEST_F(SSDPTable, ObserversAreHeldWeaklyAndOnce) {
    manager->addObserver(recorder);
    EXPECT_EQ(manager->indexOfObserver(recorder), 0);
    auto other = std::make_shared<Recorder>();
    manager->addObserver(other);
    // This drops the last strong reference. The manager must then leave the expired observer out
    // of currentObservers().
    other.reset();
    EXPECT_EQ(manager->currentObservers().size(), 1u);
    feed(alive("uuid:A::urn:schemas-upnp-org:device:MediaRenderer:1"));
    // The recorder was added twice, in SetUp and above, yet it is called once.
    EXPECT_EQ(recorder->found.size(), 1);
    manager->removeObserver(recorder);
    EXPECT_EQ(manager->indexOfObserver(recorder), -1);
}

TEST(SSDPManager, DisabledDiscoveryOpensNothing) {
    ASSERT_TRUE(SSDPManager::discoveryDisabled()); // the shared test main turns it off
    auto manager = std::make_shared<SSDPManager>();
    EXPECT_TRUE(manager->startListeningForDevices());
    // Both calls report success while discovery is off, so the return value does not tell whether
    // a socket is open; isListening() does.
    EXPECT_FALSE(manager->isListening());
    EXPECT_TRUE(manager->sendSearchRequestWithTarget(u"ssdp:all"_s));
}

} // namespace
