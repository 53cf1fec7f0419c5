#pragma once
// One running instance per desktop session. The first start exports the freedesktop
// Application interface (Open, Activate) and then owns the bus name; a later start finds
// the name taken, hands its URIs to the owner and ends. The owner answers every call at
// once and delivers its URIs on the next turn of the event loop, in the order they came,
// so that a caller never waits for players to be made.
//
// Main thread only. The bus comes by injection (the session bus in the program).

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static const QString ServiceName; // "com.quenvo.Quenvo"
    static const QString ObjectPath;  // "/com/quenvo/Quenvo"
    static const QString Interface;   // "org.freedesktop.Application"

    struct Handlers {
        std::function<void(const QList<QUrl>&)> open; // the URIs of one Open call, in order
        std::function<void()> activate;               // Activate, or an Open without URIs
    };

    enum class Claim {
        Owner,     // this process is the instance; calls now reach the handlers
        Taken,     // another process owns the name
        NoBus,     // no session bus: run alone
    };

    SingleInstance(QDBusConnection bus, Handlers handlers, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Exports the interface, then asks for the name (never queued behind its owner).
    Claim claim();

    // Hands `uris` to the owner of the name (Activate when empty). An error's text, or
    // nothing when the owner answered within `timeout`.
    static std::optional<QString> forward(QDBusConnection bus, const QStringList& uris,
                                          std::chrono::milliseconds timeout);

    // Called by the exported interface.
    void deliverOpen(const QStringList& uris);
    void deliverActivate();

private:
    QDBusConnection m_bus;
    Handlers m_handlers;
    bool m_exported = false;
};

} // namespace platform
