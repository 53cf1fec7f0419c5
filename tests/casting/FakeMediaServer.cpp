/*
 * Plays a UPnP media server over a scripted HTTP server. loadDevice() builds a discovery entry by
 * hand and loads the device from the description served here; the client's SOAP posts then arrive
 * in respond(), which records them and passes Browse on to browse(). That method cuts a page out
 * of the child lists filled by addContainer(), addItem() and addVideo(). One mutex guards the
 * tree, the settings and the call log, so a setter takes effect from the next request on.
 */
#include "tests/casting/FakeMediaServer.h"

#include "Netvane/UPNPManager.h"
#include "Netvane/ssdp/SSDPDevice.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using qvtest::FakeUPnPDevice;
using qvtest::ScriptedHttpServer;

namespace castingtest {

namespace {

// Has to stay equal to the serviceType in the description, so that replies name the service the
// client found there.
const QByteArray serviceType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// %ICONS% is filled in per request by respond(). The SCPDURL must match the path respond() serves,
// while the controlURL is free, because a POST to any path is taken as a SOAP call.
const QByteArray description = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Fake Server</friendlyName>
<UDN>uuid:fake-server-0001</UDN>%ICONS%<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/contentdirectory.xml</SCPDURL>
<controlURL>/control/contentdirectory</controlURL><eventSubURL></eventSubURL></service></serviceList></device></root>)";

// The variable named here must also be in the state table built by scpd(), which gives the
// argument its data type. The first literal is wrapped in a QByteArray because two plain char
// pointers cannot be added.
QByteArray argument(const char* name, const char* direction, const char* variable) {
    return QByteArray("<argument><name>") + name + "</name><direction>" + direction +
           "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

QByteArray scpd() {
    QByteArray browse = "<action><name>Browse</name><argumentList>" +
                        argument("ObjectID", "in", "A_ARG_TYPE_ObjectID") +
                        argument("BrowseFlag", "in", "A_ARG_TYPE_BrowseFlag") +
                        argument("Filter", "in", "A_ARG_TYPE_Filter") +
                        argument("StartingIndex", "in", "A_ARG_TYPE_Index") +
                        argument("RequestedCount", "in", "A_ARG_TYPE_Count") +
                        argument("SortCriteria", "in", "A_ARG_TYPE_SortCriteria") +
                        argument("Result", "out", "A_ARG_TYPE_Result") +
                        argument("NumberReturned", "out", "A_ARG_TYPE_Count") +
                        argument("TotalMatches", "out", "A_ARG_TYPE_Count") +
                        argument("UpdateID", "out", "A_ARG_TYPE_UpdateID") + "</argumentList></action>";
    // Declared even when setSortCapabilities() was given no value, so the client meets the fault
    // only when it makes the call.
    QByteArray sort = "<action><name>GetSortCapabilities</name><argumentList>" +
                      argument("SortCaps", "out", "SortCapabilities") + "</argumentList></action>";
    QByteArray variables;
    for (const auto& [name, type] : QList<QPair<QByteArray, QByteArray>>{
             {"A_ARG_TYPE_ObjectID", "string"}, {"A_ARG_TYPE_BrowseFlag", "string"}, {"A_ARG_TYPE_Filter", "string"},
             {"A_ARG_TYPE_Index", "ui4"}, {"A_ARG_TYPE_Count", "ui4"}, {"A_ARG_TYPE_SortCriteria", "string"},
             {"A_ARG_TYPE_Result", "string"}, {"A_ARG_TYPE_UpdateID", "ui4"}, {"SortCapabilities", "string"}})
        variables += "<stateVariable sendEvents=\"no\"><name>" + name + "</name><dataType>" + type +
                     "</dataType></stateVariable>";
    return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><actionList>" +
           browse + sort + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// Returns the text of the first element with exactly this name, without decoding entities:
// <ObjectID>0</ObjectID> gives 0. A missing element, or one with attributes, gives an empty
// string.
QString field(const QByteArray& body, const QString& name) {
    const QRegularExpression re(u"<"_s + name + u">([^<]*)</"_s + name + u">"_s);
    return re.match(QString::fromUtf8(body)).captured(1);
}

} // namespace

FakeMediaServer::FakeMediaServer() {
    // The responder keeps this pointer, so the object must stay at its address while the server
    // can call it.
    m_server.setResponder([this](const ScriptedHttpServer::Request& request) { return respond(request); });
}

void FakeMediaServer::addContainer(const QString& parent, const QString& id, const QString& title) {
    QMutexLocker lock(&m_mutex);
    m_children[id]; // an empty container answers with no children rather than a fault
    // The node is stored as finished XML. The three values go through one arg() call, which
    // substitutes in a single pass, so a title containing %1 stays as it is.
    m_children[parent].append({id, u"<container id=\"%1\" parentID=\"%2\" restricted=\"1\"><dc:title>%3</dc:title>"
                                   "<upnp:class>object.container.storageFolder</upnp:class></container>"_s.arg(
                                       id, parent, title.toHtmlEscaped())});
}

// The parent need not have been added before: the lookup creates its list, which is how a root
// such as 0 comes to exist.
void FakeMediaServer::addItem(const QString& parent, const QString& id, const QString& inner) {
    QMutexLocker lock(&m_mutex);
    m_children[parent].append({id, u"<item id=\"%1\" parentID=\"%2\" restricted=\"1\">%3</item>"_s.arg(id, parent, inner)});
}

// The title is escaped here but the uri is inserted as given, so an & in it must already be
// written as &amp;. The lock is left to addItem(), since this mutex is not recursive.
void FakeMediaServer::addVideo(const QString& parent, const QString& id, const QString& title, const QString& uri) {
    addItem(parent, id,
            u"<dc:title>%1</dc:title><upnp:class>object.item.videoItem</upnp:class>"
            "<res protocolInfo=\"http-get:*:video/x-matroska:*\">%2</res>"_s.arg(title.toHtmlEscaped(), uri));
}

// The only limit on a page; the count the client asks for is recorded but does not shorten the
// answer.
void FakeMediaServer::setPageSize(int size) {
    QMutexLocker lock(&m_mutex);
    m_pageSize = size;
}

void FakeMediaServer::setExtraMatches(int extra) {
    QMutexLocker lock(&m_mutex);
    m_extraMatches = extra;
}

// No value makes the call fail with fault 401, whereas a present but empty list is a successful
// answer without capabilities.
void FakeMediaServer::setSortCapabilities(const std::optional<QByteArray>& caps) {
    QMutexLocker lock(&m_mutex);
    m_sortCaps = caps;
}

// Once set, the description lists the icon whatever the status, so a failing download can be
// played too.
void FakeMediaServer::setIcon(int status, const QByteArray& body) {
    QMutexLocker lock(&m_mutex);
    m_icon = std::make_pair(status, body);
}

// The object must also have been added to the tree, because browse() checks for its existence
// first.
void FakeMediaServer::setMalformedObject(const QString& id) {
    QMutexLocker lock(&m_mutex);
    m_malformedObject = id;
}

void FakeMediaServer::setFailingObject(const QString& id) {
    QMutexLocker lock(&m_mutex);
    m_failingObject = id;
}

// Returns a copy made under the lock, so it can be read while further requests are being recorded.
QList<FakeMediaServer::Call> FakeMediaServer::calls() const {
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// Takes no lock of its own: calls() already locks, and locking twice in one thread would deadlock.
QList<FakeMediaServer::Call> FakeMediaServer::calls(const QByteArray& action) const {
    QList<Call> matching;
    for (const Call& call : calls())
        if (call.action == action)
            matching.append(call);
    return matching;
}

std::shared_ptr<UPNPMediaServerDevice> FakeMediaServer::loadDevice() const {
    registerStandardUPnPTypes();
    // The uuid before the double colon is the same as the UDN in the description.
    auto entry = std::make_shared<SSDPDevice>(u"uuid:fake-server-0001::urn:schemas-upnp-org:device:MediaServer:1"_s);
    entry->setURN(u"urn:schemas-upnp-org:device:MediaServer:1"_s);
    entry->setType(u"MediaServer"_s);
    entry->setVersion(u"1"_s);
    entry->setDeviceType(SSDPDevice::RootDevice);
    entry->setLocation(m_server.url(u"/description.xml"_s).toString());
    auto device = std::dynamic_pointer_cast<UPNPMediaServerDevice>(UPNPDevice::deviceWithSSDPDevice(entry));
    std::optional<platform::Error> error;
    // Null covers both a device of another class and a description that failed to load; the error
    // itself is not passed on.
    if (!device || !device->loadDescription(&error))
        return nullptr;
    return device;
}

std::optional<ScriptedHttpServer::Response> FakeMediaServer::respond(const ScriptedHttpServer::Request& request) {
    if (request.method == "GET" && request.path() == "/description.xml") {
        QMutexLocker lock(&m_mutex);
        QByteArray body = description;
        body.replace("%ICONS%", m_icon ? "<iconList><icon><mimetype>image/png</mimetype><width>32</width>"
                                         "<height>32</height><depth>24</depth><url>/icon.png</url></icon></iconList>"
                                       : "");
        return ScriptedHttpServer::Response::withBody(body, "text/xml");
    }
    if (request.method == "GET" && request.path() == "/icon.png") {
        QMutexLocker lock(&m_mutex);
        // Without an icon the request falls through to the 404 below.
        if (m_icon)
            return ScriptedHttpServer::Response::withBody(m_icon->second, "image/png", m_icon->first);
    }
    if (request.method == "GET" && request.path() == "/contentdirectory.xml")
        return ScriptedHttpServer::Response::withBody(scpd(), "text/xml");
    if (request.method != "POST")
        return ScriptedHttpServer::Response{404, {}, {}, {}, false};
    QByteArray action = request.header("SOAPACTION");
    // The header looks like "urn:...:1#Browse" in quotes: cutting after the # leaves Browse" and
    // the chop drops the closing quote. Without a # the index is -1, so the text is kept from its
    // start.
    action = action.mid(action.indexOf('#') + 1);
    action.chop(action.endsWith('"') ? 1 : 0);
    const Call call{action, field(request.body, u"ObjectID"_s), field(request.body, u"StartingIndex"_s),
                    field(request.body, u"RequestedCount"_s), field(request.body, u"SortCriteria"_s)};
    QMutexLocker lock(&m_mutex);
    // Recorded before the answer is chosen, so calls that end in a fault are in the log as well.
    m_calls.append(call);
    if (action == "GetSortCapabilities")
        return m_sortCaps ? FakeUPnPDevice::actionResponse(serviceType, action, {{"SortCaps", *m_sortCaps}})
                          : FakeUPnPDevice::faultResponse(401, "Invalid Action");
    if (action == "Browse")
        return browse(call);
    return FakeUPnPDevice::faultResponse(401, "Invalid Action");
}

// Runs with the mutex already held by respond() and must not lock it again.
ScriptedHttpServer::Response FakeMediaServer::browse(const Call& call) {
    if (call.objectID == m_failingObject || !m_children.contains(call.objectID))
        return FakeUPnPDevice::faultResponse(701, "No such object");
    // The Result decodes to a DIDL-Lite and an item element that are never closed. Only this inner
    // document is broken, not the arguments around it.
    if (call.objectID == m_malformedObject)
        return FakeUPnPDevice::actionResponse(serviceType, "Browse",
                                              {{"Result", "&lt;DIDL-Lite&gt;&lt;item id=&quot;x&quot;&gt;"},
                                               {"NumberReturned", "1"}, {"TotalMatches", "1"}, {"UpdateID", "1"}});
    // value() returns a temporary, whose life the const reference extends to the end of the
    // method.
    const QList<Node>& all = m_children.value(call.objectID);
    const int start = call.startingIndex.toInt();
    // With five children and a page size of 2, start 0 gives two nodes, start 4 gives one, and
    // start 5 an empty page. A starting index that is not a number counts as 0.
    const QList<Node> page = all.mid(start, m_pageSize);
    QString didl = u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                   "xmlns:pv=\"http://www.pv.com/pvns/\">"_s;
    for (const Node& node : page)
        didl += node.xml;
    didl += u"</DIDL-Lite>"_s;
    // The DIDL is escaped because Result carries XML as text, so an & in a title ends up escaped
    // twice and is decoded in two steps. For five children, a page size of 2 and 3 extra matches,
    // NumberReturned is 2 and TotalMatches 8.
    return FakeUPnPDevice::actionResponse(serviceType, "Browse",
                                          {{"Result", didl.toHtmlEscaped().toUtf8()},
                                           {"NumberReturned", QByteArray::number(page.size())},
                                           {"TotalMatches", QByteArray::number(all.size() + m_extraMatches)},
                                           {"UpdateID", "1"}});
}

} // namespace castingtest
