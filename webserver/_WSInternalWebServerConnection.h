#pragma once
// Serves exactly one HTTP request on one accepted socket and then closes it ("Connection:
// Close"; no keep-alive). Reads the head and the body into the request, checks
// authentication, runs the handler, answers conditional requests and writes the response.
//
// Threads: every step runs on the global queue of default priority (never on the main
// thread); steps of one connection never overlap, so its fields need no lock, except the
// socket, which the time-out watchdog may shut down from its own task. The connection keeps
// itself alive while a read, a write or the handler's completion is pending, and then while
// the peer reads the answer to its end and closes its side (_WSInternalWebServerSocketLinger).

#include "webserver/_WSInternalWebServerChunkScanner.h"
#include "webserver/_WSInternalWebServerHTTPMessage.h"
#include "webserver/_WSInternalWebServerHandler.h"

#include "platform/dispatch/DispatchSource.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class _WSInternalWebServer;

class _WSInternalWebServerConnection : public std::enable_shared_from_this<_WSInternalWebServerConnection> {
public:
    _WSInternalWebServerConnection();
    virtual ~_WSInternalWebServerConnection();
    _WSInternalWebServerConnection(const _WSInternalWebServerConnection&) = delete;
    _WSInternalWebServerConnection& operator=(const _WSInternalWebServerConnection&) = delete;

    // Takes ownership of `socket` (non-blocking). Calls the server's willStartConnection(),
    // then open(); when open() refuses, closes the socket, ends and returns false. Otherwise
    // starts reading the request head at once, on the calling thread (a worker of the
    // global queue, never the accept source's handler).
    bool initWithServer(const std::shared_ptr<_WSInternalWebServer>& server, const QByteArray& localAddress,
                        const QByteArray& remoteAddress, int socket);

    const std::shared_ptr<_WSInternalWebServer>& server() const { return m_server; }
    // Called by the server as it stops, from its thread: a connection whose peer has sent
    // nothing yet is answered 503 and closed; one with a request under way is served.
    void serverDidStop();
    const QByteArray& localAddressData() const { return m_localAddress; }
    const QByteArray& remoteAddressData() const { return m_remoteAddress; }
    quint64 totalBytesRead() const { return m_totalBytesRead; }
    quint64 totalBytesWritten() const { return m_totalBytesWritten; }
    QString localAddressString() const;
    QString remoteAddressString() const;
    bool isUsingIPv6() const;

protected:
    // Overridable hooks, in the order a request meets them.
    virtual bool open();
    virtual void didReadBytes(const char* bytes, qsizetype length);
    virtual void didWriteBytes(const char* bytes, qsizetype length);
    virtual QUrl rewriteRequestURL(const QUrl& url, const QString& method,
                                   const _WSInternalWebServerHeaderFields& headers);
    // Default: the Basic or Digest check; a response here is sent instead of running the handler.
    virtual _WSInternalWebServerResponsePtr preflightRequest(const _WSInternalWebServerRequestPtr& request);
    virtual void processRequest(const _WSInternalWebServerRequestPtr& request,
                                _WSInternalWebServerCompletionBlock completion);
    // Default: 304 or 412 when the request's validators show the client's copy is current.
    virtual _WSInternalWebServerResponsePtr overrideResponse(const _WSInternalWebServerResponsePtr& response,
                                                             const _WSInternalWebServerRequestPtr& request);
    // Sends the status line with "Connection", "Server" and "Date" and no body.
    virtual void abortRequest(const _WSInternalWebServerRequestPtr& request, int statusCode);
    // Default: the access-log line.
    virtual void close();

private:
    struct Activity;
    using ActivityPtr = std::shared_ptr<Activity>;
    enum class Receive { Data, WouldBlock, End, Failed };
    enum class Write { Done, Pending, Failed };

    // Socket I/O. receive() and sendAll() never block; a pending operation resumes from a
    // dispatch source on the global queue.
    Receive receive(qsizetype maxLength, QByteArray* into);
    struct PendingSend;
    Write sendAll(const ActivityPtr& activity, QByteArray data, std::function<void(bool ok)> whenPendingDone);
    int sendPart(PendingSend& send);
    void continueSending(const ActivityPtr& activity, std::shared_ptr<PendingSend> send);
    void waitForSocket(const ActivityPtr& activity, bool forWriting, std::function<void()> then);
    void armWatchdog(std::chrono::steady_clock::time_point deadline);
    void watchdogFired();
    void onGlobalQueue(const ActivityPtr& activity, std::function<void()> step);

    // Steps.
    void readHead(const ActivityPtr& activity);
    void handleHead(const ActivityPtr& activity, const _WSInternalWebServerRequestHead& head,
                    QByteArray initialBody);
    void startBody(const ActivityPtr& activity, QByteArray initialBody);
    void readFixedBody(const ActivityPtr& activity);
    void readChunkedBody(const ActivityPtr& activity);
    bool writeBody(const QByteArray& data);
    void bodyFailed(const ActivityPtr& activity, int statusCode);
    void bodyComplete(const ActivityPtr& activity);
    void startProcessingRequest(const ActivityPtr& activity);
    void finishWithResponse(const ActivityPtr& activity, _WSInternalWebServerResponsePtr response);
    void sendResponse(const ActivityPtr& activity, bool sendBody);
    void writeResponseBody(const ActivityPtr& activity);
    bool handleBodyChunk(const ActivityPtr& activity, const std::optional<QByteArray>& data,
                         const std::optional<platform::Error>& error, bool* finished);
    void abortWithStatus(const ActivityPtr& activity, int statusCode);
    void lastStepEnded();
    void endConnection();
    void closeSocket();
    bool isTimedOut() const { return m_timedOut.load(); }

    std::shared_ptr<_WSInternalWebServer> m_server;
    QByteArray m_localAddress;
    QByteArray m_remoteAddress;
    mutable std::mutex m_socketMutex; // the socket is closed once; the watchdog may shut it down
    int m_socket = -1;
    int m_socketNumber = -1; // for log lines, after the socket is closed
    std::atomic<quint64> m_totalBytesRead{0};
    std::atomic<quint64> m_totalBytesWritten{0};
    bool m_virtualHEAD = false;
    bool m_opened = false;
    bool m_ended = false; // didEndConnection() told the server

    QByteArray m_buffer;
    quint64 m_bodyRemaining = 0;
    _WSInternalWebServerChunkScanner m_chunkScanner;
    std::optional<platform::Error> m_bodyError;
    _WSInternalWebServerRequestPtr m_request;
    _WSInternalWebServerHandlerPtr m_handler;
    std::optional<_WSInternalWebServerHTTPMessage::ResponseHead> m_responseMessage;
    _WSInternalWebServerResponsePtr m_response;
    qint64 m_statusCode = 0;

    // Time-outs: the head must arrive within the head time-out of the accept; a body may wait
    // the request idle time-out between two reads, the answer the response idle time-out
    // between two writes.
    std::chrono::steady_clock::time_point m_headDeadline;
    bool m_readingHead = true;
    std::atomic<qint64> m_deadline{0}; // steady-clock nanoseconds; 0: not waiting
    std::atomic<bool> m_watchdogArmed{false};
    std::atomic<bool> m_waitingToWrite{false};
    std::atomic<bool> m_timedOut{false};
    // A stopped server ends connections that are still waiting for their first byte.
    std::atomic<bool> m_awaitingFirstByte{false};
    std::atomic<bool> m_serverStopped{false};
    platform::DispatchSourcePtr m_waitSource;
    std::weak_ptr<Activity> m_currentActivity; // for abortRequest(), which writes asynchronously
};
