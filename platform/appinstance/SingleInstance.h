#pragma once
// One running instance per desktop session. The first start exports the freedesktop
// Application interface (Open, Activate) and then owns the bus name; a later start finds
// the name taken, hands its URIs to the owner and ends. The owner answers every call at
// once and delivers its URIs on the next turn of the event loop, in the order they came,
// so that a caller never waits for players to be made.
//
// An owner that is ending (its quit under way, or past its event loop) would take a file and
// never open it: it refuses calls instead ("com.quenvo.Quenvo.Error.Ending"), or cannot
// answer at all, and the later start waits for the name to be free and becomes the instance.
//
// Main thread only. The bus comes by injection (the session bus in the program).

#include <QDBusConnection>
#include <QDBusMessage>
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
        std::function<bool()> ending;                 // true once the program ends: calls are refused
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

    // Whether the name has no owner within `limit` (an owner that is ending gives it up as
    // its process ends).
    static bool waitUntilNameIsFree(QDBusConnection bus, std::chrono::milliseconds limit);

    // The error an ending owner answers with.
    static const QString EndingError; // "com.quenvo.Quenvo.Error.Ending"

    // Called by the exported interface: true when the call was refused (answered with
    // EndingError) because the program is ending.
    bool refuses(const QDBusMessage& call);

    // Called by the exported interface.
    void deliverOpen(const QStringList& uris);
    void deliverActivate();

private:
    QDBusConnection m_bus;
    Handlers m_handlers;
    bool m_exported = false;
};

} // namespace platform
