/*
 * Runs a one-shot sleep timer and, separately, holds an idle inhibitor while objects ask for it.
 * Scheduling clears the previous state, starts m_sleepTimer and hands the centre a warning dated
 * 60 s before the end. When the centre delivers that warning, a 200 ms poll and a key-catching
 * window start; a key press or a defer action schedules anew, while a warning found missing
 * cancels the sleep. If the timer runs out, the watch and the notices are cleared before the
 * machine is suspended.
 */
#include "playback/QVSleepManager.h"

#include "playback/QVSleepTexts.h"

#include "core/QVLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/power/PowerManagement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

using namespace Qt::StringLiterals;
using platform::UserNotification;

namespace {

constexpr double WarningLeadSeconds = 60;
constexpr int WarningCheckMs = 200;
constexpr int NoticeLifetimeMs = 3000;
constexpr double DeferSeconds = 600;

// Adapter between the centre's delegate interface and the manager, whose bool results it drops. It
// holds a plain reference, so ~QVSleepManager detaches it before the manager goes.
class Forwarder : public platform::UserNotificationCenterDelegate {
public:
    explicit Forwarder(QVSleepManager& manager) : m_manager(manager) {}
    void didDeliverNotification(const std::shared_ptr<UserNotification>& n) override {
        m_manager.handleDeliveredNotification(n);
    }
    void didActivateNotification(const std::shared_ptr<UserNotification>& n) override {
        m_manager.handleActivatedNotification(n);
    }

private:
    QVSleepManager& m_manager;
};

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

const QString QVSleepManager::WarningIdentifier = u"qv-user-notification-sleep"_s;
const QString QVSleepManager::TemporaryIdentifier = u"qv-temporary-user-notification-sleep"_s;

// The instance is never deleted, so the aboutToQuit hook withdraws the notices in place of a
// destructor. The initialiser runs once: the hook is made only if the application object exists by
// the first call.
QVSleepManager& QVSleepManager::sharedManager() {
    static QVSleepManager* shared = [] {
        auto* manager = new QVSleepManager(std::make_shared<platform::PowerManagement>(),
                                           std::make_shared<platform::UserNotificationCenter>());
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [manager] { manager->applicationWillTerminate(); });
        manager->becomeNotificationCenterDelegate();
        return manager;
    }();
    return *shared;
}

QVSleepManager::QVSleepManager(std::shared_ptr<platform::PowerManagement> power,
                               std::shared_ptr<platform::UserNotificationCenter> center)
    : m_power(std::move(power)), m_center(std::move(center)), m_context(std::make_unique<QObject>()) {}

void QVSleepManager::becomeNotificationCenterDelegate() {
    m_forwarder = std::make_unique<Forwarder>(*this);
    m_center->setDelegate(m_forwarder.get());
}

QVSleepManager::~QVSleepManager() {
    // The centre is shared and may outlive the manager, so the forwarder is detached before it is
    // destroyed. Without a forwarder the delegate is not ours to clear.
    if (m_forwarder)
        m_center->setDelegate(nullptr);
    stopWarningWatch();
    if (m_inhibitor)
        m_power->release(*m_inhibitor);
}

QList<double> QVSleepManager::sleepIntervals() {
    return {900, 1800, 2400, 2700, 3600};
}

double QVSleepManager::timeIntervalUntilSleep() const {
    if (!m_sleepTimer)
        return -1.0;
    return static_cast<double>(m_fireTimeMs - nowMs()) / 1000.0;
}

std::optional<QString> QVSleepManager::timeIntervalUntilSleepText() const {
    const double remaining = timeIntervalUntilSleep();
    // Covers both the -1 of no timer and a timer that is overdue. With 0.3 s left the text is
    // "0s", not nothing.
    if (remaining <= 0)
        return std::nullopt;
    return QVSleepTexts::remainingText(remaining);
}

std::optional<QString> QVSleepManager::timeIntervalUntilSleepShortText() const {
    const double remaining = timeIntervalUntilSleep();
    if (remaining <= 0)
        return std::nullopt;
    return u"- %1"_s.arg(QVSleepTexts::remainingShortText(remaining));
}

QString QVSleepManager::stringWithSleepInterval(double seconds) {
    return u"In %1"_s.arg(QVSleepTexts::intervalText(seconds));
}

// Replaces any schedule: observers of a running one get the cancel post, then the schedule post.
// For 900 s the timer starts at 900000 ms and the warning is dated 840 s from now. A negative
// interval counts as 0.
void QVSleepManager::scheduleSleepWithInterval(double seconds, bool showNotification) {
    cancelScheduledSleep();
    const qint64 ms = std::llround(std::clamp(seconds, 0.0, 1e9) * 1000.0);
    m_fireTimeMs = nowMs() + ms;
    m_sleepTimer = std::make_unique<QTimer>();
    m_sleepTimer->setSingleShot(true);
    QObject::connect(m_sleepTimer.get(), &QTimer::timeout, [this] { sleepTimerFired(); });
    m_sleepTimer->start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    scheduleWarning();
    platform::NotificationCenter::defaultCenter().post(QVSleepManagerDidScheduleSleep, this);
    if (showNotification)
        showTemporaryNotice(u"Sleep Timer"_s, u"Your computer will sleep in %1"_s.arg(QVSleepTexts::remainingText(seconds)));
}

void QVSleepManager::scheduleWarning() {
    auto warning = std::make_shared<UserNotification>();
    warning->title = u"Sleep Timer"_s;
    warning->subtitle = u"Your computer will sleep in %1"_s.arg(QVSleepTexts::remainingText(WarningLeadSeconds));
    warning->informativeText = u"Press any key to defer"_s;
    warning->deliveryDate = QDateTime::fromMSecsSinceEpoch(m_fireTimeMs - qint64(WarningLeadSeconds * 1000), Qt::UTC);
    warning->otherButtonTitle = u"Cancel"_s;
    warning->actionButtonTitle = u"Defer"_s;
    warning->identifier = WarningIdentifier;
    // Each identifier is the delay in seconds as text, which handleActivatedNotification parses
    // back: "600" is titled "Defer 10m". The order matters, as the main Defer button takes the
    // first entry.
    for (const int interval : {600, 900, 1800})
        warning->additionalActions.append(
            {QString::number(interval), u"Defer %1"_s.arg(QVSleepTexts::remainingText(interval))});
    // Shown until the user answers it: servers otherwise expire notices within seconds.
    warning->expireTimeout = 0;
    m_userNotification = warning;
    m_center->scheduleNotification(warning);
}

void QVSleepManager::showTemporaryNotice(const QString& subtitle, const QString& text) {
    auto notice = std::make_shared<UserNotification>();
    notice->title = u"Quenvo"_s;
    notice->subtitle = subtitle;
    notice->informativeText = text;
    notice->hasActionButton = false;
    notice->identifier = TemporaryIdentifier;
    m_center->scheduleNotification(notice);
}

void QVSleepManager::cancelScheduledSleepShowingNotification(bool show) {
    // Cleared before the post, so observers already see no sleep scheduled. The post goes out only
    // if a timer existed; the clean-up below runs either way.
    if (m_sleepTimer) {
        m_sleepTimer.reset();
        platform::NotificationCenter::defaultCenter().post(QVSleepManagerDidCancelScheduledSleep, this);
    }
    removeSleepNotifications();
    stopWarningWatch();
    // Comes after the removal, which matches TemporaryIdentifier and would take this new notice
    // away too.
    if (show)
        showTemporaryNotice(u"Sleep Timer Cancelled"_s, QString());
}

void QVSleepManager::removeSleepNotifications() {
    if (m_userNotification) {
        m_center->removeScheduledNotification(m_userNotification);
        m_userNotification.reset();
    }
    // m_userNotification covers only the current warning; the identifiers also find temporary
    // notices, scheduled or delivered.
    const auto isSleepNotice = [](const std::shared_ptr<UserNotification>& n) {
        return n->identifier == WarningIdentifier || n->identifier == TemporaryIdentifier;
    };
    for (const auto& notification : m_center->scheduledNotifications()) {
        if (isSleepNotice(notification))
            m_center->removeScheduledNotification(notification);
    }
    for (const auto& notification : m_center->deliveredNotifications()) {
        if (isSleepNotice(notification))
            m_center->removeDeliveredNotification(notification);
    }
}

void QVSleepManager::stopWarningWatch() {
    m_checkTimer.reset();
    if (m_window) {
        // Detached first, so a key event that reaches the window before its deferred deletion
        // finds no delegate.
        m_window->setSleepManagerWindowDelegate(nullptr);
        m_window->close(); // deletes itself
    }
}

bool QVSleepManager::handleDeliveredNotification(const std::shared_ptr<UserNotification>& notification) {
    if (!notification)
        return false;
    if (notification->identifier == TemporaryIdentifier) {
        // Weak pointers keep the pending removal from extending the life of the notice or the
        // centre, and m_context drops the timer when the manager is destroyed.
        std::weak_ptr<UserNotification> weak = notification;
        const std::weak_ptr<platform::UserNotificationCenter> center = m_center;
        QTimer::singleShot(NoticeLifetimeMs, m_context.get(), [weak, center] {
            const auto notice = weak.lock();
            if (const auto c = center.lock(); notice && c)
                c->removeDeliveredNotification(notice);
        });
        return false;
    }
    if (notification->identifier != WarningIdentifier)
        return false;
    m_checkTimer = std::make_unique<QTimer>();
    QObject::connect(m_checkTimer.get(), &QTimer::timeout, [this] { checkWarning(); });
    m_checkTimer->start(WarningCheckMs);
    // A window still up is kept, so a repeated delivery does not stack windows. Activation asks
    // for the keyboard focus that key presses depend on.
    if (!m_window) {
        m_window = new QVSleepManagerWindow;
        m_window->setSleepManagerWindowDelegate(this);
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    return true;
}

// Once the warning has left the delivered list while the watch still runs, that counts as the user
// dismissing it. Code that withdraws the warning itself must therefore also stop the watch.
void QVSleepManager::checkWarning() {
    for (const auto& notification : m_center->deliveredNotifications()) {
        if (notification->identifier == WarningIdentifier)
            return;
    }
    cancelScheduledSleepShowingNotification(true);
}

void QVSleepManager::windowDidDetectUserActivity(QVSleepManagerWindow& window, QKeyEvent& event) {
    (void)window;
    (void)event;
    // Ended before rescheduling withdraws the warning, whose absence checkWarning would read as a
    // cancel. The key press gives 600 s more, with a fresh warning after 540 s.
    m_checkTimer.reset();
    scheduleSleepWithInterval(DeferSeconds, true);
    stopWarningWatch();
}

bool QVSleepManager::handleActivatedNotification(const std::shared_ptr<UserNotification>& notification) {
    if (!notification || notification->identifier != WarningIdentifier)
        return false;
    double interval = 0;
    switch (notification->activationType) {
    case UserNotification::ContentsClicked:
        cancelScheduledSleepShowingNotification(true);
        return true;
    case UserNotification::ActionButtonClicked:
        interval = notification->additionalActions.isEmpty()
                       ? DeferSeconds
                       : notification->additionalActions.first().identifier.toDouble();
        break;
    case UserNotification::AdditionalActionClicked:
        if (notification->additionalActivationAction)
            interval = notification->additionalActivationAction->identifier.toDouble();
        break;
    default:
        return true;
    }
    if (interval > 0 && std::isfinite(interval))
        scheduleSleepWithInterval(interval, true);
    return true;
}

void QVSleepManager::sleepTimerFired() {
    // The timer is cleared without a cancel notification; the warning's watch and
    // window end here too, so that no "cancelled" notice follows the sleep.
    std::unique_ptr<QTimer> fired = std::move(m_sleepTimer);
    stopWarningWatch();
    removeSleepNotifications();
    m_power->suspend(false);
    fired.release()->deleteLater(); // we run inside its timeout
}

// Keyed by pointer, so asking twice counts once and one stop undoes it. The list holds strong
// references: an object stays alive until it is stopped or the manager goes.
void QVSleepManager::preventSleepWithObject(const std::shared_ptr<void>& object) {
    if (!object || m_sleepPreventers.contains(object))
        return;
    m_sleepPreventers.append(object);
    if (m_sleepPreventers.size() == 1 && !m_inhibitor) {
        m_inhibitor = m_power->inhibit(u"idle"_s, u"Quenvo"_s, u"Playing"_s, u"block"_s);
        if (m_inhibitor)
            QVDebugLog(u"QVSleepManager", u"started preventing sleep"_s);
    }
}

void QVSleepManager::stopPreventSleepWithObject(const std::shared_ptr<void>& object) {
    if (!object || !m_sleepPreventers.removeOne(object))
        return;
    // With A and B listed, stopping A keeps the lock; stopping B empties the list and releases it.
    if (m_sleepPreventers.isEmpty() && m_inhibitor) {
        QVDebugLog(u"QVSleepManager", u"stopped preventing sleep"_s);
        m_power->release(*m_inhibitor);
        m_inhibitor.reset();
    }
}
