#pragma once
// The fake's two servers: the companion protocol on the program's TCP port and HTTP for
// the torrents' files. One thread per connection.

#include "FakeScript.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <mutex>

class FakeServer {
public:
    FakeServer(const FakeScript& script, QString address, int port);
    bool listen();
    int port() const { return m_port; }
    int httpPort() const { return m_httpPort; }
    void serve();
    void serveHTTP();

    // One companion-protocol connection; its received bytes are logged raw.
    struct Connection {
        int fd;
        QFile raw;
        FakeScript script;                // read again for every connection
        QHash<QString, int> replyCounts;  // replies used, per command
        bool read(char* into, qsizetype length);
        bool readWord(quint32* word);
        bool reply(const QByteArray& json);
    };

private:
    void handle(int fd, int number);
    void answer(Connection& connection, const QString& command, const QStringList& arguments);
    bool sendScripted(Connection& connection, const QJsonObject& reply);
    static QJsonObject scriptedReply(Connection& connection, const QString& command);
    static QJsonObject torrentForArgument(const FakeScript& script, const QString& argument);
    QJsonObject torrentWithID(const QString& id) const;
    void handleHTTP(int fd);

    const FakeScript& m_script;
    QString m_address;
    int m_port;
    int m_httpPort = 0;
    int m_listener = -1;
    int m_httpListener = -1;
    std::atomic<int> m_connections{0};
    std::mutex m_mutex; // standard output and the cache limit
    qint64 m_maxCacheSize = 0;
};
