#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1, for tests that fake a remote service.
//
// It listens on a random port and runs on a thread of its own with its own event loop, so
// it answers even while the test's main thread is blocked waiting for a worker. Each
// request is recorded (method, target with query, headers, body) and answered, in order
// of preference, by the responder function, by the next response of the script queued
// with enqueue(), or by the default response (404 with an empty body until set). A
// response can wait before answering, or close the connection without answering.
//
// Request bodies are read by their Content-Length (chunked request bodies are not
// supported). Connections stay open between requests unless the client sends
// "Connection: close". Given a TLS configuration (certificate and key), it serves HTTPS
// instead, and counts the handshakes begun. Every public member is thread-safe.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qvtest {

class ScriptedHttpServer {
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray target; // the path with its query, as sent
        QList<Header> headers;
        QByteArray body;

        // The value of the first header of that name (compared without regard to case),
        // or an empty array.
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        // The target without its query.
        [[nodiscard]] QByteArray path() const;
    };

    struct Response {
        int status = 200;
        QList<Header> headers; // Content-Length is added to them
        QByteArray body;
        std::chrono::milliseconds delay{0}; // waited before answering
        bool closeWithoutAnswer = false;    // closes the connection instead of answering
        qint64 bytesPerSecond = 0;          // when above 0, the body is sent at this rate
        // When given, setting it (from any thread) sends the rest of a paced body at once:
        // a test keeps a transfer running while it looks, then lets it end.
        std::shared_ptr<std::atomic_bool> paceLifted{};
        qint64 cutBodyAfter = -1;           // when 0 or more: the whole body's length is announced,
                                            // only that many bytes of it sent, then the connection closes
        qint64 pauseBodyAfter = -1;         // when 0 or more: a paced body stops after that many bytes,
                                            // its connection open, until `paceLifted` is set

        // A response with a body and its Content-Type.
        [[nodiscard]] static Response withBody(QByteArray body, QByteArray contentType = "application/json",
                                               int status = 200);
        // The answer of a file server holding `file` under the entity tag `etag`: the
        // whole file (200), or, when `request` asks for a Range and its If-Range (if
        // any) still names `etag`, the part from the first byte asked for on (206 with
        // Content-Range), or 416 with "bytes */<size>" past the end. A server that
        // ignores Range (`honourRange` false) always answers 200.
        [[nodiscard]] static Response forFile(const Request& request, const QByteArray& file,
                                              const QByteArray& etag, bool honourRange = true);
    };

    // Runs on the server's thread; std::nullopt falls through to the script.
    using Responder = std::function<std::optional<Response>(const Request&)>;

    ScriptedHttpServer();
    explicit ScriptedHttpServer(const QSslConfiguration& tls);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://" with TLS)
    [[nodiscard]] QUrl baseUrl() const;
    // The base URL with `path` (which starts with "/", and may hold a query).
    [[nodiscard]] QUrl url(const QString& path) const;

    void enqueue(Response response);
    void setDefaultResponse(Response response);
    void setResponder(Responder responder);

    [[nodiscard]] QList<Request> requests() const;
    [[nodiscard]] int requestCount() const;
    [[nodiscard]] int openConnections() const;
    // Requests received and not yet answered (or cut off), now and at most so far.
    [[nodiscard]] int requestsInProgress() const;
    [[nodiscard]] int mostRequestsInProgress() const;
    // Body bytes handed to clients so far.
    [[nodiscard]] qint64 bodyBytesSent() const;
    // TLS handshakes begun by clients so far (0 without TLS).
    [[nodiscard]] int tlsHandshakes() const;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace qvtest
