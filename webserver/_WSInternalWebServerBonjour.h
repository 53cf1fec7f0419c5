#pragma once
// Publishes the server over DNS-SD through the Avahi daemon, then resolves the published
// service to learn the host name it is reachable at. Avahi calls back on its own thread;
// every result is handed to the server on the main queue. Created and destroyed on the
// main thread by the server.

#include <QString>

#include <memory>
#include <optional>

class _WSInternalWebServer;

class _WSInternalWebServerBonjour {
public:
    // Nothing when no Avahi daemon can be reached.
    static std::unique_ptr<_WSInternalWebServerBonjour> create(std::weak_ptr<_WSInternalWebServer> server,
                                                               const QString& name, const QString& type,
                                                               quint16 port);
    ~_WSInternalWebServerBonjour();

    // What the resolution reported; nothing before it or when empty.
    std::optional<QString> resolvedName() const;
    std::optional<QString> resolvedType() const;
    std::optional<QString> resolvedHostName() const;

    struct State;

private:
    explicit _WSInternalWebServerBonjour(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
