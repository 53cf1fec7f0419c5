/*
 * Plays a UPnP device over HTTP: GET serves documents from a table, POST records a SOAP call and
 * answers it, and SUBSCRIBE records the subscriber and hands out a SID. These requests arrive in
 * respond on the server's thread, while the test scripts replies and reads the records from its
 * own, with m_mutex between them. Events go the other way: sendEvent finds the newest subscription
 * for a path, takes the port from its CALLBACK header and sends a NOTIFY over a plain socket. The
 * index of a request in m_subscribes determines its SID, so that list may only grow at its end.
 */
#include "tests/support/FakeUPnPDevice.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

namespace qvtest {

// Returns an empty array when the file cannot be opened; the constructor would then serve an empty
// document at that path, not a 404.
QByteArray FakeUPnPDevice::fixture(const QString& name) {
    QFile file(qvtest::path(QV_UPNP_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

FakeUPnPDevice::FakeUPnPDevice() {
    m_documents.insert("/description.xml", fixture(QStringLiteral("renderer-description.xml")));
    m_documents.insert("/avtransport.xml", fixture(QStringLiteral("avtransport.xml")));
    m_documents.insert("/renderingcontrol.xml", fixture(QStringLiteral("renderingcontrol.xml")));
    m_documents.insert("/connectionmanager.xml", fixture(QStringLiteral("connectionmanager.xml")));
    m_server.setResponder([this](const Request& request) { return respond(request); });
}

void FakeUPnPDevice::setDocument(const QByteArray& path, const QByteArray& body) {
    QMutexLocker lock(&m_mutex);
    m_documents.insert(path, body);
}

void FakeUPnPDevice::setActionResponse(const QByteArray& action, Response response) {
    QMutexLocker lock(&m_mutex);
    m_actionResponses.insert(action, std::move(response));
}

// The description goes into the XML as it is, so markup characters in it must already be escaped.
// An empty description leaves out its element.
FakeUPnPDevice::Response FakeUPnPDevice::faultResponse(int upnpCode, const QByteArray& description, int status) {
    QByteArray body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
        "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        QByteArray::number(upnpCode) + "</errorCode>";
    if (!description.isEmpty())
        body += "<errorDescription>" + description + "</errorDescription>";
    body += "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
    return Response::withBody(body, "text/xml; charset=\"utf-8\"", status);
}

// Names and values are written unescaped and in the order given, so a value that holds XML must be
// escaped by the caller.
FakeUPnPDevice::Response FakeUPnPDevice::actionResponse(const QByteArray& serviceType, const QByteArray& action,
                                                        const QList<QPair<QByteArray, QByteArray>>& outArguments) {
    QByteArray body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                      action + "Response xmlns:u=\"" + serviceType + "\">";
    for (const auto& argument : outArguments)
        body += '<' + argument.first + '>' + argument.second + "</" + argument.first + '>';
    body += "</u:" + action + "Response></s:Body></s:Envelope>";
    return Response::withBody(body, "text/xml; charset=\"utf-8\"");
}

QList<FakeUPnPDevice::Request> FakeUPnPDevice::soapCalls() const {
    QMutexLocker lock(&m_mutex);
    return m_soapCalls;
}

void FakeUPnPDevice::useCastingRenderer(bool withSetPlayMode) {
    QByteArray scpd = fixture(QStringLiteral("renderer-avtransport.xml"));
    // The fixture marks the place with an XML comment. Without SetPlayMode the comment stays, and
    // a parser skips it.
    if (withSetPlayMode)
        scpd.replace("<!-- SetPlayMode -->",
                     "<action><name>SetPlayMode</name><argumentList>"
                     "<argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>"
                     "A_ARG_TYPE_InstanceID</relatedStateVariable></argument>"
                     "<argument><name>NewPlayMode</name><direction>in</direction><relatedStateVariable>"
                     "CurrentPlayMode</relatedStateVariable></argument></argumentList></action>");
    setDocument("/avtransport.xml", scpd);
}

QStringList FakeUPnPDevice::soapActions() const {
    QStringList actions;
    for (const auto& call : soapCalls()) {
        QByteArray action = call.header("SOAPACTION");
        // The header looks like "urn:x#Play" with its quotes: the text after '#' is Play", and
        // dropping the closing quote leaves Play. An unquoted header works too.
        action = action.mid(action.indexOf('#') + 1);
        action.chop(action.endsWith('"') ? 1 : 0);
        actions.append(QString::fromLatin1(action));
    }
    return actions;
}

QList<std::chrono::steady_clock::time_point> FakeUPnPDevice::soapCallTimes() const {
    QMutexLocker lock(&m_mutex);
    return m_soapCallTimes;
}

FakeUPnPDevice::Request FakeUPnPDevice::lastCall(const QByteArray& action) const {
    const auto calls = soapCalls();
    for (qsizetype i = calls.size() - 1; i >= 0; --i) {
        // Matching from '#' to the closing quote compares the whole action name, so Play does not
        // match a call of SetPlay. A header without quotes is not found.
        if (calls[i].header("SOAPACTION").endsWith('#' + action + '"'))
            return calls[i];
    }
    return {};
}

int FakeUPnPDevice::sendEvent(const QByteArray& eventPath, const QByteArray& body) {
    QByteArray sid;
    quint16 port = 0;
    quint32 seq = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Goes from the newest subscription back, so after a client subscribes again the event
        // carries its latest SID.
        for (qsizetype i = m_subscribes.size() - 1; i >= 0 && sid.isEmpty(); --i) {
            if (m_subscribes[i].path() != eventPath)
                continue;
            sid = sidOf(static_cast<int>(i));
            static const QRegularExpression callback(QStringLiteral(":(\\d+)/"));
            const auto match = callback.match(QString::fromLatin1(m_subscribes[i].header("CALLBACK")));
            port = match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
        }
        // The counter starts at 1 because SEQ 0 belongs to the NOTIFY that can precede the
        // SUBSCRIBE reply.
        seq = m_eventSeq++;
    }
    // Sent after the lock is released: sendNotify blocks until the subscriber answers, and respond
    // must be able to serve requests meanwhile.
    return sid.isEmpty() || port == 0 ? 0 : sendNotify(port, sid, body, seq);
}

QList<FakeUPnPDevice::Request> FakeUPnPDevice::subscribes() const {
    QMutexLocker lock(&m_mutex);
    return m_subscribes;
}

quint16 FakeUPnPDevice::callbackPort() const {
    const auto all = subscribes();
    if (all.isEmpty())
        return 0;
    static const QRegularExpression port(QStringLiteral(":(\\d+)/"));
    const auto match = port.match(QString::fromLatin1(all.last().header("CALLBACK")));
    return match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
}

std::optional<FakeUPnPDevice::Response> FakeUPnPDevice::respond(const Request& request) {
    QMutexLocker lock(&m_mutex);
    if (request.method == "GET") {
        const auto it = m_documents.constFind(request.path());
        if (it == m_documents.cend())
            return Response{404, {}, {}, {}, false};
        return Response::withBody(it.value(), "text/xml");
    }
    if (request.method == "POST") {
        m_soapCalls.append(request);
        m_soapCallTimes.append(std::chrono::steady_clock::now());
        QByteArray soapAction = request.header("SOAPACTION");
        soapAction = soapAction.mid(soapAction.indexOf('#') + 1);
        soapAction.chop(soapAction.endsWith('"') ? 1 : 0);
        // A scripted reply is not used up; it answers each later call of the action until it is
        // replaced.
        if (const auto it = m_actionResponses.constFind(soapAction); it != m_actionResponses.cend())
            return it.value();
        QByteArray type = request.header("SOAPACTION");
        // Takes the service type between the opening quote and '#'. For "urn:x#Play" in quotes,
        // '#' is at 6, so mid(1, 5) gives urn:x.
        type = type.mid(1, type.indexOf('#') - 1);
        return actionResponse(type, soapAction, {});
    }
    if (request.method == "SUBSCRIBE") {
        m_subscribes.append(request);
        // The request is already in the list, so the first one has index 0 and gets
        // uuid:fake-sid-1. Hanging and refused requests use up a number as well.
        const QByteArray sid = sidOf(static_cast<int>(m_subscribes.size()) - 1);
        // Tested before the status, so hanging wins when both are set.
        if (m_subscribeHangs)
            return Response{200, {}, {}, std::chrono::seconds(20), true};
        if (m_subscribeStatus != 200)
            return Response{m_subscribeStatus, {}, {}, {}, false};
        const QByteArray early = m_earlyNotify;
        const auto timeout = m_timeout;
        // callbackPort locks m_mutex again through subscribes, which would deadlock if it were
        // still held here. That is why the body and timeout are copied first. The NOTIFY's result
        // is ignored, so the SUBSCRIBE gets its reply even if the event fails.
        lock.unlock();
        if (!early.isEmpty())
            sendNotify(callbackPort(), sid, early, 0);
        Response response{200, {{"SID", sid}}, {}, {}, false};
        if (timeout)
            response.headers.append({"TIMEOUT", *timeout});
        return response;
    }
    return Response{405, {}, {}, {}, false};
}

// Uses the socket's blocking waits, so the calling thread needs no running event loop, but it can
// stall for 5 seconds at each wait. Without a SID the header is left out, which lets a test send
// an event that names no subscription.
int FakeUPnPDevice::sendNotify(quint16 port, const std::optional<QByteArray>& sid, const QByteArray& body, quint32 seq) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return 0;
    QByteArray request = "NOTIFY /Event HTTP/1.1\r\nHOST: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n";
    if (sid)
        request += "SID: " + *sid + "\r\n";
    request += "SEQ: " + QByteArray::number(seq) + "\r\nCONTENT-LENGTH: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    socket.write(request);
    QByteArray reply;
    // Only the status line matters, so reading stops at the first line end, a timeout or a closed
    // connection. "HTTP/1.1 200 OK" splits into parts whose second is 200; an empty reply has a
    // single part and gives 0.
    while (!reply.contains("\r\n") && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    const QList<QByteArray> parts = reply.left(reply.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Values are inserted unescaped; lastChange escapes its event before passing it here.
QByteArray FakeUPnPDevice::propertySet(const QList<QPair<QByteArray, QByteArray>>& properties) {
    QByteArray body = "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto& property : properties)
        body += "<e:property><" + property.first + '>' + property.second + "</" + property.first + "></e:property>";
    return body + "</e:propertyset>";
}

QByteArray FakeUPnPDevice::lastChange(const QByteArray& serviceNamespace,
                                      const QList<QPair<QByteArray, QByteArray>>& values) {
    QByteArray event = "<Event xmlns=\"" + serviceNamespace + "\"><InstanceID val=\"0\">";
    for (const auto& value : values)
        event += '<' + value.first + " val=\"" + value.second + "\"/>";
    event += "</InstanceID></Event>";
    // The inner event travels as text inside the LastChange element, so its markup must be
    // escaped. '&' has to go first, or the '&' of a fresh "&lt;" would be escaped again into
    // "&amp;lt;".
    event.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
    return propertySet({{"LastChange", event}});
}

} // namespace qvtest
