#pragma once
// Helpers for the embedded HTTP server's tests: a server fixture on loopback, a raw socket
// client, and real command-line clients (curl, ab) run as processes. Main thread only.

#include "webserver/_WSInternalWebServer.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wstest {

// A delegate that counts what it is told.
class CountingDelegate : public _WSInternalWebServerDelegate {
public:
    int started = 0, stopped = 0, connected = 0, disconnected = 0;
    void webServerDidStart(_WSInternalWebServer*) override { ++started; }
    void webServerDidStop(_WSInternalWebServer*) override { ++stopped; }
    void webServerDidConnect(_WSInternalWebServer*) override { ++connected; }
    void webServerDidDisconnect(_WSInternalWebServer*) override { ++disconnected; }
};

// A connected TCP client to 127.0.0.1 or ::1.
class RawClient {
public:
    RawClient(quint16 port, bool ipv6 = false);
    ~RawClient();
    bool isConnected() const { return m_fd != -1; }
    bool send(const QByteArray& bytes);
    // Everything until the server closes, or what arrived within `timeout`.
    QByteArray readAll(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the server closed the connection within `timeout` (reading and dropping data).
    bool waitForClose(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

// Sends `request` on a fresh connection and returns the whole answer.
QByteArray exchange(quint16 port, const QByteArray& request, bool ipv6 = false);
// The status code of an HTTP answer, or 0.
int statusOf(const QByteArray& answer);
// The value of a header field of an HTTP answer (case-insensitive name).
std::optional<QString> headerOf(const QByteArray& answer, const QString& name);
QByteArray bodyOf(const QByteArray& answer);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program to its end (at most `timeout`), with the event loop turning meanwhile.
ProcessResult run(const QString& program, const QStringList& arguments,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

bool ipv6LoopbackAvailable();
int openDescriptorCount();

} // namespace wstest
