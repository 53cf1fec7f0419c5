#pragma once
// A host that accepts TCP connections and never answers: the peer that holds a client
// until its deadline. Listens on the main thread (its event loop accepts), keeps every
// connection open and counts those still open. Main thread only.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace qvtest {

class SilentHost {
public:
    explicit SilentHost(const QHostAddress& address = QHostAddress::LocalHost) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });
        m_listening = m_server.listen(address);
    }

    bool isListening() const { return m_listening; }
    QUrl url(const QString& path) const {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(m_server.serverAddress().toString());
        url.setPort(m_server.serverPort());
        url.setPath(path);
        return url;
    }
    // Connections accepted so far, and those the client has not closed yet.
    int accepted() const { return m_accepted; }
    int open() const {
        int count = 0;
        for (const QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            count += socket->state() == QAbstractSocket::ConnectedState;
        return count;
    }

private:
    QTcpServer m_server;
    bool m_listening = false;
    int m_accepted = 0;
};

} // namespace qvtest
