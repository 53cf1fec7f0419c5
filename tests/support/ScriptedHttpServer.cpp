/*
 * Serves HTTP on the loopback address, plain or over TLS, from a thread of its own, with answers a
 * test has scripted. Bytes from a socket gather in its connection's buffer; serveNext() takes one
 * complete request off it, respond() picks the answer, and a timer sends it after the scripted
 * delay. Sockets and timers live on the server's thread, so the state of a connection needs no
 * lock. The script and the recorded requests are shared with the test's thread under a mutex, and
 * the counters are atomic.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace qvtest {

namespace {

// A client that sends more than this without finishing a request is cut off.
constexpr qsizetype maximumRequestSize = 64 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 206:
        return "Partial Content";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Content-Length gives the size of the full body even when `withBody` is false. A HEAD reply needs
// that, and so does a cut one: a body of 10 bytes cut after 3 still announces 10, so the client
// can tell that it is short.
QByteArray serialized(const ScriptedHttpServer::Response& response, bool keepAlive, bool withBody) {
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!keepAlive)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (withBody)
        bytes += response.body;
    return bytes;
}

// One request parsed off the front of `buffer`, or nothing while it is incomplete.
std::optional<ScriptedHttpServer::Request> takeRequest(QByteArray& buffer, bool* keepAlive) {
    // An incomplete request leaves the buffer untouched, and parsing starts again from its front
    // when more bytes arrive.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes off
    // below.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    ScriptedHttpServer::Request request;
    // value() gives an empty array for a missing part, so a malformed request line cannot index
    // out of range.
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A line without a colon, or with nothing before it, is skipped.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // A missing or unreadable length counts as 0, and so does a negative one.
    const qsizetype length = std::max<qsizetype>(0, request.header("Content-Length").toLongLong());
    // The 4 is the blank line that ends the head: with `headEnd` 40 and a length of 10, the
    // request is complete at 54 bytes.
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    // Bytes after this request stay, as they may begin the next one.
    buffer.remove(0, headEnd + 4 + length);
    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.0 closes unless asked to keep the connection; later versions keep it unless asked to
    // close.
    const bool http10 = requestLine.value(2) == "HTTP/1.0";
    *keepAlive = http10 ? connection == "keep-alive" : connection != "close";
    return request;
}

} // namespace

// The first match wins, whatever its case. A missing header and an empty one both give an empty
// array.
QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// For the target "/a?b=1" this is "/a".
QByteArray ScriptedHttpServer::Request::path() const {
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::withBody(QByteArray body, QByteArray contentType,
                                                                    int status) {
    Response response;
    response.status = status;
    response.headers.append({"Content-Type", std::move(contentType)});
    response.body = std::move(body);
    return response;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::forFile(const Request& request, const QByteArray& file,
                                                                   const QByteArray& etag, bool honourRange) {
    Response response;
    response.headers.append(Header{"Content-Type", "application/octet-stream"});
    response.headers.append(Header{"ETag", etag});
    response.headers.append(Header{"Accept-Ranges", honourRange ? QByteArray("bytes") : QByteArray("none")});
    const QByteArray range = request.header("Range");
    const QByteArray ifRange = request.header("If-Range");
    // Only an open-ended range such as "bytes=100-" can be answered in part; "bytes=0-99" gets the
    // whole file. So does an If-Range that differs from `etag`, since the client's earlier part
    // then belongs to another content.
    const bool partial = honourRange && range.startsWith("bytes=") && range.endsWith('-')
                         && (ifRange.isEmpty() || ifRange == etag);
    if (!partial) {
        response.body = file;
        return response;
    }
    bool ok = false;
    // Drops the 6 characters of "bytes=" and the final dash: "bytes=100-" has 10 characters, so 3
    // are read, "100".
    const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
    // A start equal to the size is already past the last byte, so an empty file refuses a range
    // from 0 too.
    if (!ok || first >= file.size()) {
        response.status = 416;
        response.headers.append(Header{"Content-Range", "bytes */" + QByteArray::number(file.size())});
        return response;
    }
    response.status = 206;
    // The last position is inclusive: 1000 bytes from 100 on give "bytes 100-999/1000" and a body
    // of 900.
    response.headers.append(Header{"Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                  + QByteArray::number(file.size() - 1) + '/'
                                                  + QByteArray::number(file.size())});
    response.body = file.mid(first);
    return response;
}

// The state shared with the server's thread, and that thread's objects under `context_`.
class ScriptedHttpServer::Worker {
public:
    explicit Worker(std::optional<QSslConfiguration> tls)
        : tls_(std::move(tls)) {
        // Has no parent, because an object with one cannot be moved to another thread.
        context_ = new QObject;
        context_->moveToThread(&thread_);
        thread_.setObjectName(QStringLiteral("ScriptedHttpServer"));
        thread_.start();
        // Blocks until listen() has run, so `port` is set before the constructor returns and can
        // be read later without the mutex.
        QMetaObject::invokeMethod(
            context_, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    ~Worker() {
        // The sockets, timers and server must be destroyed on their own thread, and before quit()
        // ends the event loop that runs this call. Destroying the worker from that same thread
        // would deadlock here.
        QMetaObject::invokeMethod(
            context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port = 0;
    mutable std::mutex mutex;
    std::deque<Response> script;
    // Answers once the script is used up, so an unscripted request gets a 404 unless a test sets
    // another default.
    Response defaultResponse{404, {}, {}, {}, false};
    Responder responder;
    QList<Request> requests;
    std::atomic<int> connections{0};
    std::atomic<int> inProgress{0};
    std::atomic<int> mostInProgress{0};
    // Bytes handed to the sockets, which the client may not have received yet.
    std::atomic<qint64> bodySent{0};
    std::atomic<int> handshakes{0};
    bool secure() const { return tls_.has_value(); }

private:
    // Shared by the callbacks of one socket. While `busy`, further requests wait in `buffer`, so
    // answers leave in the order of their requests.
    struct Connection {
        QByteArray buffer;
        bool busy = false;
    };

    void listen() {
        QTcpServer* server = nullptr;
        if (tls_) {
            auto* secureServer = new QSslServer(context_);
            secureServer->setSslConfiguration(*tls_);
            QObject::connect(secureServer, &QSslServer::startedEncryptionHandshake, secureServer,
                             [this](QSslSocket*) { ++handshakes; });
            server = secureServer;
        } else {
            server = new QTcpServer(context_);
        }
        // Port 0 lets the system pick a free one, so servers can run side by side.
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        // Emitted once a connection is ready (for TLS, after its handshake).
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this, server] {
            // One signal may stand for several waiting connections, so all are taken.
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
    }

    void accept(QTcpSocket* socket) {
        socket->setParent(context_);
        ++connections;
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            connection->buffer += socket->readAll();
            if (connection->buffer.size() > maximumRequestSize)
                return socket->abort();
            serveNext(socket, connection);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, connection] {
            // A client that leaves before its answer must still be taken off `inProgress`.
            finish(*connection);
            --connections;
            socket->deleteLater();
        });
    }

    void serveNext(QTcpSocket* socket, const std::shared_ptr<Connection>& connection) {
        if (connection->busy)
            return;
        bool keepAlive = true;
        std::optional<Request> request = takeRequest(connection->buffer, &keepAlive);
        if (!request)
            return;
        connection->busy = true;
        const int now = ++inProgress;
        // Raises the peak to `now` unless it is already as high; a failed exchange reloads `most`
        // and the test is made again.
        for (int most = mostInProgress; now > most && !mostInProgress.compare_exchange_weak(most, now);) {
        }
        const Response response = respond(*request);
        // With `socket` as the context, the callback is dropped if the socket is deleted during
        // the delay. The wait does not block the thread, so other connections are served
        // meanwhile.
        QTimer::singleShot(response.delay, socket,
                           [this, socket, connection, response, keepAlive, head = request->method == "HEAD"] {
                               if (!connection->busy)
                                   return; // the client went away first
                               if (response.closeWithoutAnswer) {
                                   // Marked finished before abort(), whose disconnected signal
                                   // calls finish() again to no effect.
                                   finish(*connection);
                                   return socket->abort();
                               }
                               finish(*connection);
                               // The head announces the full length and the connection then
                               // closes, leaving the client short. disconnectFromHost() first
                               // sends what is still waiting to be written.
                               if (response.cutBodyAfter >= 0 && !head) {
                                   const QByteArray sent = response.body.left(response.cutBodyAfter);
                                   socket->write(serialized(response, false, false) + sent);
                                   bodySent += sent.size();
                                   return socket->disconnectFromHost();
                               }
                               if (response.bytesPerSecond > 0 && !head)
                                   return sendPaced(socket, response, keepAlive);
                               socket->write(serialized(response, keepAlive, !head));
                               if (!head)
                                   bodySent += response.body.size();
                               if (!keepAlive)
                                   return socket->disconnectFromHost();
                               // A request that came in while this one was busy is already in the
                               // buffer, and no new readyRead may follow for it; without this call
                               // it could wait forever.
                               serveNext(socket, connection);
                           });
    }

    // Writes the head at once and the body a slice every 50 ms (stopping at `pauseBodyAfter`
    // until lifted); the connection closes after it, so a paced answer is always the last
    // of its connection.
    void sendPaced(QTcpSocket* socket, const Response& response, bool keepAlive) {
        (void)keepAlive;
        socket->write(serialized(response, false, false));
        // Twenty slices a second: 1000 bytes per second gives 50 a slice. Rates under 20 still
        // send one byte each time.
        const qint64 slice = std::max<qint64>(1, response.bytesPerSecond / 20);
        // Shared, so the position lives on from one tick to the next.
        auto offset = std::make_shared<qint64>(0);
        auto* timer = new QTimer(socket);
        const QByteArray body = response.body;
        const auto lifted = response.paceLifted;
        const qint64 pauseAfter = response.pauseBodyAfter;
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, slice, offset, lifted, pauseAfter] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // A null `lifted` means that the pause is never lifted.
            const bool free = lifted && *lifted;
            // With slices of 50 and a pause after 120, the ticks send 50, 50 and 20 bytes, then
            // nothing. A negative pause sets no limit. Once lifted, the whole remainder goes out
            // in one write.
            const qint64 room = !free && pauseAfter >= 0 ? std::max<qint64>(0, pauseAfter - *offset) : body.size();
            const QByteArray part = free ? body.mid(*offset) : body.mid(*offset, std::min(slice, room));
            if (part.isEmpty())
                return; // paused until lifted
            *offset += part.size();
            socket->write(part);
            bodySent += part.size();
            if (*offset >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(50);
    }

    // The request of `connection` has been answered, or its client has gone.
    void finish(Connection& connection) {
        // Reached both from the answer and from the disconnect; this check keeps `inProgress` from
        // being lowered twice for one request.
        if (!connection.busy)
            return;
        connection.busy = false;
        --inProgress;
    }

    Response respond(const Request& request) {
        Responder answer;
        {
            // The responder is copied under the lock but called outside it, so it may itself use
            // requests() or enqueue(), which take the same mutex. It runs on the server's thread:
            // one that blocks holds up every connection.
            std::lock_guard lock(mutex);
            requests.append(request);
            answer = responder;
        }
        if (answer) {
            // A responder that returns nothing passes the request on to the script.
            if (std::optional<Response> response = answer(request))
                return *response;
        }
        std::lock_guard lock(mutex);
        if (script.empty())
            return defaultResponse;
        // Each scripted response is used once, in the order queued, whichever connection or path
        // asks.
        Response next = std::move(script.front());
        script.pop_front();
        return next;
    }

    std::optional<QSslConfiguration> tls_;
    QThread thread_;
    QObject* context_ = nullptr;
};

ScriptedHttpServer::ScriptedHttpServer()
    : worker_(std::make_unique<Worker>(std::nullopt)) {}

ScriptedHttpServer::ScriptedHttpServer(const QSslConfiguration& tls)
    : worker_(std::make_unique<Worker>(tls)) {}

// Defined here, where Worker is a complete type, as its unique_ptr needs.
ScriptedHttpServer::~ScriptedHttpServer() = default;

quint16 ScriptedHttpServer::port() const {
    return worker_->port;
}

QUrl ScriptedHttpServer::baseUrl() const {
    return QUrl((worker_->secure() ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1"))
                    .arg(port()));
}

// `path` is appended as it stands, so it must bring its own leading slash.
QUrl ScriptedHttpServer::url(const QString& path) const {
    return QUrl(baseUrl().toString() + path);
}

void ScriptedHttpServer::enqueue(Response response) {
    std::lock_guard lock(worker_->mutex);
    worker_->script.push_back(std::move(response));
}

void ScriptedHttpServer::setDefaultResponse(Response response) {
    std::lock_guard lock(worker_->mutex);
    worker_->defaultResponse = std::move(response);
}

// Holds for requests that arrive from now on; an empty responder leaves the script to answer.
void ScriptedHttpServer::setResponder(Responder responder) {
    std::lock_guard lock(worker_->mutex);
    worker_->responder = std::move(responder);
}

// A copy taken under the lock, which later requests do not change. A request is listed before its
// answer is chosen, so one still delayed is already here.
QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::lock_guard lock(worker_->mutex);
    return worker_->requests;
}

int ScriptedHttpServer::requestCount() const {
    std::lock_guard lock(worker_->mutex);
    return int(worker_->requests.size());
}

// Falls only once the server's thread has handled the disconnect, so a test may have to wait for
// it.
int ScriptedHttpServer::openConnections() const {
    return worker_->connections.load();
}

int ScriptedHttpServer::requestsInProgress() const {
    return worker_->inProgress.load();
}

qint64 ScriptedHttpServer::bodyBytesSent() const {
    return worker_->bodySent.load();
}

// Counted when a handshake starts, so those that then fail are included.
int ScriptedHttpServer::tlsHandshakes() const {
    return worker_->handshakes.load();
}

// The peak since the server started; it never falls.
int ScriptedHttpServer::mostRequestsInProgress() const {
    return worker_->mostInProgress.load();
}

} // namespace qvtest
