// The generated operations of the further standard services against a scripted control URL:
// argument order, value kinds, absent input lists and holder dictionaries, irregular names.

#include "Netvane/standard/UPNPStandardDevices.h"
#include "Netvane/UPNPParser.h"

#include "tests/support/FakeUPnPDevice.h"
#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeUPnPDevice;

namespace {

// An SCPD listing each action with its in arguments (names as given) and out arguments.
QByteArray scpd(const QList<std::tuple<QByteArray, QList<QByteArray>, QList<QByteArray>>>& actions) {
    // The order of the input names matters to the tests: a call's values are paired with them by
    // position.
    QByteArray text = "<scpd><actionList>";
    for (const auto& [name, ins, outs] : actions) {
        text += "<action><name>" + name + "</name><argumentList>";
        for (const QByteArray& in : ins)
            text += "<argument><name>" + in + "</name><direction>in</direction></argument>";
        for (const QByteArray& out : outs)
            text += "<argument><name>" + out + "</name><direction>out</direction></argument>";
        text += "</argumentList></action>";
    }
    return text + "</actionList></scpd>";
}

// Builds a service ready for calls in two steps: the service element supplies its type and control
// URL, then the description supplies the action list. The server must outlive the calls made
// through the result.
template <typename T> std::shared_ptr<T> serviceAt(qvtest::ScriptedHttpServer& server, const QByteArray& type,
                                                   const QByteArray& description) {
    auto service = std::make_shared<T>();
    // The map ties the service element to the object made above, so the parser fills that object
    // and the typed pointer can be returned.
    UPNPParser parser("<service><serviceType>" + type + "</serviceType><controlURL>" +
                          server.url(u"/control"_s).toEncoded() + "</controlURL></service>",
                      {{u"service"_s, UPNPParsedObjectPtr(service)}});
    // EXPECT is used because gtest's ASSERT forms do not compile in a function that returns a
    // value.
    EXPECT_TRUE(parser.parse(nullptr));
    EXPECT_TRUE(service->parseSCPDData(description, nullptr));
    return service;
}

// Cuts out what stands between the action's opening and closing tags, so tests can compare
// arguments without the envelope. The search for the end of the opening tag begins at its u:
// prefix, which skips the envelope's own tags. An action without arguments gives an empty result.
QByteArray arguments(const QByteArray& body) {
    const qsizetype start = body.indexOf('>', body.indexOf("<u:")) + 1;
    return body.mid(start, body.indexOf("</u:") - start);
}

TEST(StandardServices, DimmingAndSwitchPowerOperations) {
    qvtest::ScriptedHttpServer server;
    const QByteArray type = "urn:schemas-upnp-org:service:Dimming:1";
    auto dimming = serviceAt<UPNPDimmingService>(
        server, type,
        scpd({{"StepUp", {}, {}},
              {"SetLoadLevelTarget", {"newLoadlevelTarget"}, {}},
              {"StartRampToLevel", {"newLoadLevelTarget", "newRampTime"}, {}},
              {"GetOnEffectParameters", {}, {"retOnEffect", "retOnEffectLevel"}}}));
    // This answer is sent to each request on the server, whatever the action. Operations without
    // outputs succeed with it all the same.
    server.setDefaultResponse(FakeUPnPDevice::actionResponse(type, "GetOnEffectParameters",
                                                             {{"retOnEffect", "Default"}, {"retOnEffectLevel", "300"}}));
    ASSERT_TRUE(dimming->stepUpWitherror());
    EXPECT_EQ(arguments(server.requests().last().body), "");
    ASSERT_TRUE(dimming->setLoadLevelTarget(255));
    // The description spells this name with a small l in level, and the next action's with a
    // capital. Both must go out exactly as described.
    EXPECT_EQ(arguments(server.requests().last().body), "<newLoadlevelTarget>255</newLoadlevelTarget>");
    ASSERT_TRUE(dimming->startRampToLevelWithLoadLevelTarget(7, 4294967295u));
    EXPECT_EQ(arguments(server.requests().last().body),
              "<newLoadLevelTarget>7</newLoadLevelTarget><newRampTime>4294967295</newRampTime>");
    QString effect = u"was:"_s;
    quint8 level = 0;
    ASSERT_TRUE(dimming->onEffectParametersWithRetOnEffect(&effect, &level));
    EXPECT_EQ(effect, u"was:Default"_s);
    // 300 does not fit in eight bits, so the expected level is 300 - 256 = 44.
    EXPECT_EQ(level, 300 & 0xFF); // low 8 bits of the number read
    // String outputs are appended to, so the variable must be emptied before it is used again.
    effect.clear();
    ASSERT_TRUE(dimming->onEffectParametersWithRetOnEffect(&effect, nullptr));
    EXPECT_EQ(effect, u"Default"_s);
    // Not in this description: a call with inputs fails before anything is sent; one without
    // inputs has nothing to pair and goes out as written.
    const qsizetype sent = server.requestCount();
    std::optional<platform::Error> error;
    EXPECT_FALSE(dimming->setStepDelta(5, &error));
    EXPECT_EQ(error->code(), -1005);
    EXPECT_EQ(server.requestCount(), sent);
    EXPECT_TRUE(dimming->stopRampWitherror());
    // The action name comes from the operation itself, since StopRamp is not in the description.
    EXPECT_EQ(server.requests().last().header("SOAPACTION"), "\"" + type + "#StopRamp\"");

    auto power = serviceAt<UPNPSwitchPowerService>(server, "urn:schemas-upnp-org:service:SwitchPower:1",
                                                   scpd({{"SetTarget", {"newTargetValue"}, {}}}));
    ASSERT_TRUE(power->setTarget(true));
    EXPECT_EQ(arguments(server.requests().last().body), "<newTargetValue>1</newTargetValue>");
}

TEST(StandardServices, IrregularNamesAreSentAsWritten) {
    qvtest::ScriptedHttpServer server;
    server.setDefaultResponse(qvtest::ScriptedHttpServer::Response::withBody("", "text/xml"));
    auto input = serviceAt<UPNPInputConfigService>(server, "urn:schemas-upnp-org:service:InputConfig:1",
                                                   scpd({{"StopInputSession", {"SessionID"}, {}}}));
    std::optional<platform::Error> error;
    // The operation's name has a small s in session and this description a capital one. Names are
    // matched by case, so the action counts as unknown, and its one input cannot be paired with a
    // name.
    EXPECT_FALSE(input->stopInputsessionWithSessionID(u"1"_s, &error));
    EXPECT_EQ(error->code(), -1005);
    EXPECT_EQ(server.requestCount(), 0);
    auto listed = serviceAt<UPNPInputConfigService>(server, "urn:schemas-upnp-org:service:InputConfig:1",
                                                    scpd({{"StopInputsession", {"SessionID"}, {}}}));
    // With the spelling the operation uses, the same call is sent, and the header carries that
    // spelling unchanged.
    ASSERT_TRUE(listed->stopInputsessionWithSessionID(u"1"_s));
    EXPECT_EQ(server.requests().last().header("SOAPACTION"),
              "\"urn:schemas-upnp-org:service:InputConfig:1#StopInputsession\"");

    auto messaging = serviceAt<UPNPMessagingService>(
        server, "urn:schemas-upnp-org:service:Messaging:1",
        scpd({{"GetSessions", {"SessionID", "SessionClass", "SessionStatus"}, {"SessionsList"}}}));
    server.setDefaultResponse(FakeUPnPDevice::actionResponse("urn:schemas-upnp-org:service:Messaging:1", "GetSessions",
                                                             {{"SessionsList", "a,b"}}));
    QString list;
    // The null second value still takes its place as an empty element. Were it skipped, open would
    // move from SessionStatus to SessionClass.
    ASSERT_TRUE(messaging->sessionsWithSessionID(u"s"_s, QString(), u"open"_s, &list));
    // The list comes back as one string with its comma; it is not split.
    EXPECT_EQ(list, u"a,b"_s);
    EXPECT_EQ(arguments(server.requests().last().body),
              "<SessionID>s</SessionID><SessionClass></SessionClass><SessionStatus>open</SessionStatus>");
}

} // namespace
