/*
 * Serves canned pages over plain HTTP on the local machine from a thread of its own and records
 * the requests it gets. The outer class is a thin front: it stores pages and reads results in
 * Worker under a mutex, while Worker's thread accepts connections, collects a request head and
 * answers from the stored pages. A connection that opens with a TLS handshake is counted and
 * dropped. Worker's constructor waits until the server has been set up, so the port can be read
 * right after construction.
 */
#include "FakeTorrentSite.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <mutex>

namespace qvtest {

namespace {

// First byte of a TLS handshake record. A plain HTTP request starts with a method name, so one
// byte tells the two apart.
constexpr char kTLSHandshakeRecord = 0x16;
constexpr qsizetype kMaximumRequestHead = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The raw value of a query parameter of `target`, as sent.
QByteArray queryValue(const QByteArray& target, const QByteArray& name) {
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return {};
    for (const QByteArray& pair : target.mid(question + 1).split('&')) {
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

} // namespace

class FakeTorrentSite::Worker {
public:
    Worker() {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.setObjectName(QStringLiteral("FakeTorrentSite"));
        m_thread.start();
        // Blocks until listen() has run on the worker thread, so port is set before anyone can
        // read it.
        QMetaObject::invokeMethod(m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~Worker() {
        // The server and sockets are children of m_context and have to be destroyed on their own
        // thread. This must come before quit(): without a running event loop the blocking call
        // would wait for ever.
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Written once, before the constructor returns, and so read without the lock. The members
    // after the mutex are shared between the threads and need it.
    quint16 port = 0;
    mutable std::mutex mutex;
    QHash<QByteArray, Page> pages;
    QList<Request> requests;
    int tlsHellos = 0;

private:
    void listen() {
        auto* server = new QTcpServer(m_context);
        // Port 0 lets the system choose a free one, so several sites can run side by side.
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
    }

    void accept(QTcpSocket* socket) {
        socket->setParent(m_context);
        // Each connection has its own buffer, shared with its read handler, because a request head
        // may arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Aborting here keeps such a connection out of requests(); only the counter shows it.
            if (buffer->startsWith(kTLSHandshakeRecord)) {
                std::lock_guard lock(mutex);
                ++tlsHellos;
                return socket->abort();
            }
            if (buffer->size() > kMaximumRequestHead)
                return socket->abort();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            serve(socket, head);
        });
        // The signal can come from inside the socket's own calls, such as abort() in the handler
        // above, so deletion has to wait for the event loop.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void serve(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request{requestLine.value(0), requestLine.value(1), headerValue(lines, "Host"),
                        headerValue(lines, "User-Agent")};
        Page page{404, "text/plain", {}, false};
        {
            std::lock_guard lock(mutex);
            // Recorded before the page is looked up, so requests that end in a 404 or get no
            // answer are listed too.
            requests.append(request);
            const QByteArray path = request.target.left(request.target.indexOf('?'));
            // The full target goes first: "/search?q=x" can have its own page and otherwise falls
            // back to the one for "/search".
            if (pages.contains(request.target))
                page = pages.value(request.target);
            else if (pages.contains(path))
                page = pages.value(path);
        }
        // Leaves the connection open and silent, as a client waiting for a slow site would see it.
        if (page.neverAnswer)
            return;
        // Works on a copy, so the stored page keeps its placeholders for the next request. The
        // query text goes in second, so "@PORT@" inside it is not replaced.
        page.body.replace("@PORT@", QByteArray::number(port));
        page.body.replace("@Q@", queryValue(request.target, "q"));
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(page.status) + ' ' + reasonPhrase(page.status) + "\r\n";
        bytes += "Content-Type: " + page.contentType + "\r\n";
        // Measured after the replacements, which change the size. A HEAD request gets the same
        // length without the body.
        bytes += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (request.method != "HEAD")
            bytes += page.body;
        socket->write(bytes);
        // Closes only once the written bytes have been sent.
        socket->disconnectFromHost();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

FakeTorrentSite::FakeTorrentSite() : m_worker(std::make_unique<Worker>()) {}
// Defined here because the owning pointer needs the complete Worker type to delete it.
FakeTorrentSite::~FakeTorrentSite() = default;

quint16 FakeTorrentSite::port() const {
    return m_worker->port;
}

QString FakeTorrentSite::url(const QString& target, const QString& host) const {
    // The target is filled in last, so an escape such as "%20" in it is not taken for a
    // placeholder.
    return QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(target);
}

QString FakeTorrentSite::bareSite(const QString& host) const {
    return QStringLiteral("%1:%2").arg(host).arg(port());
}

// The target may include a query or be a bare path, which then serves any query without a page of
// its own.
void FakeTorrentSite::setPage(const QByteArray& target, Page page) {
    std::lock_guard lock(m_worker->mutex);
    m_worker->pages.insert(target, std::move(page));
}

FakeTorrentSite::Page FakeTorrentSite::html(QByteArray body, int status) {
    return Page{status, "text/html; charset=utf-8", std::move(body), false};
}

FakeTorrentSite::Page FakeTorrentSite::xml(QByteArray body) {
    return Page{200, "application/xml", std::move(body), false};
}

QList<FakeTorrentSite::Request> FakeTorrentSite::requests() const {
    std::lock_guard lock(m_worker->mutex);
    return m_worker->requests;
}

int FakeTorrentSite::tlsHellos() const {
    std::lock_guard lock(m_worker->mutex);
    return m_worker->tlsHellos;
}

} // namespace qvtest
