#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace platform {

// One observer. `mutex` guards `removed`, `running` and the release of `observer`;
// `running` counts calls in progress on every thread.
struct NotificationCenter::Registration {
    QString name;
    const void* sender = nullptr;
    Observer observer;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    int running = 0;
};

namespace {

// The registrations being called on this thread, innermost first, so that an observer
// removing itself (or an outer observer) does not wait for itself: a chain of the
// deliveries' own frames. A thread-local with a destructor would register it at the
// thread's first delivery, under the dynamic loader's lock, which a dlopen on another
// thread holds while it loads (GStreamer's decoders' plugin with its 177 libraries, as a
// film opens): the main thread's first notification waited for that whole load.
struct Delivering {
    const void* registration;
    const Delivering* outer;
};
thread_local const Delivering* innermostDelivery = nullptr;

class DeliveringScope {
public:
    explicit DeliveringScope(const void* registration) : m_delivering{registration, innermostDelivery} {
        innermostDelivery = &m_delivering;
    }
    ~DeliveringScope() { innermostDelivery = m_delivering.outer; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;

private:
    Delivering m_delivering;
};

qsizetype deliveriesOnThisThread(const void* registration) {
    qsizetype count = 0;
    for (const Delivering* delivering = innermostDelivery; delivering; delivering = delivering->outer)
        count += delivering->registration == registration;
    return count;
}

} // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers held by other statics may be removed at exit.
    static auto* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString& name, const void* sender,
                                                                  Observer observer) {
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->sender = sender;
    registration->observer = std::move(observer);
    std::lock_guard lock(m_mutex);
    const ObserverToken token = m_nextToken++;
    m_registrations.emplace(token, std::move(registration));
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_registrations.find(token);
        if (found == m_registrations.end())
            return;
        registration = std::move(found->second);
        m_registrations.erase(found);
    }
    const auto own = deliveriesOnThisThread(registration.get());
    std::unique_lock lock(registration->mutex);
    registration->removed = true;
    registration->idle.wait(lock, [&] { return registration->running <= own; });
    if (registration->running == 0)
        registration->observer = nullptr; // releases what the observer captured, now
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [token, registration] : m_registrations) {
            if ((registration->name.isEmpty() || registration->name == name) &&
                (!registration->sender || registration->sender == sender))
                targets.push_back(registration);
        }
    }
    const Notification notification{name, sender, userInfo};
    for (const auto& registration : targets) {
        {
            std::lock_guard lock(registration->mutex);
            if (registration->removed)
                continue;
            ++registration->running;
        }
        {
            const DeliveringScope delivering(registration.get());
            registration->observer(notification);
        }
        {
            std::lock_guard lock(registration->mutex);
            --registration->running;
        }
        registration->idle.notify_all();
    }
}

ScopedObserver::ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverToken token)
    : m_center(&center)
    , m_token(token) {}

ScopedObserver::ScopedObserver(const QString& name, const void* sender, NotificationCenter::Observer observer)
    : m_center(&NotificationCenter::defaultCenter())
    , m_token(m_center->addObserver(name, sender, std::move(observer))) {}

ScopedObserver::~ScopedObserver() {
    reset();
}

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr))
    , m_token(std::exchange(other.m_token, 0)) {}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
        reset();
        m_center = std::exchange(other.m_center, nullptr);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

void ScopedObserver::reset() {
    if (m_center && m_token)
        m_center->removeObserver(m_token);
    m_center = nullptr;
    m_token = 0;
}

} // namespace platform
