// GENA: property sets, SUBSCRIBE, the NOTIFY receiver (driven by curl and the fake device),
// early NOTIFYs, renewals and drops on an injected clock, and the receiver's limits.

#include "NetvaneTestSupport.h"

#include "Netvane/UPNPEvents.h"
#include "Netvane/UPNPEventsParser.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace netvanetest;
using qvtest::FakeUPnPDevice;

namespace {

// Collects what the book sends to a subscriber, for the tests to compare afterwards. The url it
// returns from GetUPnPEventURL is the address the SUBSCRIBE goes to. It ignores a renewal call
// apart from counting it, so a subscription held by a plain Observer is left to run out.
struct Observer : UPNPEventsObserver {
    explicit Observer(QUrl url)
        : url(std::move(url)) {}
    void UPnPEvent(const UPNPEventMap& map) override {
        // Once a delivery on another thread clears the flag, no later one can set it again.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        events.append(map);
    }
    QUrl GetUPnPEventURL() override { return url; }
    void SubscriptionTimerExpiresIn(int, int, double) override { ++renewals; }
    QUrl url;
    QList<UPNPEventMap> events;
    bool onMainThread = true;
    // Atomic because the renewal call comes on a background thread while the test polls the count
    // from its own. The events list has no such protection and relies on delivery on the main
    // thread.
    std::atomic<int> renewals{0};
};

TEST(UPNPEventsParser, PropertySetsAndLastChange) {
    // In row order: " 50 " is trimmed to "50"; a property is keyed by its local name, whatever the
    // prefix; a LastChange document is unpacked into InstanceID and the elements below it; an
    // element without val gives an empty string, and the two Volume elements leave "2", the value
    // of the second; an empty LastChange stays an ordinary property beside A.
    struct Row {
        QByteArray body;
        UPNPEventMap expected;
    } rows[] = {
        {FakeUPnPDevice::propertySet({{"Volume", " 50 "}, {"Mute", "0"}}), {{u"Volume"_s, u"50"_s}, {u"Mute"_s, u"0"_s}}},
        {"<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><x:Volume xmlns:x=\"x\">50</x:Volume>"
         "</e:property></e:propertyset>",
         {{u"Volume"_s, u"50"_s}}},
        {FakeUPnPDevice::lastChange("urn:schemas-upnp-org:metadata-1-0/AVT/",
                                    {{"TransportState", "PLAYING"}, {"CurrentTrackURI", "http://a/b?c&amp;d"}}),
         {{u"InstanceID"_s, u"0"_s}, {u"TransportState"_s, u"PLAYING"_s}, {u"CurrentTrackURI"_s, u"http://a/b?c&d"_s}}},
        {FakeUPnPDevice::propertySet({{"LastChange", "&lt;Event&gt;&lt;InstanceID val=\"0\"&gt;&lt;Mute/&gt;"
                                                     "&lt;Volume channel=\"LF\" val=\"1\"/&gt;&lt;Volume val=\"2\"/&gt;"
                                                     "&lt;/InstanceID&gt;&lt;/Event&gt;"}}),
         {{u"InstanceID"_s, u"0"_s}, {u"Mute"_s, u""_s}, {u"Volume"_s, u"2"_s}}},
        {FakeUPnPDevice::propertySet({{"LastChange", ""}, {"A", "1"}}), {{u"LastChange"_s, u""_s}, {u"A"_s, u"1"_s}}},
    };
    for (const Row& row : rows) {
        std::optional<platform::Error> error;
        const auto events = UPNPEventsParser::parseEventsWithData(row.body, &error);
        ASSERT_TRUE(events) << row.body.constData();
        EXPECT_EQ(*events, row.expected) << row.body.constData();
    }
    // The first body is broken itself. The second is well-formed outside, but its LastChange text
    // unescapes to the cut-off "<Event><x", so a failure in the inner document has to fail the
    // whole parse.
    for (const QByteArray& bad : {QByteArray("<e:propertyset>"),
                                  FakeUPnPDevice::propertySet({{"LastChange", "&lt;Event&gt;&lt;x"}})}) {
        std::optional<platform::Error> error;
        EXPECT_FALSE(UPNPEventsParser::parseEventsWithData(bad, &error));
        EXPECT_TRUE(error);
    }
}

TEST(UPNPEvents, TimeoutHeaders) {
    // 300 seconds is both the floor and the fallback: 120 is raised to it, and infinite, missing,
    // negative and unreadable values become it. The word Second matches in any case, and
    // 99999999999 is held at 2147483647, the largest qint32, instead of wrapping.
    struct Row {
        QString header;
        qint32 seconds;
    } rows[] = {{u"Second-120"_s, 300},      {u"Second-1800"_s, 1800}, {u"Second-infinite"_s, 300},
                {QString(), 300},            {u"second-600"_s, 600},   {u"SECOND-99999999999"_s, 2147483647},
                {u"Second--5"_s, 300},       {u"garbage"_s, 300}};
    for (const Row& row : rows)
        EXPECT_EQ(UPNPEvents::timeoutFromHeader(row.header), row.seconds) << row.header.toStdString();
}

// Gives each test its own fake device, book and callback server, so SIDs and subscription counts
// start afresh. Time for the book moves only when a test adds seconds to clock and then calls
// ManageSubscriptionTimeouts itself.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        book = std::make_shared<UPNPEvents>();
        // Short enough for the silent-connection test to see the server hang up well inside its
        // own five-second limits.
        book->server()->setHeadTimeout(std::chrono::milliseconds(300));
        book->setClock([this] { return clock.load(); });
        book->start(std::chrono::hours(1)); // the test runs the check itself
        ASSERT_TRUE(book->server()->isStarted());
        observer = std::make_shared<Observer>(fake.server().url(u"/event/avtransport"_s));
    }
    void TearDown() override { book->stop(); }
    // Returns the HTTP status, the only thing curl prints here; 0 means that no HTTP answer came.
    // waitForFinished blocks the main thread without running its event loop, so the receiver has
    // to answer from another thread, and events meant for the main thread arrive only once the
    // test spins the loop.
    int curl(const QStringList& arguments) {
        QProcess process;
        process.start(u"curl"_s, QStringList{u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s,
                                             u"-X"_s, u"NOTIFY"_s, u"--max-time"_s, u"10"_s} +
                                     arguments + QStringList{u"http://127.0.0.1:%1/Event"_s.arg(book->server()->port())});
        // Longer than curl's own limit of 10 seconds, so curl gives up first and still reports.
        process.waitForFinished(15000);
        return process.readAllStandardOutput().toInt();
    }
    // The body goes through a file because an argument could not carry the NUL bytes and the 2 MiB
    // that the tests send; --data-binary passes it on unchanged. An empty sid leaves the SID
    // header out altogether.
    int curlWithBody(const QByteArray& sid, const QByteArray& body) {
        QTemporaryFile file;
        file.open();
        file.write(body);
        // curl reads the file from another process, which would miss bytes still in this one's
        // buffer.
        file.flush();
        QStringList arguments{u"--data-binary"_s, u"@"_s + file.fileName(), u"-H"_s, u"Content-Type: text/xml"_s};
        if (!sid.isEmpty())
            arguments += QStringList{u"-H"_s, u"SID: "_s + QString::fromLatin1(sid)};
        return curl(arguments);
    }

    FakeUPnPDevice fake;
    std::shared_ptr<UPNPEvents> book;
    std::shared_ptr<Observer> observer;
    std::atomic<double> clock{1000000.0};
};

TEST_F(Events, SubscribeSendsTheFourHeaders) {
    const QString sid = book->Subscribe(observer);
    EXPECT_EQ(sid, u"uuid:fake-sid-1"_s);
    const auto request = fake.subscribes().last();
    EXPECT_EQ(request.path(), "/event/avtransport");
    EXPECT_EQ(request.header("USER-AGENT"), "iOS UPnP/1.1 NETVANE/1.3.0");
    // The address the device was reached on (the fake listens on the loopback), whatever
    // the machine's primary address is.
    EXPECT_EQ(request.header("CALLBACK"), u"<http://127.0.0.1:%1/Event>"_s.arg(book->server()->port()).toUtf8());
    EXPECT_EQ(request.header("NT"), "upnp:event");
    EXPECT_EQ(request.header("TIMEOUT"), "Second-1800");
    // The entry keeps the granted time and the moment of subscribing, the two values from which
    // renewal and expiry are worked out.
    EXPECT_EQ(book->entryForSID(sid)->timeout, 1800);
    EXPECT_EQ(book->entryForSID(sid)->subscriptiontime, clock.load());

    // A refused SUBSCRIBE returns a null string and adds no entry, so the count still shows only
    // the first subscription.
    fake.setSubscribeStatus(503);
    EXPECT_TRUE(book->Subscribe(observer).isNull());
    EXPECT_EQ(book->subscriptionCount(), 1);
}

TEST(EventsCallback, NamesTheHostAsAURLDoes) {
    // An IPv6 address needs brackets to keep its colons apart from the port, and the % before a
    // zone name is itself escaped as %25.
    const struct {
        QString host;
        QByteArray header;
    } cases[] = {
        {u"10.0.0.5"_s, "<http://10.0.0.5:4004/Event>"},
        {u"2001:db8::1"_s, "<http://[2001:db8::1]:4004/Event>"},
        {u"fe80::1%eth0"_s, "<http://[fe80::1%25eth0]:4004/Event>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPNPEvents::callbackHeader(c.host, 4004), c.header) << c.host.toStdString();
}

TEST_F(Events, ShortInfiniteAndMissingTimeoutsAllKeepEventsFlowing) {
    for (const std::optional<QByteArray>& timeout :
         {std::optional<QByteArray>("Second-120"), std::optional<QByteArray>("Second-infinite"),
          std::optional<QByteArray>()}) {
        fake.setSubscribeTimeout(timeout);
        const QString sid = book->Subscribe(observer);
        ASSERT_FALSE(sid.isEmpty());
        EXPECT_EQ(book->entryForSID(sid)->timeout, 300);
    }
    clock = clock + 100; // a check before half the floor neither drops nor renews
    book->ManageSubscriptionTimeouts();
    // One observer may hold several subscriptions: each of the three calls added an entry of its
    // own.
    EXPECT_EQ(book->subscriptionCount(), 3);
    const int before = static_cast<int>(observer->events.size());
    EXPECT_EQ(FakeUPnPDevice::sendNotify(book->server()->port(), fake.sidOf(2).constData(),
                                         FakeUPnPDevice::propertySet({{"A", "1"}})),
              200);
    // The 200 comes before the delivery, which waits for the main thread, so the loop has to run
    // before the event can be counted.
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->events.size() == before + 1; }));
    EXPECT_EQ(observer->renewals, 0);
}

TEST_F(Events, ANotifyThatOvertakesTheSubscribeReplyIsDelivered) {
    // The fake sends this event before it answers the SUBSCRIBE, when the book cannot know the SID
    // yet. The event must survive until Subscribe has learned it.
    fake.setNotifyBeforeSubscribeReply(
        FakeUPnPDevice::lastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", {{"TransportStatus", "OK"}}));
    const QString sid = book->Subscribe(observer);
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !observer->events.isEmpty(); }));
    EXPECT_EQ(observer->events.first().value(u"TransportStatus"_s), u"OK"_s);
}

TEST_F(Events, RenewalAtTheFirstCheckPastHalfTheTimeoutAndDropAtTheEnd) {
    // Puts the half-way mark at 150 seconds: the check at 150 does nothing, the one at 151 asks
    // for a renewal and the one at 300 drops the entry.
    fake.setSubscribeTimeout(QByteArray("Second-300"));
    const QString sid = book->Subscribe(observer);
    clock = clock + 150; // exactly half: not yet
    book->ManageSubscriptionTimeouts();
    // Gives a renewal started too early the time to show up, as it would come from another thread.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->renewals, 0);
    clock = clock + 1;
    book->ManageSubscriptionTimeouts();
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->renewals == 1; }));
    // 150 + 1 + 149 makes exactly 300, so the drop includes the limit itself, while the renewal
    // needs more than half. The observer only counted the renewal call, so the entry kept its
    // first start time.
    clock = clock + 149; // 300 s after: dropped
    book->ManageSubscriptionTimeouts();
    EXPECT_FALSE(book->entryForSID(sid));
}

TEST_F(Events, ServiceRenewsWithANewSubscribeAndForgetsTheOldSID) {
    auto device = loadedRenderer(fake);
    ASSERT_TRUE(device);
    // The service subscribes through the manager's book, not the fixture's, so the test clock has
    // to be set on that one too.
    auto shared = manager()->upnpEvents();
    shared->setClock([this] { return clock.load(); });
    const auto service = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport"_s);
    ASSERT_TRUE(service);
    const QString first = service->subscriptionUUID();
    // Loading the renderer may already have sent several SUBSCRIBEs; only the difference counts
    // below.
    const qsizetype subscribes = fake.subscribes().size();
    // One second past half of the 1800 that the fake grants by default.
    clock = clock + 901;
    shared->ManageSubscriptionTimeouts();
    // The renewal takes the new SID first and forgets the old one right after, on its worker.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return service->subscriptionUUID() != first && !shared->entryForSID(first); }));
    EXPECT_EQ(fake.subscribes().size(), subscribes + 1);
    EXPECT_TRUE(shared->entryForSID(service->subscriptionUUID()));
    EXPECT_TRUE(service->supportsEvents());
    // The manager's book may outlive this fixture, whose clock the lambda reads through this, so
    // the lambda must not stay behind.
    shared->setClock({});
}

TEST_F(Events, ARenewalToADeviceThatNeverAnswersLeavesTheMainLoopTicking) {
    book->Subscribe(observer);
    fake.setSubscribeHangs(true);
    // Renews with a blocking Subscribe, so its thread stays stuck for as long as the device is
    // silent. It holds the book weakly, so that the observer does not keep it alive.
    struct Renewer : Observer {
        using Observer::Observer;
        std::weak_ptr<UPNPEvents> book;
        void SubscriptionTimerExpiresIn(int, int, double) override {
            if (auto events = book.lock())
                events->Subscribe(std::make_shared<Observer>(url)); // blocks this background thread
            ++renewals;
        }
    };
    auto renewer = std::make_shared<Renewer>(observer->url);
    renewer->book = book;
    // The first subscription needs an answer; only the renewal after it is to hang.
    fake.setSubscribeHangs(false);
    const QString sid = book->Subscribe(renewer);
    fake.setSubscribeHangs(true);
    clock = clock + 1000;
    const auto started = std::chrono::steady_clock::now();
    book->ManageSubscriptionTimeouts();
    // The check must hand the renewal to another thread and return, not wait for the device.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Two SUBSCRIBEs came from the test itself, so the third shows that the renewal has reached
    // the device and is now waiting.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.subscribes().size() >= 3; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return ticks >= 10; }));
    EXPECT_EQ(renewer->renewals, 0); // still waiting for the device
    (void)sid;
}

TEST_F(Events, CurlAtTheCallbackServer) {
    const QString sid = book->Subscribe(observer);
    const QByteArray event =
        FakeUPnPDevice::lastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", {{"TransportState", "PLAYING"}});
    EXPECT_EQ(curlWithBody(sid.toUtf8(), event), 200);
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->events.size() == 1; }));
    EXPECT_EQ(observer->events.first(), (UPNPEventMap{{u"InstanceID"_s, u"0"_s}, {u"TransportState"_s, u"PLAYING"_s}}));
    EXPECT_TRUE(observer->onMainThread);

    // A NOTIFY without a SID is an error, but one with an unknown SID is answered 200 and reaches
    // no observer.
    EXPECT_EQ(curlWithBody({}, event), 500);
    EXPECT_EQ(curlWithBody("uuid:unknown", event), 200);
    // Trailing NUL bytes after the document are tolerated: the event still arrives as B = 2.
    EXPECT_EQ(curlWithBody(sid.toUtf8(), FakeUPnPDevice::propertySet({{"B", "2"}}) + QByteArray(5, '\0')), 200);
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->events.size() == 2; }));
    EXPECT_EQ(observer->events.last(), (UPNPEventMap{{u"B"_s, u"2"_s}}));
    // Unreadable XML is also answered 200, yet must not produce an event.
    EXPECT_EQ(curlWithBody(sid.toUtf8(), "<not-xml"), 200);
    const int status = curlWithBody(sid.toUtf8(), FakeUPnPDevice::propertySet({{"C", QByteArray(2 * 1024 * 1024, 'x')}}));
    // Only success is ruled out, since curl may get an error status or lose the connection while
    // it is still sending.
    EXPECT_NE(status, 200);
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    // Still the PLAYING event and B, after a short spin in which a wrong third one could have
    // arrived.
    EXPECT_EQ(observer->events.size(), 2);
}

TEST_F(Events, NotifyForAServiceThatIsGoneDropsItsEntry) {
    auto transient = std::make_shared<Observer>(observer->url);
    const QString sid = book->Subscribe(transient);
    // Ends the only strong reference. The book does not keep its observers alive, and finds this
    // one gone when the NOTIFY comes in.
    transient.reset();
    EXPECT_EQ(FakeUPnPDevice::sendNotify(book->server()->port(), sid.toUtf8(), FakeUPnPDevice::propertySet({{"A", "1"}})),
              200);
    EXPECT_FALSE(book->entryForSID(sid));
}

// Needs Linux for /proc. The System filter is there because sockets are not listed as ordinary
// files. The server runs in this process, so its ends of the connections are counted as well as
// the test's.
int openDescriptors() { return static_cast<int>(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

TEST_F(Events, SilentConnectionsCloseAtTheHeadTimeout) {
    const int before = openDescriptors();
    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(book->server()->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // None of these sends a byte, so only the 300 ms head timeout from SetUp can end them.
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        sockets.push_back(fd);
    }
    // Each connection is closed by the server: a read sees the end of the stream.
    for (int fd : sockets) {
        // Bounds each read, so a server that never closes fails the test with -1 instead of
        // hanging it.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[512];
        ssize_t n = 0;
        // Skips whatever the server may send before it closes; 0 is the orderly end, -1 a time-out
        // or a reset.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(n, 0);
        ::close(fd);
    }
    // Polls because the server may release its descriptors slightly after the client has seen the
    // end of the stream.
    EXPECT_TRUE(qvtest::waitUntil([&] { return openDescriptors() <= before; }, std::chrono::seconds(5)));
}

} // namespace
