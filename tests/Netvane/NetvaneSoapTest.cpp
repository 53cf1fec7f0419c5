// SOAP action calls, faults, and the typed operations of the standard service classes.

#include "NetvaneTestSupport.h"

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPSoapErrorParser.h"
#include "Netvane/UPNPSoapParser.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace netvanetest;
using qvtest::FakeUPnPDevice;

namespace {

// Calls typed SOAP operations against a fake device and checks both ends: the request the device
// received and the values or error handed back. The fixture loads a renderer from the fake and
// takes its two services. A test scripts an answer with setActionResponse() before the call and
// reads soapCalls() after it. The parser tests need no device and pass XML straight to
// UPNPSoapErrorParser and UPNPSoapParser. The two type constants serve both the expected envelopes
// and the scripted answers.
const QByteArray kAVT = "urn:schemas-upnp-org:service:AVTransport:1";
const QByteArray kRC = "urn:schemas-upnp-org:service:RenderingControl:1";

class SoapCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // The cast gives null when the loaded device is of another class. The ASSERT then fails in
        // SetUp, and gtest skips the test body, so the tests can use the services without checking
        // them.
        device = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(loadedRenderer(fake));
        ASSERT_TRUE(device);
        transport = device->AVTransportService();
        rendering = device->renderingControlService();
        ASSERT_TRUE(transport && rendering);
    }
    // Returns an empty body when nothing was sent, so a comparison fails cleanly where last() on
    // an empty list would not be allowed.
    QByteArray lastBody() const { return fake.soapCalls().isEmpty() ? QByteArray() : fake.soapCalls().last().body; }
    // The arguments are inserted as they are, so a caller must pass XML that is already escaped.
    // The result is compared byte for byte, which makes attribute order and spacing part of the
    // check.
    static QByteArray envelope(const QByteArray& type, const QByteArray& action, const QByteArray& arguments) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
               action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    }

    // Members are destroyed in reverse order, so the services and the device go before the fake
    // they talk to.
    FakeUPnPDevice fake;
    std::shared_ptr<UPNPMediaRendererDevice> device;
    std::shared_ptr<UPNPAVTransportService> transport;
    std::shared_ptr<UPNPRenderingControlService> rendering;
};

TEST_F(SoapCalls, PlaySendsTheEnvelopeAndHeadersByteForByte) {
    std::optional<platform::Error> error;
    ASSERT_TRUE(transport->playWithInstanceID(0, u"1"_s, &error));
    const auto call = fake.soapCalls().last();
    EXPECT_EQ(call.path(), "/control/avtransport");
    EXPECT_EQ(call.body, envelope(kAVT, "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>"));
    EXPECT_EQ(call.header("SOAPACTION"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
    EXPECT_EQ(call.header("CONTENT-TYPE"), "text/xml;charset=\"utf-8\"");
    // The length counts the bytes of the encoded body, not characters.
    EXPECT_EQ(call.header("CONTENT-LENGTH"), QByteArray::number(call.body.size()));
}

TEST_F(SoapCalls, ArgumentsAreEscapedAndPairedInTheDevicesOwnOrder) {
    // The instance ID is the largest unsigned 32-bit number. It has to go out as 4294967295 and
    // not as -1.
    ASSERT_TRUE(transport->setAVTransportURIWithInstanceID(4294967295u, u"http://h/a?b=1&c=<2>"_s,
                                                           u"Caf\u00e9 \U0001F600"_s));
    // The accented letter becomes two UTF-8 bytes. The emoji, which a QString holds as two
    // surrogate units, becomes one four-byte sequence.
    EXPECT_EQ(lastBody(), envelope(kAVT, "SetAVTransportURI",
                                   "<InstanceID>4294967295</InstanceID><CurrentURI>http://h/a?b=1&amp;c=&lt;2&gt;"
                                   "</CurrentURI><CurrentURIMetaData>Caf\xc3\xa9 \xf0\x9f\x98\x80</CurrentURIMetaData>"));
    ASSERT_TRUE(transport->setAVTransportURIWithInstanceID(0, u"u"_s, QString()));
    // A null string still sends its element, so the number of arguments stays as described.
    EXPECT_TRUE(lastBody().contains("<CurrentURIMetaData></CurrentURIMetaData>"));
    // This device lists Channel before InstanceID for SetMute.
    ASSERT_TRUE(rendering->setMuteWithInstanceID(0, u"Master"_s, true));
    // Values are paired with the described names by position. The call passes 0, then Master, so
    // on this device Channel receives 0 and InstanceID receives Master.
    EXPECT_TRUE(lastBody().contains("<Channel>0</Channel><InstanceID>Master</InstanceID><DesiredMute>1</DesiredMute>"));
    ASSERT_TRUE(rendering->setVolumeDBWithInstanceID(0, u"Master"_s, -10));
    EXPECT_TRUE(lastBody().contains("<DesiredVolume>-10</DesiredVolume>"));
    ASSERT_TRUE(transport->stopWithInstanceID(0));
    EXPECT_TRUE(lastBody().contains("<u:Stop xmlns:u=\"" + kAVT + "\"><InstanceID>0</InstanceID></u:Stop>"));
}

TEST_F(SoapCalls, NamedAndUnknownActionArguments) {
    UPNPOrderedDictionary named;
    // setObject takes the value first and the key second.
    named.setObject(u"1"_s, u"Speed"_s);
    named.setObject(u"x"_s, u"NotAnArgument"_s);
    ASSERT_TRUE(transport->callActionWithNameArguments(u"Play"_s, named, nullptr, nullptr));
    // For a described action the names come from the description: the missing InstanceID is sent
    // empty and NotAnArgument is dropped. The pattern runs up to the closing tag, so an extra
    // element after Speed would fail it.
    EXPECT_TRUE(lastBody().contains("<InstanceID></InstanceID><Speed>1</Speed></u:Play>"));

    UPNPOrderedDictionary unknown;
    unknown.setObject(u"b"_s, u"Zed"_s);
    unknown.setObject(u"a"_s, u"Alpha"_s);
    ASSERT_TRUE(transport->callActionWithNameArguments(u"Custom"_s, unknown, nullptr, nullptr));
    // Without a description the dictionary is sent as given, in insertion order: Zed stays before
    // Alpha.
    EXPECT_TRUE(lastBody().contains("<u:Custom xmlns:u=\"" + kAVT + "\"><Zed>b</Zed><Alpha>a</Alpha></u:Custom>"));

    // Taken before the three failing calls and compared after them, to prove that none of them
    // reached the device.
    const qsizetype sent = fake.soapCalls().size();
    std::optional<platform::Error> error;
    // A plain array carries no names, so an action unknown to the description cannot be written at
    // all. The named form of the same action succeeded above.
    EXPECT_FALSE(transport->callActionWithNameArgumentsFromArray(u"Custom"_s, QStringList{u"1"_s}, nullptr, &error));
    EXPECT_EQ(error->code(), -1005);
    EXPECT_EQ(error->localizedDescription(), u"Can't figure argument names for unknown action Custom."_s);
    error.reset();
    EXPECT_FALSE(transport->callActionWithNameArgumentsFromArray(u"Play"_s, QStringList{u"0"_s}, nullptr, &error));
    EXPECT_EQ(error->code(), -1005);
    EXPECT_EQ(error->localizedDescription(), u"Action Play expects 2 arguments, 1 provided."_s);
    // Actions the description does not list fail before anything is sent.
    auto switchPower = std::make_shared<UPNPSwitchPowerService>();
    EXPECT_FALSE(switchPower->setTarget(true));
    EXPECT_EQ(fake.soapCalls().size(), sent);
}

TEST_F(SoapCalls, FaultsAndStatusesBecomeErrors) {
    fake.setActionResponse("Pause", FakeUPnPDevice::faultResponse(701, "Transition not available"));
    std::optional<platform::Error> error;
    EXPECT_FALSE(transport->pauseWithInstanceID(0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), UPNPErrorDomain);
    EXPECT_EQ(error->code(), -2003);
    EXPECT_EQ(error->localizedDescription(), u"Transition not available"_s);
    // The device's own code, 701, is kept in the underlying error, while the outer code tells only
    // the class of the fault.
    EXPECT_EQ(UPNPUnderlyingError(*error)->code(), 701);

    fake.setActionResponse("Pause", FakeUPnPDevice::faultResponse(701, {}));
    error.reset();
    EXPECT_FALSE(transport->pauseWithInstanceID(0, &error));
    // A fault without a description must still give a message that can be shown.
    EXPECT_EQ(error->localizedDescription(), u"UPnPError"_s);

    // There is no fault to read here, so the HTTP status itself becomes the error.
    fake.setActionResponse("Pause", {500, {}, {}, {}, false});
    error.reset();
    EXPECT_FALSE(transport->pauseWithInstanceID(0, &error));
    EXPECT_EQ(error->code(), -1001);
    EXPECT_EQ(error->localizedDescription(), u"Invalid HTTP response status code 500."_s);

    // Status 200 is not enough: a body that is not well-formed fails with the XML parser's own
    // domain.
    fake.setActionResponse("Pause", FakeUPnPDevice::Response::withBody("<oops>", "text/xml", 200));
    error.reset();
    EXPECT_FALSE(transport->pauseWithInstanceID(0, &error));
    EXPECT_EQ(error->domain(), UPNPXMLParserErrorDomain);

    // Pause has no outputs to read, so neither an empty body nor, below, an answer named for
    // another action makes it fail.
    fake.setActionResponse("Pause", FakeUPnPDevice::Response::withBody("", "text/xml", 200));
    EXPECT_TRUE(transport->pauseWithInstanceID(0));
    fake.setActionResponse("Pause", FakeUPnPDevice::actionResponse(kAVT, "Other", {{"X", "1"}}));
    EXPECT_TRUE(transport->pauseWithInstanceID(0));
}

TEST(UPNPSoapErrorParser, FaultCodes) {
    // The detail text goes straight into the Fault element, so the rows can place errorCode inside
    // a detail element or directly under Fault.
    const auto fault = [](const QByteArray& code, const QByteArray& detail) {
        return "<s:Envelope xmlns:s=\"s\"><s:Body><s:Fault><faultcode>" + code +
               "</faultcode><faultstring>fs</faultstring>" + detail + "</s:Fault></s:Body></s:Envelope>";
    };
    struct Row {
        QByteArray body;
        int code;
        // 0 stands for a fault without an underlying error, as the loop reads it.
        int underlying;
        QString message;
    } rows[] = {
        {fault("s:Client", "<detail><errorCode>701</errorCode><errorDescription>d</errorDescription></detail>"), -2003,
         701, u"d"_s},
        {fault("Server", "<errorCode>99999999999</errorCode>"), -2004, 2147483647, u"fs"_s},
        {fault("SOAP-ENV:VersionMismatch", ""), -2001, 0, u"fs"_s},
        {fault("mustUnderstand", ""), -2002, 0, u"fs"_s},
        {fault("s:Weird", "<errorCode>1</errorCode>"), -2000, 1, u"fs"_s},
    };
    // The rows show that the prefix of a fault code is ignored, that an unknown code gives -2000,
    // and that errorDescription wins over faultstring. The oversized 99999999999 stops at
    // 2147483647, the largest int.
    for (const Row& row : rows) {
        const auto error = UPNPSoapErrorParser::parseErrorWithData(row.body);
        ASSERT_TRUE(error) << row.body.constData();
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(error->localizedDescription(), row.message);
        const auto underlying = UPNPUnderlyingError(*error);
        EXPECT_EQ(underlying ? underlying->code() : 0, row.underlying);
    }
    // The first sample is well-formed but has its faultcode outside a SOAP fault, and the second
    // is never closed. Neither gives an error object.
    EXPECT_FALSE(UPNPSoapErrorParser::parseErrorWithData("<a><faultcode>s:Client</faultcode></a>"));
    EXPECT_FALSE(UPNPSoapErrorParser::parseErrorWithData("<a>"));
}

// A Browse response's Result comes to the reader in many pieces (text between entities):
// it is read whole, with its entities resolved; an argument without text is empty, not null.
TEST(UPNPSoapParser, ArgumentsReadWholeFromManyPiecesAndEmptyIsNotNull) {
    QByteArray escaped;
    QString expected;
    // Each round adds seven entities, so the whole text holds 14000 of them. A reader that kept
    // only the latest piece would lose nearly everything.
    for (int i = 0; i < 2000; ++i) {
        escaped += "&lt;item id=&quot;" + QByteArray::number(i) + "&quot;&gt;T&amp;" + QByteArray::number(i) + "&lt;/item&gt;";
        // One arg() call fills both places, since it replaces each occurrence of the same marker.
        expected += u"<item id=\"%1\">T&%1</item>"_s.arg(i);
    }
    const QByteArray response = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                                "<UpdateID></UpdateID><Result>" + escaped + "</Result><NumberReturned>2000</NumberReturned>"
                                "</u:BrowseResponse></s:Body></s:Envelope>";
    QHash<QString, QString> output;
    // The action is passed by its bare name, although the element in the answer is called
    // BrowseResponse.
    ASSERT_TRUE(UPNPSoapParser::parseData(response, u"Browse"_s, &output, nullptr));
    EXPECT_EQ(output.value(u"Result"_s), expected);
    EXPECT_EQ(output.value(u"NumberReturned"_s), u"2000"_s);
    ASSERT_TRUE(output.contains(u"UpdateID"_s));
    EXPECT_TRUE(output.value(u"UpdateID"_s).isEmpty());
    // isEmpty() is also true for a null string, so this separate check is what tells an empty
    // argument from an absent one.
    EXPECT_FALSE(output.value(u"UpdateID"_s).isNull());
}

TEST_F(SoapCalls, TypedOutputsAreReadByTheirKinds) {
    fake.setActionResponse("GetVolume", FakeUPnPDevice::actionResponse(kRC, "GetVolume", {{"CurrentVolume", "12abc"}}));
    // Starts at a value the answer does not contain, so an output left unwritten would be noticed.
    // The number is read up to the first letter: 12abc gives 12.
    quint16 volume = 99;
    ASSERT_TRUE(rendering->volumeWithInstanceID(0, u"Master"_s, &volume));
    EXPECT_EQ(volume, 12);
    EXPECT_TRUE(lastBody().contains("<InstanceID>0</InstanceID><Channel>Master</Channel></u:GetVolume>"));

    fake.setActionResponse("GetPositionInfo",
                           FakeUPnPDevice::actionResponse(kAVT, "GetPositionInfo",
                                                          {{"Track", "4294967295"}, {"RelTime", "0:00:05"},
                                                           {"RelCount", "-3"}, {"AbsCount", ""}, {"TrackURI", "a&amp;b"}}));
    quint32 track = 0;
    qint32 relCount = 0;
    qint32 absCount = 7;
    QString relTime = u"was:"_s;
    QString trackURI;
    // Outputs the caller does not want are passed as null. AbsCount is present but empty, and so
    // overwrites the 7 with 0.
    ASSERT_TRUE(transport->positionInfoWithInstanceID(0, &track, nullptr, nullptr, &trackURI, &relTime, nullptr,
                                                      &relCount, &absCount));
    EXPECT_EQ(track, 4294967295u);
    EXPECT_EQ(relTime, u"was:0:00:05"_s); // strings are appended to
    EXPECT_EQ(trackURI, u"a&b"_s);
    EXPECT_EQ(relCount, -3);
    EXPECT_EQ(absCount, 0);

    fake.setActionResponse("GetPositionInfo", FakeUPnPDevice::faultResponse(718, "Invalid InstanceID"));
    relTime = u"kept"_s;
    std::optional<platform::Error> error;
    EXPECT_FALSE(transport->positionInfoWithInstanceID(1, &track, nullptr, nullptr, nullptr, &relTime, nullptr,
                                                       &relCount, &absCount, &error));
    // After a fault the numbers are reset: track held 4294967295 and relCount -3 from the call
    // before. Strings are left as they were.
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(relCount, 0);
    EXPECT_EQ(relTime, u"kept"_s);
    EXPECT_EQ(UPNPUnderlyingError(*error)->code(), 718);

    for (const auto& [text, expected] : std::initializer_list<std::pair<QByteArray, bool>>{
             {"1", true}, {"true", true}, {"YES", true}, {" +007", true}, {"0", false}, {"false", false}, {"", false}}) {
        fake.setActionResponse("GetMute", FakeUPnPDevice::actionResponse(kRC, "GetMute", {{"CurrentMute", text}}));
        // Starts as the opposite of the expected value, so an output that is not written fails the
        // row. In the list, space, plus sign and leading zeros are accepted: the fourth text reads
        // as 7, hence true.
        bool mute = !expected;
        ASSERT_TRUE(rendering->muteWithInstanceID(0, u"Master"_s, &mute));
        EXPECT_EQ(mute, expected) << text.constData();
    }
}

} // namespace
