// Device and service descriptions, registries, icons, argument checks and durations.

#include "NetvaneTestSupport.h"

#include "Netvane/UPNPError.h"

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace netvanetest;

namespace {

TEST(UPNPDevice, RegisteredClassesTakeOverTheirTypesOfEveryVersion) {
    manager();
    const QUrl location(u"http://127.0.0.1:9/d.xml"_s);
    // The class follows from the type inside the USN, with the version ignored: MediaRenderer 1
    // and 3 give the same class. A service type, another organisation's device type and a USN with
    // no type all fall back to the base class.
    struct Row {
        QString usn;
        QString className;
    } rows[] = {
        {u"uuid:X::urn:schemas-upnp-org:device:MediaRenderer:1"_s, u"UPNPMediaRendererDevice"_s},
        {u"uuid:X::urn:schemas-upnp-org:device:MediaRenderer:3"_s, u"UPNPMediaRendererDevice"_s},
        {u"uuid:X::urn:schemas-upnp-org:device:MediaServer:1"_s, u"UPNPMediaServerDevice"_s},
        {u"uuid:X::urn:schemas-upnp-org:device:WANConnection:1"_s, u"UPNPWANConnectionDevice"_s},
        {u"uuid:X::urn:schemas-upnp-org:service:AVTransport:1"_s, u"UPNPDevice"_s},
        {u"uuid:X::urn:other-org:device:MediaRenderer:1"_s, u"UPNPDevice"_s},
        {u"uuid:X"_s, u"UPNPDevice"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UPNPDevice::deviceWithSSDPDevice(entryFor(row.usn, location))->className(), row.className)
            << row.usn.toStdString();
    // Pins the number of standard types, so a type added to or removed from that set needs a
    // change here.
    EXPECT_EQ(UPNPStandardTypeCount, 28);
    // Services ignore the version in the same way, here with 7; an unknown type gets the generic
    // class.
    EXPECT_EQ(UPNPService::serviceWithType(u"urn:schemas-upnp-org:service:Dimming:7"_s)->className(),
              u"UPNPDimmingService"_s);
    EXPECT_EQ(UPNPService::serviceWithType(u"urn:x:service:Nope:1"_s)->className(), u"UPNPService"_s);
}

TEST(UPNPDevice, LoadsTheRendererDescription) {
    qvtest::FakeUPnPDevice fake;
    const auto device = loadedRenderer(fake);
    // A failed load has to stop the test, because every line below uses the device.
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isLoaded());
    EXPECT_TRUE(device->isRootDevice());
    EXPECT_EQ(device->friendlyName(), u"Fake Renderer"_s);
    EXPECT_EQ(device->UDN(), u"uuid:fake-renderer-0001"_s);
    // The short form: the last part of the device's type, with its version.
    EXPECT_EQ(device->type(), u"MediaRenderer:1"_s);
    EXPECT_EQ(device->presentationURL(), fake.server().url(u"/index.html"_s));
    // 120x120 png beats 120x120 jpeg and 48x48 png; gif and zero width never count.
    EXPECT_EQ(device->iconURL(), fake.server().url(u"/icon-120.png"_s));
    QStringList types = device->availableServices();
    // Sorted first so that the check does not depend on the order in which services are listed.
    types.sort();
    // Each of the three services appears twice, once with its version and once without, which
    // gives six entries.
    EXPECT_EQ(types, (QStringList{u"urn:schemas-upnp-org:service:AVTransport"_s,
                                  u"urn:schemas-upnp-org:service:AVTransport:1"_s,
                                  u"urn:schemas-upnp-org:service:ConnectionManager"_s,
                                  u"urn:schemas-upnp-org:service:ConnectionManager:1"_s,
                                  u"urn:schemas-upnp-org:service:RenderingControl"_s,
                                  u"urn:schemas-upnp-org:service:RenderingControl:1"_s}));
    // The embedded device's service stays generic and is not offered.
    EXPECT_FALSE(device->serviceWithType(u"urn:schemas-upnp-org:service:SwitchPower:1"_s));
}

TEST(UPNPDevice, ServicesAreFoundByAnyVersionAndLoadedOnce) {
    qvtest::FakeUPnPDevice fake;
    const auto device = loadedRenderer(fake);
    ASSERT_TRUE(device);
    // The description offers version 1. Asking for 1, for no version and for 4 must lead to the
    // same object, so the pointers are compared and not just the types.
    const auto a = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport:1"_s);
    const auto b = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport"_s);
    const auto c = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport:4"_s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_TRUE(std::dynamic_pointer_cast<UPNPAVTransportService>(a));
    EXPECT_TRUE(a->isLoaded());
    EXPECT_TRUE(a->supportsEvents());
    EXPECT_EQ(a->controlURL(), fake.server().url(u"/control/avtransport"_s));
    EXPECT_TRUE(a->implementsActionWithName(u"Play"_s));
    EXPECT_FALSE(a->implementsActionWithName(u"Record"_s));
    EXPECT_EQ(a->actionWithName(u"GetPositionInfo"_s)->returnArguments().size(), 8);
    EXPECT_EQ(a->stateVariableWithName(u"TransportState"_s)->allowedValues()->size(), 3);
    // Three lookups led to one SUBSCRIBE, so the later ones reused the loaded service.
    EXPECT_EQ(fake.subscribes().size(), 1);
    // ConnectionManager has no event URL: loaded, never subscribed.
    const auto cm = device->serviceWithType(u"urn:schemas-upnp-org:service:ConnectionManager:1"_s);
    ASSERT_TRUE(cm);
    EXPECT_FALSE(cm->supportsEvents());
    // Still the one from AVTransport.
    EXPECT_EQ(fake.subscribes().size(), 1);
}

TEST(UPNPDevice, ConcurrentFirstLookupsLoadAndSubscribeOnce) {
    qvtest::FakeUPnPDevice fake;
    const auto device = loadedRenderer(fake);
    ASSERT_TRUE(device);
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates. Each thread writes its own
    // element, which is why no lock is needed.
    std::vector<UPNPServicePtr> found(8);
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back(
            [&, i] { found[i] = device->serviceWithType(u"urn:schemas-upnp-org:service:RenderingControl:1"_s); });
    // Joining before the results are read makes the threads' writes visible here and ensures that
    // all requests have been made.
    for (auto& thread : threads)
        thread.join();
    for (const auto& service : found)
        EXPECT_EQ(service, found.front());
    int scpdReads = 0;
    for (const auto& request : fake.server().requests())
        scpdReads += request.path() == "/renderingcontrol.xml";
    EXPECT_EQ(scpdReads, 1);
    // Services are subscribed on lookup, and RenderingControl is the only one looked up here.
    EXPECT_EQ(fake.subscribes().size(), 1);
}

TEST(UPNPDevice, MediaRendererOfVersionThreeIsTyped) {
    qvtest::FakeUPnPDevice fake;
    // Raises the versions in the stock description, for the device and for AVTransport, instead of
    // keeping a second fixture.
    fake.setDocument("/description.xml", qvtest::FakeUPnPDevice::fixture(u"renderer-description.xml"_s)
                                             .replace("MediaRenderer:1", "MediaRenderer:3")
                                             .replace("AVTransport:1", "AVTransport:3"));
    const auto device = loadedRenderer(fake, u"3"_s);
    ASSERT_TRUE(device);
    auto renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device);
    ASSERT_TRUE(renderer);
    const auto transport = renderer->AVTransportService();
    ASSERT_TRUE(transport);
    // The typed service is found although its version is 3, and it reports the version from the
    // document rather than the one its class was registered with.
    EXPECT_EQ(transport->serviceType(), u"urn:schemas-upnp-org:service:AVTransport:3"_s);
}

TEST(UPNPDevice, DescriptionFailuresAndOddDocuments) {
    manager();
    qvtest::FakeUPnPDevice fake;
    const QString usn = u"uuid:Q::urn:schemas-upnp-org:device:MediaRenderer:1"_s;
    std::optional<platform::Error> error;
    // With no location there is nothing to fetch, so loading fails with an error of its own.
    EXPECT_FALSE(UPNPDevice::deviceWithSSDPDevice(entryFor(usn, QUrl()))->loadDescription(&error));
    EXPECT_EQ(error->code(), -1003);
    // Cleared so that the next check can't pass on the error left by the previous one.
    error.reset();
    // A file address is refused with a different code, so a description can't make the loader read
    // local files.
    EXPECT_FALSE(UPNPDevice::deviceWithSSDPDevice(entryFor(usn, QUrl(u"file:///etc/passwd"_s)))->loadDescription(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1002);

    // The smallest document that loads: no namespace and no service list, which gives a loaded
    // device with no services.
    fake.setDocument("/description.xml", "<root><device><friendlyName>N</friendlyName></device></root>");
    auto bare = UPNPDevice::deviceWithSSDPDevice(entryFor(usn, fake.descriptionURL()));
    ASSERT_TRUE(bare->loadDescription(nullptr));
    EXPECT_TRUE(bare->availableServices().isEmpty());

    // The same content with prefixed names. It is well formed, so loading succeeds, but
    // x:friendlyName is not taken for friendlyName and the name stays null.
    fake.setDocument("/description.xml", "<x:root xmlns:x=\"urn:schemas-upnp-org:device-1-0\"><x:device>"
                                         "<x:friendlyName>N</x:friendlyName></x:device></x:root>");
    auto prefixed = UPNPDevice::deviceWithSSDPDevice(entryFor(usn, fake.descriptionURL()));
    ASSERT_TRUE(prefixed->loadDescription(nullptr));
    EXPECT_TRUE(prefixed->isLoaded());
    EXPECT_TRUE(prefixed->friendlyName().isNull());

    // The elements are never closed, so this failure comes from the XML parser, as the error's
    // domain shows.
    fake.setDocument("/description.xml", "<root><device>");
    error.reset();
    EXPECT_FALSE(UPNPDevice::deviceWithSSDPDevice(entryFor(usn, fake.descriptionURL()))->loadDescription(&error));
    EXPECT_EQ(error->domain(), UPNPXMLParserErrorDomain);
}

TEST(UPNPService, UnreadableSCPDIsRetriedAndFailedSubscriptionStillLoads) {
    qvtest::FakeUPnPDevice fake;
    const auto device = loadedRenderer(fake);
    ASSERT_TRUE(device);
    // Cut off on purpose: the lookup must give nothing, and the failure must not be remembered.
    // Once the full document is back, the same device finds the service.
    fake.setDocument("/avtransport.xml", "<scpd><actionList>");
    EXPECT_FALSE(device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport:1"_s));
    fake.setDocument("/avtransport.xml", qvtest::FakeUPnPDevice::fixture(u"avtransport.xml"_s));
    // Refuses the subscription while the service description itself is readable.
    fake.setSubscribeStatus(412);
    const auto service = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport:1"_s);
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->isLoaded());
    // The description names an event URL, yet this is false after the refusal: it follows the
    // outcome of the subscription and not the URL alone.
    EXPECT_FALSE(service->supportsEvents());
    EXPECT_TRUE(service->subscriptionUUID().isEmpty());
}

TEST(UPNPService, ArgumentValuesAreCheckedAgainstStateVariables) {
    qvtest::FakeUPnPDevice fake;
    const auto device = loadedRenderer(fake);
    ASSERT_TRUE(device);
    const auto rc = device->serviceWithType(u"urn:schemas-upnp-org:service:RenderingControl"_s);
    const auto av = device->serviceWithType(u"urn:schemas-upnp-org:service:AVTransport"_s);
    ASSERT_TRUE(rc && av);
    // Volume has a range up to 100, so 50 passes and 101 does not, while "abc" is not held against
    // the range. InstanceID takes any text. Channel has a list that is compared with case, so
    // "master" fails. An unknown argument or action is refused, and for Speed an empty value
    // passes although "2" does not.
    struct Row {
        UPNPServicePtr service;
        const char* action;
        const char* argument;
        const char* value;
        bool allowed;
    } rows[] = {
        {rc, "SetVolume", "DesiredVolume", "50", true},  {rc, "SetVolume", "DesiredVolume", "101", false},
        {rc, "SetVolume", "DesiredVolume", "abc", true}, {rc, "SetVolume", "InstanceID", "anything", true},
        {rc, "SetVolume", "Channel", "Master", true},    {rc, "SetVolume", "Channel", "master", false},
        {rc, "SetVolume", "Nope", "1", false},           {rc, "NoAction", "Channel", "Master", false},
        {av, "Play", "Speed", "", true},                 {av, "Play", "Speed", "2", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.service->argumentWithNameFromActionAllowsValue(QString::fromLatin1(row.argument),
                                                                     QString::fromLatin1(row.action),
                                                                     QString::fromLatin1(row.value)),
                  row.allowed)
            << row.action << " " << row.argument << "=" << row.value;
    const auto volume = rc->stateVariableWithName(u"Volume"_s);
    EXPECT_EQ(volume->kind(), UPNPStateVariable::AllowedValueRange);
    EXPECT_EQ(volume->type(), 2);
    EXPECT_FLOAT_EQ(volume->maximumValue(), 100);
    // Volume raises no events of its own; LastChange, checked next, does.
    EXPECT_FALSE(volume->sendEvents());
    EXPECT_TRUE(rc->stateVariableWithName(u"LastChange"_s)->sendEvents());
    EXPECT_TRUE(av->stateVariableWithName(u"LastChange"_s)->sendEvents()); // from a child element
}

TEST(UPNPStateVariable, DurationsAndValues) {
    // 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. A fraction may be a quotient, so 10.1/4 is 10 + 1/4,
    // and one with a zero divisor adds nothing. The part after the dot keeps its sign, so 01.-5 is
    // 1 - 0.5. A bare number is seconds, an oversized hour count stops at 2147483647, and of four
    // fields the last three count.
    struct Row {
        QString text;
        double seconds;
    } rows[] = {
        {u"1:02:03.5"_s, 3723.5}, {u"0:00:10.1/4"_s, 10.25}, {u"42"_s, 42},
        {u"0:00:01.-5"_s, 0.5},   {u"0:00:02.3/0"_s, 2},     {u"99999999999:00:00"_s, 2147483647.0 * 3600},
        {u"1:2:3:4"_s, 2 * 3600 + 3 * 60 + 4},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(UPNPStateVariable::parseDuration(row.text), row.seconds) << row.text.toStdString();
    std::optional<platform::Error> error;
    // A null text gives -1, which can't be confused with a duration of zero, and it also sets the
    // error.
    EXPECT_EQ(UPNPStateVariable::parseDuration(QString(), &error), -1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1005);
    // The fraction is cut and not rounded, so 3723.9 still ends in 03, and hours are padded to two
    // digits.
    EXPECT_EQ(UPNPStateVariable::formatDuration(3723.9), u"01:02:03"_s);
    EXPECT_EQ(UPNPStateVariable::parseValue(u"12"_s, 3).toLongLong(), 12);
    EXPECT_EQ(UPNPStateVariable::parseValue(u"yes"_s, 13).toBool(), true);
    // Text that can't be read as the requested type gives an invalid QVariant, not a default
    // value.
    EXPECT_FALSE(UPNPStateVariable::parseValue(u""_s, 23).isValid());
    EXPECT_FALSE(UPNPStateVariable::parseValue(u"x"_s, 19).isValid());
    EXPECT_EQ(UPNPStateVariable::typeForDataType(u"dateTime.tz"_s), 20);
    // An unknown type name maps to 0.
    EXPECT_EQ(UPNPStateVariable::typeForDataType(u"nope"_s), 0);
}

} // namespace
