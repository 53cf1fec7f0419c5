// The fake's answers to each command of the companion protocol, and its HTTP file server.

#include "FakeWire.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorReply(const QString& message) {
    return json({{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}});
}

} // namespace

// Script order decides: the first torrent whose "match" occurs in the argument wins, and one
// without "match" hides those listed after it. The empty object for no match becomes "unknown
// torrent" in answer().
QJsonObject FakeServer::torrentForArgument(const FakeScript& script, const QString& argument) {
    for (const QJsonValue& value : script.root.value(QStringLiteral("torrents")).toArray()) {
        const QJsonObject torrent = value.toObject();
        const QString match = torrent.value(QStringLiteral("match")).toString();
        if (match.isEmpty() || argument.contains(match))
            return torrent;
    }
    return {};
}

// Loads the script from disk on each call, since handleHTTP() has no Connection to take one from.
// A script rewritten in the middle of a connection therefore counts here, while "torrent-add"
// still uses the connection's own copy.
QJsonObject FakeServer::torrentWithID(const QString& id) const {
    const FakeScript script = FakeScript::load(m_script.folder);
    for (const QJsonValue& value : script.root.value(QStringLiteral("torrents")).toArray()) {
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            return value.toObject();
    }
    return {};
}

// Scripted replies come before the built-in ones, for unknown commands too. A scripted {} counts
// as used but falls through to the built-in answer, because only a non-empty object is sent.
void FakeServer::answer(Connection& connection, const QString& command, const QStringList& arguments) {
    if (const QJsonObject scripted = scriptedReply(connection, command); !scripted.isEmpty()) {
        sendScripted(connection, scripted);
        return;
    }
    const QString first = arguments.value(0);
    if (command == QStringLiteral("torrent-add")) {
        const QJsonObject torrent = torrentForArgument(connection.script, first);
        connection.reply(torrent.isEmpty() ? errorReply(QStringLiteral("unknown torrent"))
                                           : json({{QStringLiteral("torrent_id"), torrent.value(QStringLiteral("id"))}}));
    } else if (command == QStringLiteral("torrent-files")) {
        const QJsonObject torrent = torrentWithID(first);
        if (torrent.isEmpty()) {
            connection.reply(errorReply(QStringLiteral("unknown torrent")));
            return;
        }
        QJsonArray files;
        for (const QJsonValue& value : torrent.value(QStringLiteral("files")).toArray()) {
            const QJsonObject file = value.toObject();
            const QString id = file.value(QStringLiteral("id")).toString();
            // The URL has no host, only the port: with port 40000, torrent "t1" and file "f1" it
            // is ":40000/t1/f1", the path that handleHTTP() takes apart again. Both IDs go into
            // one arg() call, so a "%3" within the first is not replaced. A missing file gets
            // length 0.
            files.append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("filename"), file.value(QStringLiteral("filename"))},
                {QStringLiteral("url"), QStringLiteral(":%1/%2/%3").arg(m_httpPort).arg(first, id)},
                {QStringLiteral("length"), QFileInfo(file.value(QStringLiteral("path")).toString()).size()}});
        }
        connection.reply(QJsonDocument(files).toJson(QJsonDocument::Compact));
    } else if (command == QStringLiteral("torrent-stream")) {
        const QJsonObject torrent = torrentWithID(first);
        // An unknown ID gives an empty torrent here, so there is no progress and the ready reply
        // follows at once.
        const int interval = torrent.value(QStringLiteral("interval_ms")).toInt(5);
        // One request gets several replies: progress [10, 50] sends two that are not ready, each
        // followed by the pause, then the ready one. The next command on this connection waits
        // until all are sent.
        for (const QJsonValue& percentage : torrent.value(QStringLiteral("progress")).toArray()) {
            if (!connection.reply(json({{QStringLiteral("stream_ready"), false},
                                        {QStringLiteral("stream_percentage_ready"), percentage}})))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
        connection.reply(json({{QStringLiteral("stream_ready"), true}, {QStringLiteral("stream_percentage_ready"), 100}}));
    } else if (command == QStringLiteral("torrent-drop")) {
        connection.reply(json({}));
    } else if (command == QStringLiteral("cache-size") || command == QStringLiteral("cache-clear")) {
        // Fixed numbers without state: "cache-size" still answers 1048576 after a "cache-clear".
        connection.reply(json({{QStringLiteral("cache_size"), command == QStringLiteral("cache-size") ? 1048576 : 0}}));
    } else if (command == QStringLiteral("cache-max-size") || command == QStringLiteral("cache-set-max-size")) {
        // Connections run on their own threads but share this limit. The mutex is not recursive,
        // so handle() must have released it before it calls answer().
        std::lock_guard lock(m_mutex);
        if (command == QStringLiteral("cache-set-max-size"))
            m_maxCacheSize = first.toLongLong();
        connection.reply(json({{QStringLiteral("max_cache_size"), m_maxCacheSize}}));
    } else {
        connection.reply(errorReply(QStringLiteral("unknown command")));
    }
}

// Never returns; a failed accept is just tried again. The detached threads use this object, so it
// must outlive them.
void FakeServer::serveHTTP() {
    for (;;) {
        const int fd = ::accept4(m_httpListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            std::thread([this, fd] { handleHTTP(fd); }).detach();
    }
}

// Serves one request, then closes; each response says "Connection: close".
void FakeServer::handleHTTP(int fd) {
    QByteArray head;
    char buffer[4096];
    // Reads to the blank line that ends the headers; a closed connection or 64 KiB without one
    // also ends the loop, and what has arrived is used.
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray requestLine = lines.value(0).trimmed();
    QByteArray range;
    // The names of headers are compared in lower case, and the last Range line wins.
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("range:"))
            range = line.mid(6).trimmed();
    }
    m_script.log("http " + requestLine + '\t' + range);
    const QList<QByteArray> parts = requestLine.split(' ');
    // "/t1/f1" becomes "t1" and "f1". Percent escapes are not decoded, so the IDs must match as
    // they were sent.
    const QStringList path = QString::fromUtf8(parts.value(1)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString filePath;
    for (const QJsonValue& value : torrentWithID(path.value(0)).value(QStringLiteral("files")).toArray()) {
        if (value.toObject().value(QStringLiteral("id")).toString() == path.value(1))
            filePath = value.toObject().value(QStringLiteral("path")).toString();
    }
    QFile file(filePath);
    // An unknown torrent, an unknown file ID and a file that cannot be opened all end here.
    if (filePath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, notFound.constData(), static_cast<size_t>(notFound.size()), MSG_NOSIGNAL);
        ::close(fd);
        return;
    }
    const qint64 size = file.size();
    qint64 from = 0;
    qint64 to = size - 1;
    // Only a single range with a start is honoured; for anything else, such as "bytes=-500", the
    // whole file goes out with status 200. Of 1000 bytes, "bytes=200-" and "bytes=200-5000" both
    // give 200 to 999, thus a length of 800.
    const auto match = QRegularExpression(QStringLiteral("^bytes=(\\d*)-(\\d*)$")).match(QString::fromLatin1(range));
    const bool ranged = match.hasMatch() && !match.captured(1).isEmpty();
    if (ranged) {
        from = match.captured(1).toLongLong();
        if (!match.captured(2).isEmpty())
            to = std::min(to, match.captured(2).toLongLong());
    }
    QByteArray response = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (ranged)
        response += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' +
                    QByteArray::number(size) + "\r\n";
    response += "Content-Length: " + QByteArray::number(std::max<qint64>(0, to - from + 1)) +
                "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    file.seek(from);
    response += file.read(std::max<qint64>(0, to - from + 1));
    qsizetype done = 0;
    // send() may take only part of the response. MSG_NOSIGNAL turns a client that has gone into an
    // error instead of a SIGPIPE, which would end the whole program.
    while (done < response.size()) {
        const ssize_t n = ::send(fd, response.constData() + done, static_cast<size_t>(response.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += n;
    }
    ::shutdown(fd, SHUT_WR);
    // Waits for the client to close its side: closing with unread input can make TCP reset the
    // connection and lose the end of the response.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}
