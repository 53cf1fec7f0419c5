#pragma once
// A media server on 127.0.0.1 for the files source's tests: a MediaServer description, a
// ContentDirectory SCPD, and Browse answered from an in-memory tree in pages of a set size
// (with a TotalMatches that can be made to lie), GetSortCapabilities from a set list, and
// chosen objects failing. Every SOAP call is recorded. Thread-safe.

#include "Netvane/standard/UPNPStandardDevices.h"
#include "tests/support/FakeUPnPDevice.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace castingtest {

class FakeMediaServer {
public:
    struct Call {
        QByteArray action;
        QString objectID;
        QString startingIndex;
        QString requestedCount;
        QString sortCriteria;
    };

    FakeMediaServer();

    // A container `id` titled `title` under `parent`.
    void addContainer(const QString& parent, const QString& id, const QString& title);
    // An item whose DIDL-Lite children (upnp:class, dc:title, res ...) are given as written.
    void addItem(const QString& parent, const QString& id, const QString& inner);
    // A video item with one video resource at `uri`.
    void addVideo(const QString& parent, const QString& id, const QString& title, const QString& uri);

    void setPageSize(int size);
    // Added to the true count in every TotalMatches.
    void setExtraMatches(int extra);
    // An empty value fails the call.
    void setSortCapabilities(const std::optional<QByteArray>& caps);
    // Browse of this object answers a SOAP fault.
    void setFailingObject(const QString& id);
    // Browse of this object answers a Result that is not well-formed XML.
    void setMalformedObject(const QString& id);
    // Lists an icon at /icon.png in the description, served with this status and body.
    void setIcon(int status, const QByteArray& body);

    QList<Call> calls() const;
    QList<Call> calls(const QByteArray& action) const;
    // The device, loaded from this server's description.
    std::shared_ptr<UPNPMediaServerDevice> loadDevice() const;
    qvtest::ScriptedHttpServer& server() { return m_server; }

private:
    struct Node {
        QString id;
        QString xml;
    };
    std::optional<qvtest::ScriptedHttpServer::Response> respond(const qvtest::ScriptedHttpServer::Request& request);
    qvtest::ScriptedHttpServer::Response browse(const Call& call);

    qvtest::ScriptedHttpServer m_server;
    mutable QMutex m_mutex;
    QHash<QString, QList<Node>> m_children;
    QList<Call> m_calls;
    int m_pageSize = 1000;
    int m_extraMatches = 0;
    std::optional<QByteArray> m_sortCaps = QByteArray("dc:title,dc:date");
    QString m_failingObject;
    QString m_malformedObject;
    std::optional<std::pair<int, QByteArray>> m_icon;
};

} // namespace castingtest
