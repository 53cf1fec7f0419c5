#pragma once
// A fake UPnP device on 127.0.0.1 for tests of the control point (and of casting): it serves
// a device description and SCPDs, answers SOAP calls (recorded, with scripted replies and
// faults) and SUBSCRIBE requests (scripted SID and TIMEOUT), and sends NOTIFY requests to the
// callback port a SUBSCRIBE named. By default it is a MediaRenderer:1 with AVTransport:1,
// RenderingControl:1 and ConnectionManager:1 (tests/support/upnp/).
// Runs on the scripted server's own thread; every public member is thread-safe.

#include "tests/support/ScriptedHttpServer.h"

#include <QHash>
#include <QMutex>

#include <chrono>
#include <functional>

namespace qvtest {

class FakeUPnPDevice {
public:
    using Request = ScriptedHttpServer::Request;
    using Response = ScriptedHttpServer::Response;

    FakeUPnPDevice();

    QUrl descriptionURL() const { return m_server.url(QStringLiteral("/description.xml")); }
    quint16 port() const { return m_server.port(); }
    ScriptedHttpServer& server() { return m_server; }

    // Replaces the document served at `path` ("/description.xml", "/avtransport.xml", ...).
    void setDocument(const QByteArray& path, const QByteArray& body);
    // The reply to the next calls of `action` (by SOAPACTION); by default an empty
    // "<Action>Response" envelope.
    void setActionResponse(const QByteArray& action, Response response);
    // A SOAP fault reply: s:Client with the UPnP error code and description.
    static Response faultResponse(int upnpCode, const QByteArray& description, int status = 500);
    // A 200 envelope around the out arguments.
    static Response actionResponse(const QByteArray& serviceType, const QByteArray& action,
                                   const QList<QPair<QByteArray, QByteArray>>& outArguments);

    // The headers of SUBSCRIBE replies ("SID" numbered per request unless set).
    void setSubscribeTimeout(std::optional<QByteArray> timeoutHeader) { m_timeout = std::move(timeoutHeader); }
    // When set, each SUBSCRIBE first sends this NOTIFY body (SEQ 0) to its callback and
    // waits for the answer, so the event arrives before the SUBSCRIBE reply.
    void setNotifyBeforeSubscribeReply(const QByteArray& body) { m_earlyNotify = body; }
    // SUBSCRIBE replies with another status carry no SID.
    void setSubscribeStatus(int status) { m_subscribeStatus = status; }
    // When set, SUBSCRIBE requests are never answered (the connection is held open until
    // the client gives up).
    void setSubscribeHangs(bool hangs) { m_subscribeHangs = hangs; }

    // Casting's renderer: an AVTransport that describes GetMediaInfo and a REL_TIME Seek unit,
    // with SetPlayMode only when asked (RenderingControl keeps its Volume range 0..100).
    void useCastingRenderer(bool withSetPlayMode = false);

    QList<Request> soapCalls() const;
    // The action names of the SOAP calls so far, in order.
    QStringList soapActions() const;
    // When each SOAP call arrived, in order.
    QList<std::chrono::steady_clock::time_point> soapCallTimes() const;
    // The last call of `action`, or an empty request.
    Request lastCall(const QByteArray& action) const;
    // Sends an event (a property set) to the subscriber of the service whose eventSubURL is
    // `eventPath`, with the SID it was given and the next SEQ; the HTTP status, 0 without a
    // subscriber or a reply. Call it off the thread that runs the subscriber's event loop
    // or while that loop runs.
    int sendEvent(const QByteArray& eventPath, const QByteArray& body);
    QList<Request> subscribes() const;
    // The SID given to the n-th SUBSCRIBE.
    QByteArray sidOf(int index) const { return "uuid:fake-sid-" + QByteArray::number(index + 1); }
    // The callback port named by the last SUBSCRIBE.
    quint16 callbackPort() const;

    // Sends a NOTIFY to 127.0.0.1:port; the HTTP status, or 0 without a reply.
    static int sendNotify(quint16 port, const std::optional<QByteArray>& sid, const QByteArray& body,
                          quint32 seq = 0);
    // A document of tests/support/upnp.
    static QByteArray fixture(const QString& name);
    // A property set with one property per pair.
    static QByteArray propertySet(const QList<QPair<QByteArray, QByteArray>>& properties);
    // A property set holding a LastChange event of instance 0 with these values.
    static QByteArray lastChange(const QByteArray& serviceNamespace, const QList<QPair<QByteArray, QByteArray>>& values);

private:
    std::optional<Response> respond(const Request& request);

    mutable QMutex m_mutex;
    QHash<QByteArray, QByteArray> m_documents;
    QHash<QByteArray, Response> m_actionResponses;
    QList<Request> m_soapCalls;
    QList<std::chrono::steady_clock::time_point> m_soapCallTimes;
    quint32 m_eventSeq = 1;
    QList<Request> m_subscribes;
    std::optional<QByteArray> m_timeout = QByteArray("Second-1800");
    QByteArray m_earlyNotify;
    bool m_subscribeHangs = false;
    int m_subscribeStatus = 200;
    // Last, so that it goes first: its thread answers from the fields above until it stops.
    ScriptedHttpServer m_server;
};

} // namespace qvtest
