#pragma once
// Named notifications broadcast within the process: a poster calls post() and
// every observer registered for that name (and, optionally, that sender) runs
// synchronously on the posting thread before post() returns.
//
// Thread rules: every member may be called from any thread. Observers are called
// outside the centre's lock, so an observer may post, add or remove observers.
// removeObserver() guarantees that the observer is not called afterwards: it
// waits for calls of that observer still running on *other* threads to return
// (a call on the removing thread itself, i.e. removal from inside the observer,
// is not waited for). So an object may remove its observer in its destructor and
// die safely; it must not hold a lock that its own observer takes while removing.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

struct Notification {
    QString name;
    const void* sender = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverToken = quint64;

    // The process-wide centre, made on first use.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Registers `observer` for notifications named `name` (an empty name: every
    // name) posted by `sender` (null: any sender). Observers of one post run in
    // the order they were added. The token is never 0.
    [[nodiscard]] ObserverToken addObserver(const QString& name, const void* sender, Observer observer);

    // Unregisters the observer; unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);

    // Delivers a notification to the observers registered when the post begins.
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Registration;

    mutable std::mutex m_mutex;
    std::map<ObserverToken, std::shared_ptr<Registration>> m_registrations;
    ObserverToken m_nextToken = 1;
};

// Owns one registration and removes it when destroyed or reset. Move-only.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverToken token);
    // Registers with the default centre.
    ScopedObserver(const QString& name, const void* sender, NotificationCenter::Observer observer);
    ~ScopedObserver();

    ScopedObserver(ScopedObserver&& other) noexcept;
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

    // Removes the registration now (if any).
    void reset();
    NotificationCenter::ObserverToken token() const { return m_token; }
    explicit operator bool() const { return m_token != 0; }

private:
    NotificationCenter* m_center = nullptr;
    NotificationCenter::ObserverToken m_token = 0;
};

} // namespace platform
