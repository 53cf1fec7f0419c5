#pragma once
// The GENA callback receiver: the embedded HTTP server on an ephemeral port with one
// default handler for "NOTIFY" whose body is read into memory (at most 1 MiB). The handler
// asks the delegate for the reply; no reply makes the connection answer 500.
// Threads: start and stop on the main thread; the delegate is called on the server's
// connection queues.

#include "webserver/_WSInternalWebServer.h"

#include <QUrl>

#include <chrono>
#include <memory>

class UPNPHTTPServer;

// What the delegate answers: a status and extra headers (no body).
struct UPNPHTTPResponse {
    qint64 statusCode = 200;
    QList<QPair<QString, QString>> headers;
};

class UPNPHTTPServerDelegate {
public:
    virtual ~UPNPHTTPServerDelegate() = default;
    virtual std::optional<UPNPHTTPResponse> responseForServer(UPNPHTTPServer& server,
                                                              const _WSInternalWebServerRequestPtr& request) = 0;
};

class UPNPHTTPServer : public std::enable_shared_from_this<UPNPHTTPServer> {
public:
    static constexpr quint64 maximumNotifyBody = 1024 * 1024;

    UPNPHTTPServer();
    ~UPNPHTTPServer();

    bool start(std::optional<platform::Error>* error = nullptr);
    bool stop(std::optional<platform::Error>* error = nullptr);
    bool isStarted() const { return m_started; }

    QUrl URL() const;
    QString address() const;
    quint16 port() const;

    void setDelegate(std::weak_ptr<UPNPHTTPServerDelegate> delegate);

    // How long a connection may take to send its request head (a device that connects and
    // never writes is closed then). Set before start.
    void setHeadTimeout(std::chrono::milliseconds timeout) { m_headTimeout = timeout; }
    // The head time-out of servers made from now on (10 s unless changed).
    static void setDefaultHeadTimeout(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<_WSInternalWebServer> m_server;
    bool m_started = false;
    std::chrono::milliseconds m_headTimeout;
    std::mutex m_delegateMutex;
    std::weak_ptr<UPNPHTTPServerDelegate> m_delegate;
};
