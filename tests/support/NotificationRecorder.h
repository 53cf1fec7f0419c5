#pragma once
// Records the notifications posted through NotificationCenter::defaultCenter()
// while it lives, for tests that check what was posted. Posts may come from any
// thread; the queries may be called from any thread (typically the test's main
// thread, inside qvtest::waitUntil). Its observers are removed in its destructor.

#include "platform/foundation/NotificationCenter.h"

#include <QList>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace qvtest {

class NotificationRecorder {
public:
    // Records the notifications named in `names`, or every notification when it is empty.
    explicit NotificationRecorder(const QStringList& names = {});
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // How many notifications named `name` were recorded.
    int count(const QString& name) const;
    // The latest notification named `name`, if any.
    std::optional<platform::Notification> last(const QString& name) const;
    // Every recorded notification, in the order they were posted.
    QList<platform::Notification> all() const;
    void clear();

private:
    void record(const platform::Notification& notification);

    mutable std::mutex m_mutex;
    QList<platform::Notification> m_recorded;
    std::vector<platform::ScopedObserver> m_observers; // last: removed before the rest goes
};

} // namespace qvtest
