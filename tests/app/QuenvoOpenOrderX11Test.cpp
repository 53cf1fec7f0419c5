// The real program on a private X server and a private session bus: files handed to the
// running program through the freedesktop Application interface's Open start in the order
// given, every time, as they do from the command line, so that the window left playing is
// always the last one given.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/X11Clients.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using qvtest::ClientWindow;
using qvtest::PrivateXServer;

// A 30 s clip of one colour made by ffmpeg in the test's folder; empty on failure.
QString makeClip(const QString& name, const QString& colour) {
    const QString clip = QDir(qvtest::testRoot()).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"color=c=%1:size=320x240:rate=25:duration=30"_s.arg(colour), u"-c:v"_s, u"libx264"_s,
                               u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, clip});
    const bool made = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(made) << ffmpeg.readAllStandardError().constData();
    return made ? clip : QString();
}

// The program's environment: the display, the bus, the players controller's log, and a
// home and XDG folders of its own.
QProcessEnvironment programEnvironment(const QString& display, const QString& bus) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus);
    env.insert(u"QV_DEBUG"_s, u"playerscontroller"_s);
    const QDir root(QDir(qvtest::testRoot()).filePath(u"open-order"_s));
    for (const auto& [variable, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}}) {
        root.mkpath(QString::fromLatin1(folder));
        env.insert(QString::fromLatin1(variable), root.filePath(QString::fromLatin1(folder)));
    }
    return env;
}

QString readLog(const QString& log) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The clips whose sessions started, in order, as the players controller logs them.
QStringList startsIn(const QString& text) {
    static const QRegularExpression line(u"file://\\S*/(\\w+\\.mp4) starts; closing"_s);
    QStringList clips;
    for (auto match = line.globalMatch(text); match.hasNext();)
        clips << match.next().captured(1);
    return clips;
}

// The colour of the clip shown at `point`: "red", "green", "blue" or "none".
QString colourAt(const QString& display, const QPoint& point) {
    const QColor c = qvtest::grabScreen(display).pixelColor(point);
    const auto near = [&](int r, int g, int b) {
        return std::abs(c.red() - r) < 60 && std::abs(c.green() - g) < 60 && std::abs(c.blue() - b) < 60;
    };
    return near(255, 0, 0) ? u"red"_s : near(0, 255, 0) ? u"green"_s : near(0, 0, 255) ? u"blue"_s : u"none"_s;
}

// org.freedesktop.Application.Open with `uris`, sent with gdbus as a desktop would;
// whether the program answered.
bool callOpen(const QString& bus, const QStringList& uris) {
    QStringList quoted;
    for (const QString& uri : uris)
        quoted << u'\'' + uri + u'\'';
    QProcess gdbus;
    gdbus.start(u"gdbus"_s, {u"call"_s, u"--address"_s, bus, u"--dest"_s, u"com.quenvo.Quenvo"_s, u"--object-path"_s,
                             u"/com/quenvo/Quenvo"_s, u"--method"_s, u"org.freedesktop.Application.Open"_s,
                             u'[' + quoted.join(u", "_s) + u']', u"{}"_s});
    return gdbus.waitForFinished(20000) && gdbus.exitCode() == 0;
}

// The running instance as it is while it quits: it owns the session's name, refuses Open,
// and gives the name up when its process ends, a moment later.
class EndingInstance : public QDBusVirtualObject {
public:
    explicit EndingInstance(QDBusConnection bus)
        : m_bus(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != u"Open"_s)
            return false;
        ++refused;
        connection.send(message.createErrorReply(u"com.quenvo.Quenvo.Error.Ending"_s,
                                                 u"the running instance is ending"_s));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [bus = m_bus] {
                QTimer::singleShot(300ms, [bus]() mutable { bus.unregisterService(u"com.quenvo.Quenvo"_s); });
            },
            Qt::QueuedConnection);
        return true;
    }
    std::atomic<int> refused{0};

private:
    QDBusConnection m_bus;
};

} // namespace

// A film opened from the desktop while the running program quits: the program that ends
// refuses it, and the new start waits for it to go and plays the film itself. The new start
// took the refusal for done, or gave up on an instance that no longer answered, and the film
// opened nothing.
TEST(QuenvoOpenOrderX11, AFilmOpenedWhileTheRunningProgramQuitsPlaysInTheNextStart) {
    const QString clip = makeClip(u"red.mp4"_s, u"red"_s);
    ASSERT_FALSE(clip.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QDBusConnection ending = QDBusConnection::connectToBus(bus.address(), u"ending-instance"_s);
    EndingInstance instance(ending);
    ASSERT_TRUE(ending.registerVirtualObject(u"/com/quenvo/Quenvo"_s, &instance));
    ASSERT_TRUE(ending.registerService(u"com.quenvo.Quenvo"_s));

    const QString log = QDir(qvtest::testRoot()).filePath(u"ending.log"_s);
    QProcess quenvo;
    quenvo.setProcessEnvironment(programEnvironment(server.display(), bus.address()));
    quenvo.setStandardErrorFile(log);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {clip});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QString shown;
    const bool plays = qvtest::waitUntil(
        [&] {
            if (quenvo.state() == QProcess::NotRunning)
                return true;
            const QList<ClientWindow> windows = qvtest::viewableClients(server.display());
            shown =
                windows.size() == 1 ? colourAt(server.display(), windows.first().frame.center()) : QString();
            return shown == u"red"_s;
        },
        60s);
    ASSERT_TRUE(plays) << "shown: " << shown.toStdString() << "\n" << readLog(log).toStdString();
    ASSERT_EQ(quenvo.state(), QProcess::Running) << "the new start ended with " << quenvo.exitCode() << ":\n"
                                                 << readLog(log).toStdString();
    EXPECT_EQ(instance.refused, 1);
    const QDBusConnection watcher = QDBusConnection::connectToBus(bus.address(), u"watcher"_s);
    EXPECT_EQ(watcher.interface()->servicePid(u"com.quenvo.Quenvo"_s).value(), uint(quenvo.processId()))
        << "the new start is the session's instance";
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitCode(), 0) << readLog(log).right(3000).toStdString();
    QDBusConnection::disconnectFromBus(u"ending-instance"_s);
    QDBusConnection::disconnectFromBus(u"watcher"_s);
}

// Green, blue and red in one Open, five times into the running program: each time the
// three sessions start green, blue, red, and one player window is left, playing red.
TEST(QuenvoOpenOrderX11, FilesOpenedThroughDBusStartInTheOrderGivenEveryTime) {
    const QStringList names{u"green.mp4"_s, u"blue.mp4"_s, u"red.mp4"_s};
    QStringList uris;
    for (const auto& [name, colour] : {std::pair{names[0], u"0x00ff00"_s}, {names[1], u"blue"_s}, {names[2], u"red"_s}}) {
        const QString clip = makeClip(name, colour);
        ASSERT_FALSE(clip.isEmpty());
        uris << QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded);
    }
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    const QString log = QDir(qvtest::testRoot()).filePath(u"open-order.log"_s);
    QProcess quenvo;
    quenvo.setProcessEnvironment(programEnvironment(server.display(), bus.address()));
    quenvo.setStandardErrorFile(log);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (shown = qvtest::viewableClients(server.display())).size() == 1; }, 60s))
        << "no main window";
    const Window main = shown.first().id;

    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const qsizetype logged = readLog(log).size();
        ASSERT_TRUE(callOpen(bus.address(), uris)) << "the program did not answer Open";
        const auto starts = [&] { return startsIn(readLog(log).mid(logged)); };
        // Once all three started, one player window is left, playing the last to start.
        QString kept;
        const bool settled = qvtest::waitUntil(
            [&] {
                if (starts().size() < 3)
                    return false;
                QList<ClientWindow> players = qvtest::viewableClients(server.display());
                players.removeIf([&](const ClientWindow& window) { return window.id == main; });
                kept = players.size() == 1 ? colourAt(server.display(), players.first().frame.center()) : QString();
                return kept == starts().last().chopped(4);
            },
            60s);
        ASSERT_TRUE(settled) << starts().join(u", "_s).toStdString() << "\n" << readLog(log).mid(logged).toStdString();
        EXPECT_EQ(starts().join(u", "_s).toStdString(), names.join(u", "_s).toStdString());
        EXPECT_EQ(kept.toStdString(), "red");
    }
    // SIGTERM after files came through D-Bus ends the program cleanly.
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit)
        << "signal " << quenvo.exitCode() << "\n" << readLog(log).right(3000).toStdString();
    EXPECT_EQ(quenvo.exitCode(), 0) << readLog(log).right(3000).toStdString();
}
