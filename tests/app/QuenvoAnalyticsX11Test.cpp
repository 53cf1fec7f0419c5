// The real program's analytics on a private X server against the fake service: focus
// moved to another client's window and back, then SIGTERM. The uploads of that run and of
// the next carry, for the first run's session, its launch, both focus changes and its end.

#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

namespace {

// Before Xlib's headers, whose macro "Status" would rename the fake's enumeration.
void activate(qvtest::FakeCrashService& fake) {
    fake.setStatus(qvtest::FakeCrashService::Status::Activated);
}

} // namespace

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;
using qvtest::PrivateXServer;

namespace {

QProcessEnvironment environmentFor(const QString& display, const FakeCrashService& fake) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
    env.insert(u"SettingsEndpoint"_s, fake.baseUrl().toString());
    env.insert(u"ConfigureEndpoint"_s, fake.baseUrl().toString());
    return env;
}

// xdotool's first output line (a window id), or nothing.
QString xdotool(const QString& display, const QStringList& arguments) {
    const auto output = qvtest::xdotoolOutput(display, arguments, 15000);
    return output ? QString::fromUtf8(*output).section(u'\n', 0, 0).trimmed() : QString();
}

// The first visible window matching an `xdotool search` (by pid, class, ...).
QString visibleWindow(const QString& display, const QStringList& search) {
    QString window;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        window = xdotool(display, QStringList{u"search"_s, u"--onlyvisible"_s} + search);
        return !window.isEmpty();
    }, 30s));
    return window;
}

QString visibleWindowOf(const QString& display, qint64 pid) {
    return visibleWindow(display, {u"--pid"_s, QString::number(pid)});
}

bool focus(const QString& display, const QString& window) {
    return xdotool(display, {u"windowfocus"_s, u"--sync"_s, window}).isEmpty() &&
           !xdotool(display, {u"getwindowfocus"_s}).isEmpty();
}

// The session of each uploaded log (its metadata line's "session_id") and the keys of its
// other records.
QMap<QString, QSet<QByteArray>> keysBySession(const FakeCrashService& fake) {
    QMap<QString, QSet<QByteArray>> sessions;
    for (const auto& upload : fake.uploads()) {
        for (const auto& file : upload.files) {
            if (file.records.isEmpty() || file.records.first().key != "metadata")
                continue;
            const QString session = QJsonDocument::fromJson(file.records.first().payload.value_or(QByteArray()))
                                        .object()
                                        .value(u"session_id"_s)
                                        .toString();
            for (const auto& record : file.records.mid(1))
                sessions[session].insert(record.key);
        }
    }
    return sessions;
}

} // namespace

TEST(QuenvoAnalyticsX11, FocusChangesAndTheEndOfARunAreUploaded) {
    FakeCrashService fake;
    activate(fake);
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    const QString display = server.display();

    QProcess first;
    first.setProcessEnvironment(environmentFor(display, fake));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString window = visibleWindowOf(display, first.processId());
    ASSERT_FALSE(window.isEmpty());
    // A first install's "app_installed" (priority 0) is sent once the settings arrive.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !fake.uploads().isEmpty(); }, 30s));
    const QStringList sessionsBefore = keysBySession(fake).keys();
    ASSERT_EQ(sessionsBefore.size(), 1);
    const QString firstSession = sessionsBefore.first();

    QProcess other;
    QProcessEnvironment otherEnv = QProcessEnvironment::systemEnvironment();
    otherEnv.insert(u"DISPLAY"_s, display);
    other.setProcessEnvironment(otherEnv);
    other.start(u"xmessage"_s, {u"-geometry"_s, u"+600+500"_s, u"elsewhere"_s});
    ASSERT_TRUE(other.waitForStarted(5000));
    const QString otherWindow = visibleWindow(display, {u"--class"_s, u"xmessage"_s}); // it sets no pid
    ASSERT_FALSE(otherWindow.isEmpty());

    ASSERT_TRUE(focus(display, window));
    qvtest::spinEventLoop(300ms);
    ASSERT_TRUE(focus(display, otherWindow));
    qvtest::spinEventLoop(300ms);
    ASSERT_TRUE(focus(display, window));
    qvtest::spinEventLoop(300ms);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    other.kill();
    other.waitForFinished(5000);

    // The next launch sends what the first left behind once its own window takes focus.
    QProcess second;
    second.setProcessEnvironment(environmentFor(display, fake));
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    const QString secondWindow = visibleWindowOf(display, second.processId());
    ASSERT_FALSE(secondWindow.isEmpty());
    const QSet<QByteArray> expected = {"app_launched", "app_became_inactive", "app_became_active", "app_terminated"};
    QSet<QByteArray> seen;
    const bool all = qvtest::waitUntil([&] {
        focus(display, secondWindow);
        seen = keysBySession(fake).value(firstSession);
        return seen.contains(expected);
    }, 60s);
    second.terminate();
    second.waitForFinished(30000);
    EXPECT_TRUE(all) << "the first run's keys: " << QByteArrayList(seen.values()).join(' ').constData();
}
