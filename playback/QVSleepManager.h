#pragma once
// The sleep timer and idle-sleep prevention.
// - The sleep timer suspends the machine after an interval, warning one minute before
//   with a notification from which the user can defer (any key, its button, an extra
//   action) or cancel.
// - Prevention holds one logind "idle" inhibitor lock while at least one object (a
//   playing player) asks for it.
// Main thread only. Power management and the notification centre come by injection;
// the shared instance uses the system and session buses.

#include "playback/QVSleepManagerWindow.h"

#include "platform/notifications/UserNotificationCenter.h"

#include <QLatin1StringView>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class QTimer;

namespace platform {
class PowerManagement;
}

inline constexpr QLatin1StringView QVSleepManagerDidScheduleSleep{"QVSleepManagerDidScheduleSleep"};
inline constexpr QLatin1StringView QVSleepManagerDidCancelScheduledSleep{"QVSleepManagerDidCancelScheduledSleep"};

class QVSleepManager : public QVSleepManagerWindowDelegate {
public:
    static const QString WarningIdentifier;   // "qv-user-notification-sleep"
    static const QString TemporaryIdentifier; // "qv-temporary-user-notification-sleep"

    static QVSleepManager& sharedManager();

    QVSleepManager(std::shared_ptr<platform::PowerManagement> power,
                   std::shared_ptr<platform::UserNotificationCenter> center);
    ~QVSleepManager() override;
    QVSleepManager(const QVSleepManager&) = delete;
    QVSleepManager& operator=(const QVSleepManager&) = delete;

    platform::UserNotificationCenter& notificationCenter() const { return *m_center; }
    // Makes the manager the centre's delegate (what the application does when nothing
    // else needs the centre's notifications).
    void becomeNotificationCenterDelegate();

    // 900, 1800, 2400, 2700, 3600 seconds.
    static QList<double> sleepIntervals();
    bool isSleepScheduled() const { return m_sleepTimer != nullptr; }
    // Seconds to the sleep, -1 when none is scheduled.
    double timeIntervalUntilSleep() const;
    // "1h 2m 5s"; nothing when no time remains.
    std::optional<QString> timeIntervalUntilSleepText() const;
    // "- 1:02:05"; nothing when no time remains.
    std::optional<QString> timeIntervalUntilSleepShortText() const;
    // "In 15 minutes".
    static QString stringWithSleepInterval(double seconds);

    void scheduleSleepWithInterval(double seconds, bool showNotification = false);
    void cancelScheduledSleep() { cancelScheduledSleepShowingNotification(false); }
    void cancelScheduledSleepShowingNotification(bool show);

    void preventSleepWithObject(const std::shared_ptr<void>& object);
    void stopPreventSleepWithObject(const std::shared_ptr<void>& object);
    bool isPreventingSleep() const { return m_inhibitor.has_value(); }

    // What the application hands over from the notification centre; true for the warning.
    bool handleDeliveredNotification(const std::shared_ptr<platform::UserNotification>& notification);
    bool handleActivatedNotification(const std::shared_ptr<platform::UserNotification>& notification);

    void windowDidDetectUserActivity(QVSleepManagerWindow& window, QKeyEvent& event) override;
    // The intercepting window while the warning is shown.
    QVSleepManagerWindow* interceptingWindow() const { return m_window.data(); }

    void applicationWillTerminate() { removeSleepNotifications(); }

private:
    void scheduleWarning();
    void showTemporaryNotice(const QString& subtitle, const QString& text);
    void removeSleepNotifications();
    void stopWarningWatch();
    void checkWarning();
    void sleepTimerFired();

    std::shared_ptr<platform::PowerManagement> m_power;
    std::shared_ptr<platform::UserNotificationCenter> m_center;
    std::unique_ptr<QTimer> m_sleepTimer;
    qint64 m_fireTimeMs = 0; // since the epoch
    std::shared_ptr<platform::UserNotification> m_userNotification;
    std::unique_ptr<QTimer> m_checkTimer;
    QPointer<QVSleepManagerWindow> m_window;
    QList<std::shared_ptr<void>> m_sleepPreventers;
    std::optional<int> m_inhibitor;
    std::unique_ptr<QObject> m_context; // of the notice-removal timers
    std::unique_ptr<platform::UserNotificationCenterDelegate> m_forwarder;
};
