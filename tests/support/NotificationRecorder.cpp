/*
 * Keeps a copy of each notification its observers deliver, in one list that the posting threads
 * and the querying threads share under a mutex. The observers hold a pointer to the recorder, so
 * it has to stay in place until they are gone.
 */
#include "tests/support/NotificationRecorder.h"

#include <algorithm>

namespace qvtest {

NotificationRecorder::NotificationRecorder(const QStringList& names) {
    const auto observer = [this](const platform::Notification& notification) { record(notification); };
    if (names.isEmpty())
        m_observers.emplace_back(QString(), nullptr, observer);
    for (const QString& name : names)
        m_observers.emplace_back(name, nullptr, observer);
}

NotificationRecorder::~NotificationRecorder() {
    // m_mutex must not be held here: a delivery that is being waited for may still need it in
    // record().
    m_observers.clear(); // waits for deliveries in progress on other threads
}

int NotificationRecorder::count(const QString& name) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_recorded.cbegin(), m_recorded.cend(),
                                          [&](const platform::Notification& n) { return n.name == name; }));
}

std::optional<platform::Notification> NotificationRecorder::last(const QString& name) const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_recorded.crbegin(); it != m_recorded.crend(); ++it) {
        if (it->name == name)
            return *it;
    }
    return std::nullopt;
}

QList<platform::Notification> NotificationRecorder::all() const {
    std::lock_guard lock(m_mutex);
    // The caller gets a list of its own, which later posts do not change.
    return m_recorded;
}

void NotificationRecorder::clear() {
    std::lock_guard lock(m_mutex);
    m_recorded.clear();
}

void NotificationRecorder::record(const platform::Notification& notification) {
    std::lock_guard lock(m_mutex);
    m_recorded.append(notification);
}

} // namespace qvtest
