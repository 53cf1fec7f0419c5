/*
 * Runs the sleep timer against private D-Bus buses with mock notification and login services. The
 * fixture connects, builds a notification centre and a manager on that connection, and makes the
 * manager the centre's delegate. Tests then schedule a sleep, read the Notify or Suspend calls the
 * mock received, and send signals back as if the user had answered the warning. Most effects
 * arrive through the event loop, so they are awaited with waitUntil, while spinEventLoop gives
 * unwanted effects time to show. The text test needs no bus, and the last test uses buses that
 * cannot be reached.
 */
#include "playback/QVSleepManager.h"

#include "tests/support/PrivateBuses.h"
#include "playback/QVSleepTexts.h"
#include "platform/power/PowerManagement.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusMessage>
#include <QKeyEvent>

using namespace std::chrono_literals;
using platform::UserNotification;

namespace {

// The same string serves as both service name and interface name when signals are emitted.
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString Login = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");

TEST(QVSleepTexts, FixedEnglishDurations) {
    EXPECT_EQ(QVSleepManager::stringWithSleepInterval(900), QStringLiteral("In 15 minutes"));
    EXPECT_EQ(QVSleepManager::stringWithSleepInterval(3600), QStringLiteral("In 1 hour"));
    EXPECT_EQ(QVSleepManager::stringWithSleepInterval(2400), QStringLiteral("In 40 minutes"));
    // The long form drops zero parts, while the short form pads every part after the first to two
    // digits: 3725 s is 3600 + 120 + 5, giving "1h 2m 5s" and "1:02:05". Rounding comes before
    // splitting, so 59.6 becomes 60 and reads "1m" and not "60s".
    const std::tuple<double, const char*, const char*> cases[] = {
        {60, "1m", "1:00"},     {3725, "1h 2m 5s", "1:02:05"}, {59, "59s", "0:59"},
        {600, "10m", "10:00"},  {3600, "1h", "1:00:00"},      {59.6, "1m", "1:00"},
    };
    for (const auto& [seconds, remaining, shortText] : cases) {
        EXPECT_EQ(QVSleepTexts::remainingText(seconds), QString::fromUtf8(remaining)) << seconds;
        EXPECT_EQ(QVSleepTexts::remainingShortText(seconds), QString::fromUtf8(shortText)) << seconds;
    }
    const QList<double> intervals = QVSleepManager::sleepIntervals();
    EXPECT_EQ(intervals, (QList<double>{900, 1800, 2400, 2700, 3600}));
}

class QVSleepManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(buses.isReady()) << "dbus-daemon and python3-dbusmock are needed";
        bus = buses.connection(QStringLiteral("sleep-manager"));
        // The centre is shared with the manager so that tests can look at its scheduled and
        // delivered notifications directly.
        center = std::make_shared<platform::UserNotificationCenter>(bus);
        manager = std::make_unique<QVSleepManager>(std::make_shared<platform::PowerManagement>(bus), center);
        manager->becomeNotificationCenterDelegate();
    }
    // The manager goes first, while its connection and the mock services are still up.
    void TearDown() override { manager.reset(); }

    // Bodies of the Notify calls the server has received.
    QStringList notifiedBodies() {
        QStringList bodies;
        for (const auto& call : buses.calls(Notifications, NotificationsPath)) {
            // Notify takes eight arguments in the desktop notification specification; index 3 is
            // the summary and 4 the body. They are joined as "summary|body", so one string
            // comparison checks both.
            if (call.method == QStringLiteral("Notify") && call.args.size() == 8)
                bodies << call.args.at(3).toString() + u'|' + call.args.at(4).toString();
        }
        return bodies;
    }
    std::optional<PrivateBuses::Call> lastWarningCall() {
        std::optional<PrivateBuses::Call> found;
        for (const auto& call : buses.calls(Notifications, NotificationsPath)) {
            // args.value(3) gives an invalid QVariant when the list is short, so no size check is
            // needed. Each match overwrites the one before, leaving the latest warning.
            if (call.method == QStringLiteral("Notify") && call.args.value(3).toString() == QStringLiteral("Sleep Timer"))
                found = call;
        }
        return found;
    }
    bool warningDelivered() {
        // This asks the centre's own list, not the bus, so it can be true before the server has
        // seen the call.
        for (const auto& n : center->deliveredNotifications()) {
            if (n->identifier == QVSleepManager::WarningIdentifier)
                return true;
        }
        return false;
    }
    // The server id of the warning, from the calls' replies: the mock numbers from 1.
    quint32 warningServerId() {
        quint32 id = 0, counter = 0;
        for (const auto& call : buses.calls(Notifications, NotificationsPath)) {
            if (call.method != QStringLiteral("Notify"))
                continue;
            // Every Notify uses up a number, whatever its summary, so the count must not be
            // limited to warnings. If the third Notify is the latest warning, the id is 3; 0 means
            // there has been none.
            ++counter;
            if (call.args.value(3).toString() == QStringLiteral("Sleep Timer"))
                id = counter;
        }
        return id;
    }
    void emitNotificationSignal(const QString& name, const QString& signature, const QVariantList& args) {
        buses.emitFromMock(Notifications, NotificationsPath, Notifications, name, signature, args);
    }
    // Waits for both the centre and the mock to know of the warning, since a signal carrying its
    // id is only matched once the centre has learned that id. A failed ASSERT leaves this helper
    // but not the calling test.
    void scheduleAndAwaitWarning(double seconds) {
        manager->scheduleSleepWithInterval(seconds);
        ASSERT_TRUE(qvtest::waitUntil([&] { return warningDelivered() && lastWarningCall().has_value(); }));
        ASSERT_TRUE(qvtest::waitUntil([&] { return warningServerId() != 0; }));
        qvtest::spinEventLoop(100ms); // the Notify reply gives the centre its id
    }

    // Members are destroyed in reverse order, so the buses, declared first, outlive everything
    // connected to them.
    PrivateBuses buses;
    // QDBusConnection has no default constructor, so a placeholder is built here and SetUp assigns
    // the real connection.
    QDBusConnection bus{QString()};
    std::shared_ptr<platform::UserNotificationCenter> center;
    std::unique_ptr<QVSleepManager> manager;
};

TEST_F(QVSleepManagerTest, ThirtySecondsWarnsAtOnceWithTheTexts) {
    qvtest::NotificationRecorder recorder({QVSleepManagerDidScheduleSleep});
    scheduleAndAwaitWarning(30);
    EXPECT_EQ(recorder.count(QVSleepManagerDidScheduleSleep), 1);
    const auto call = lastWarningCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args.at(4).toString(), QStringLiteral("Your computer will sleep in 1m\nPress any key to defer"));
    // Actions form a flat list of key and label pairs. The numeric keys are the deferral in
    // seconds, so "600" goes with "Defer 10m".
    EXPECT_EQ(call->args.at(5).toStringList(),
              (QStringList{QStringLiteral("default"), QString(), QStringLiteral("defer"), QStringLiteral("Defer"),
                           QStringLiteral("cancel"), QStringLiteral("Cancel"), QStringLiteral("600"),
                           QStringLiteral("Defer 10m"), QStringLiteral("900"), QStringLiteral("Defer 15m"),
                           QStringLiteral("1800"), QStringLiteral("Defer 30m")}));
    EXPECT_EQ(call->args.at(7).toInt(), 0); // never expires
    EXPECT_TRUE(manager->isSleepScheduled());
    EXPECT_NEAR(manager->timeIntervalUntilSleep(), 30, 1);
    // Only the start is compared, because the seconds keep running down.
    EXPECT_TRUE(manager->timeIntervalUntilSleepShortText()->startsWith(QStringLiteral("- 0:")));
    ASSERT_NE(manager->interceptingWindow(), nullptr);
    // The window that catches the key press is one pixel in size and almost transparent.
    EXPECT_EQ(manager->interceptingWindow()->size(), QSize(1, 1));
    EXPECT_NEAR(manager->interceptingWindow()->windowOpacity(), 0.02, 0.005); // kept in 1/255 steps
}

TEST_F(QVSleepManagerTest, ReschedulingPostsCancelThenSchedule) {
    manager->scheduleSleepWithInterval(1200);
    // The recorder starts after the first scheduling, so it sees only what rescheduling posts: the
    // cancel of the old sleep, then the new schedule.
    qvtest::NotificationRecorder recorder({QVSleepManagerDidScheduleSleep, QVSleepManagerDidCancelScheduledSleep});
    manager->scheduleSleepWithInterval(1500);
    const auto all = recorder.all();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0).name, QString(QVSleepManagerDidCancelScheduledSleep));
    EXPECT_EQ(all.at(1).name, QString(QVSleepManagerDidScheduleSleep));
    EXPECT_EQ(center->scheduledNotifications().size(), 1); // one warning
    manager->cancelScheduledSleep();
    EXPECT_FALSE(manager->isSleepScheduled());
    // With nothing scheduled the interval is -1 and both texts are absent, so callers must not
    // treat the number as a time.
    EXPECT_EQ(manager->timeIntervalUntilSleep(), -1.0);
    EXPECT_FALSE(manager->timeIntervalUntilSleepText());
    EXPECT_FALSE(manager->timeIntervalUntilSleepShortText());
}

// The closing reason decides: 1 (expired) keeps the sleep, while 2 (dismissed) and 3 (closed by a
// call) cancel it.
TEST_F(QVSleepManagerTest, DismissedWarningCancelsExpiredOneStays) {
    scheduleAndAwaitWarning(30);
    const quint32 id = warningServerId();
    emitNotificationSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {id, 1u}); // expired
    qvtest::spinEventLoop(500ms);
    EXPECT_TRUE(manager->isSleepScheduled());
    const auto start = std::chrono::steady_clock::now();
    emitNotificationSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {id, 2u}); // dismissed
    ASSERT_TRUE(qvtest::waitUntil([&] { return !manager->isSleepScheduled(); }));
    // The limit on elapsed time checks that the cancel follows the signal promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return notifiedBodies().contains(QStringLiteral("Quenvo|Sleep Timer Cancelled")); }));

    // Closed by a call (reason 3) ends it too; a closing of an id that is not ours does not.
    scheduleAndAwaitWarning(30);
    emitNotificationSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {9999u, 2u});
    qvtest::spinEventLoop(400ms);
    EXPECT_TRUE(manager->isSleepScheduled());
    // The id is looked up again because the second warning is a new Notify. After a warning and
    // one cancel notice, it counts as 3.
    emitNotificationSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {warningServerId(), 3u});
    EXPECT_TRUE(qvtest::waitUntil([&] { return !manager->isSleepScheduled(); }));
}

// "defer" means 600 seconds, a numeric key its own number of seconds, and "default", a click on
// the notification itself, cancels.
TEST_F(QVSleepManagerTest, ActionsDeferOrCancel) {
    struct Case {
        const char* key;
        double interval; // 0: cancelled
    };
    const Case cases[] = {{"defer", 600}, {"1800", 1800}, {"default", 0}};
    for (const Case& c : cases) {
        scheduleAndAwaitWarning(30);
        const quint32 id = warningServerId();
        // Keys that are not ours, and a signal from someone who does not own the service.
        emitNotificationSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("nan")});
        // "nan" and "1e308" both parse as doubles, so being a number is not enough for a key to be
        // accepted.
        emitNotificationSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("1e308")});
        // This signal has the right path, interface and id; only its sender differs, as it leaves
        // on the test's own connection. If it were accepted, "default" would cancel the sleep and
        // the check for about 30 seconds would fail.
        QDBusMessage forged = QDBusMessage::createSignal(NotificationsPath, Notifications, QStringLiteral("ActionInvoked"));
        forged.setArguments({id, QStringLiteral("default")});
        bus.send(forged);
        qvtest::spinEventLoop(300ms);
        ASSERT_NEAR(manager->timeIntervalUntilSleep(), 30, 2) << c.key;

        emitNotificationSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QString::fromUtf8(c.key)});
        if (c.interval > 0) {
            // The remaining time falls while waiting, so the wait accepts anything above the
            // interval less 5; the tighter check follows.
            EXPECT_TRUE(qvtest::waitUntil([&] { return manager->timeIntervalUntilSleep() > c.interval - 5; })) << c.key;
            EXPECT_NEAR(manager->timeIntervalUntilSleep(), c.interval, 2) << c.key;
        } else {
            EXPECT_TRUE(qvtest::waitUntil([&] { return !manager->isSleepScheduled(); })) << c.key;
        }
        // Clears the deferred sleep so that the next case starts with nothing scheduled.
        manager->cancelScheduledSleep();
    }
}

TEST_F(QVSleepManagerTest, KeyPressDefersTenMinutesWithANotice) {
    scheduleAndAwaitWarning(30);
    ASSERT_NE(manager->interceptingWindow(), nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // sendEvent delivers the key before it returns, so the new interval can be checked at once.
    // The window and the notice are awaited because they change later.
    QApplication::sendEvent(manager->interceptingWindow(), &press);
    EXPECT_NEAR(manager->timeIntervalUntilSleep(), 600, 2);
    EXPECT_TRUE(qvtest::waitUntil([&] { return manager->interceptingWindow() == nullptr; }));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return notifiedBodies().contains(QStringLiteral("Quenvo|Sleep Timer\nYour computer will sleep in 10m"));
    }));
}

TEST_F(QVSleepManagerTest, ShortTimerSuspendsOnceWithoutACancelNotice) {
    qvtest::NotificationRecorder recorder({QVSleepManagerDidCancelScheduledSleep});
    manager->scheduleSleepWithInterval(0.3);
    // Counts Suspend calls on the mock login service. The single argument is logind's interactive
    // flag, which must be false. Polling repeats that check on each pass.
    const auto suspends = [&] {
        int count = 0;
        for (const auto& call : buses.calls(Login, LoginPath)) {
            if (call.method == QStringLiteral("Suspend")) {
                EXPECT_EQ(call.args, QVariantList{false});
                ++count;
            }
        }
        return count;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return suspends() == 1; }));
    // Keeps the loop running after the first Suspend so that a repeated one would be counted.
    qvtest::spinEventLoop(600ms); // three warning checks' worth
    EXPECT_EQ(suspends(), 1);
    EXPECT_FALSE(manager->isSleepScheduled());
    // A sleep that was carried out is not a cancelled one, so neither the notification nor the
    // notice for cancelling may appear.
    EXPECT_EQ(recorder.count(QVSleepManagerDidCancelScheduledSleep), 0);
    EXPECT_FALSE(notifiedBodies().contains(QStringLiteral("Quenvo|Sleep Timer Cancelled")));
    EXPECT_EQ(manager->interceptingWindow(), nullptr);
}

TEST_F(QVSleepManagerTest, PreventionHoldsOneInhibitorWhileAsked) {
    // The objects serve only as identities; their values play no part.
    auto player = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    manager->stopPreventSleepWithObject(other); // never asked: nothing
    manager->preventSleepWithObject(player);
    // Asking twice with the same object counts once: a single stop releases it, and only one
    // inhibitor is held meanwhile.
    manager->preventSleepWithObject(player);
    EXPECT_TRUE(manager->isPreventingSleep());
    EXPECT_TRUE(qvtest::waitUntil([&] { return buses.inhibitorCount() == 1; }));
    manager->stopPreventSleepWithObject(player);
    EXPECT_FALSE(manager->isPreventingSleep());
    EXPECT_TRUE(qvtest::waitUntil([&] { return buses.inhibitorCount() == 0; }));
}

// With the test's unreachable buses (no logind, no notification server) everything goes on.
TEST(QVSleepManagerWithoutBuses, GoesOnWithoutLogindOrNotificationServer) {
    QVSleepManager manager(std::make_shared<platform::PowerManagement>(QDBusConnection::systemBus()),
                           std::make_shared<platform::UserNotificationCenter>(QDBusConnection::sessionBus()));
    manager.becomeNotificationCenterDelegate();
    auto player = std::make_shared<int>(1);
    manager.preventSleepWithObject(player);
    // Without logind no inhibitor can be obtained, so the manager must not claim to prevent sleep;
    // the stop that follows must still be harmless.
    EXPECT_FALSE(manager.isPreventingSleep());
    manager.stopPreventSleepWithObject(player);
    manager.scheduleSleepWithInterval(30);
    // The key-catching window appears even though no server can show the warning.
    EXPECT_TRUE(qvtest::waitUntil([&] { return manager.interceptingWindow() != nullptr; }));
    qvtest::spinEventLoop(300ms); // the warning stays delivered locally: no cancel
    EXPECT_TRUE(manager.isSleepScheduled());
    // Replaces the pending 30 seconds with a timer that runs out almost at once. The schedule must
    // end even though no Suspend call can get through.
    manager.scheduleSleepWithInterval(0.05);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !manager.isSleepScheduled(); }));
}

} // namespace
