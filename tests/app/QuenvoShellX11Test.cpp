// The real program on a private X server, driven with real X input as a new user would:
// texts from outside shown as typed in its alerts, arguments and addresses it cannot
// open, several files at once, one owner for each key of a player window, a minimised
// main window brought back by a second start, and one alert for one Return.

#include "tests/support/StoredDefaults.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/X11Clients.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;

namespace {

using qvtest::ClientWindow;
using qvtest::PrivateXServer;

// A clip of one colour made by ffmpeg in the test's folder; empty on failure.
QString makeClip(const QString& name, const QString& colour) {
    const QString clip = QDir(qvtest::testRoot()).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=%1:size=320x240:rate=25:duration=30").arg(colour), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    const bool made = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(made) << ffmpeg.readAllStandardError().constData();
    return made ? clip : QString();
}

// The real program's environment on `display`: a home and XDG folders of its own in the
// test's folder, so that no earlier start's defaults (its launch count, which asks to sign
// in at the sixth) reach it.
QProcessEnvironment programEnvironment(const QString& display) {
    static int starts = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    const QDir root(QDir(qvtest::testRoot()).filePath(QStringLiteral("start-%1").arg(++starts)));
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};
    for (const auto& folder : folders) {
        root.mkpath(QString::fromLatin1(folder.folder));
        env.insert(QString::fromLatin1(folder.variable), root.filePath(QString::fromLatin1(folder.folder)));
    }
    return env;
}

void startQuenvo(QProcess& quenvo, const QProcessEnvironment& env, const QStringList& arguments) {
    quenvo.setProcessEnvironment(env);
    quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
}

bool xdotool(const QString& display, const QStringList& arguments) {
    return qvtest::xdotool(display, arguments);
}

bool key(const QString& display, const QString& keys) {
    return xdotool(display, {QStringLiteral("key"), keys});
}

bool focus(const QString& display, Window window) {
    return xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
}

// Waits until the program shows `count` windows; they are then in `shown`.
bool waitForWindows(const QString& display, qsizetype count, QList<ClientWindow>& shown,
                    std::chrono::milliseconds timeout = 60s) {
    return qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(display);
            return shown.size() == count;
        },
        timeout);
}

// Presses Ctrl+T once `window` holds the keyboard; whether `floats` then comes to hold.
// Pressed once: Ctrl+T toggles, and a second press while a slow program had not read the
// first yet would undo it. The bound is a safety net, not a moment.
bool pressControlT(const QString& display, Window window, const std::function<bool()>& floats) {
    return qvtest::waitForFocus(display, window, 30s) && key(display, QStringLiteral("ctrl+t")) &&
           qvtest::waitUntil(floats, 30s);
}

// Starts the program with no arguments on `server`; true once its main window shows, which
// is then `main`.
bool startWithMainWindow(const PrivateXServer& server, QProcess& quenvo, ClientWindow& main) {
    startQuenvo(quenvo, programEnvironment(server.display()), {});
    QList<ClientWindow> shown;
    if (!quenvo.waitForStarted(5000) || !waitForWindows(server.display(), 1, shown))
        return false;
    main = shown.first();
    return true;
}

// The window of `shown` that is not in `before`.
ClientWindow newWindow(const QList<ClientWindow>& before, const QList<ClientWindow>& shown) {
    for (const ClientWindow& window : shown)
        if (std::none_of(before.begin(), before.end(), [&](const ClientWindow& old) { return old.id == window.id; }))
            return window;
    return {};
}

// `rect` of the screen once something is drawn there (dark text on a light window: a
// mapped window is black, then blank, before it paints).
QImage drawnPart(const QString& display, const QRect& rect) {
    QImage part;
    (void)qvtest::waitUntil(
        [&] {
            part = qvtest::grabScreen(display).copy(rect);
            int light = 0, dark = 0;
            for (int y = 0; y < part.height(); y += 2)
                for (int x = 0; x < part.width(); x += 2) {
                    const int lightness = part.pixelColor(x, y).lightness();
                    light += lightness > 200;
                    dark += lightness < 80;
                }
            return light > 100 && dark > 20;
        },
        10s);
    return part;
}

// Puts `text` on the clipboard of `display` (xclip keeps it until killed).
class Clipboard {
public:
    Clipboard(const QString& display, const QByteArray& text) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_xclip.setProcessEnvironment(env);
        m_xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        m_xclip.waitForStarted(5000);
        m_xclip.write(text);
        m_xclip.waitForBytesWritten(5000);
        m_xclip.closeWriteChannel();
        // xclip owns the selection only once it has read all its input: a paste before
        // then pastes nothing (a large text takes a few turns of the pipe).
        (void)qvtest::waitUntil(
            [&] {
                QProcess read;
                read.setProcessEnvironment(env);
                read.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
                return read.waitForFinished(5000) && read.readAllStandardOutput() == text;
            },
            10s);
    }
    ~Clipboard() {
        m_xclip.kill();
        m_xclip.waitForFinished(5000);
    }

private:
    QProcess m_xclip;
};

} // namespace

// A copied magnet whose name is markup is offered with its name as typed: the offer grows
// to hold every character, where markup would have drawn "BOLD link" in the space of the
// plain name.
TEST(QuenvoShellX11, TheClipboardOfferShowsAMarkupNameAsTyped) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    ClientWindow mainWindow;
    ASSERT_TRUE(startWithMainWindow(server, quenvo, mainWindow)) << "no main window";
    const QList<ClientWindow> main = {mainWindow};
    QList<ClientWindow> shown;

    const auto offerOf = [&](const QByteArray& name) {
        const QByteArray magnet = "magnet:?xt=urn:btih:" + QByteArray::number(qHash(name), 16).rightJustified(40, '0') +
                                  "&dn=" + QUrl::toPercentEncoding(QString::fromUtf8(name));
        Clipboard clipboard(server.display(), magnet);
        QList<ClientWindow> offered;
        EXPECT_TRUE(waitForWindows(server.display(), 2, offered, 15s)) << "no offer for " << name.constData();
        return newWindow(main, offered);
    };
    const ClientWindow plain = offerOf("BOLD link");
    ASSERT_NE(plain.id, 0u);
    // Escape once the offer has the keyboard, not as soon as it is on the screen.
    ASSERT_TRUE(qvtest::waitForFocus(server.display(), plain.id)) << "the offer never took the keyboard";
    ASSERT_TRUE(key(server.display(), QStringLiteral("Escape")));
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown, 10s)) << "Escape left the offer";

    const ClientWindow marked = offerOf(R"(<b>BOLD</b> <a href="http://127.0.0.1:9/clicked">link</a>)");
    ASSERT_NE(marked.id, 0u);
    drawnPart(server.display(), marked.frame).save(qvtest::path(QV_SHELL_X11_SHOTS "/pasteboard-offer.png"));
    // Forty-odd characters more: a line more, or a wider offer.
    EXPECT_TRUE(marked.frame.height() >= plain.frame.height() + 10 || marked.frame.width() >= plain.frame.width() + 60)
        << "offers " << plain.frame.width() << "x" << plain.frame.height() << " and " << marked.frame.width() << "x"
        << marked.frame.height();
    ASSERT_TRUE(qvtest::waitForFocus(server.display(), marked.id)) << "the offer never took the keyboard";
    ASSERT_TRUE(key(server.display(), QStringLiteral("Escape")));
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    EXPECT_EQ(quenvo.exitCode(), 0);
}

// An argument that opens nothing is named in an alert, and answering it ends the program
// with status 1, as a file that cannot be played does.
TEST(QuenvoShellX11, AnArgumentThatOpensNothingIsSaidAndAnsweringItEndsWithStatusOne) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    startQuenvo(quenvo, programEnvironment(server.display()), {QStringLiteral("quenvo://bogus")});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no alert";
    drawnPart(server.display(), shown.first().frame).save(qvtest::path(QV_SHELL_X11_SHOTS "/cannot-open-argument.png"));
    ASSERT_TRUE(focus(server.display(), shown.first().id));
    ASSERT_TRUE(key(server.display(), QStringLiteral("Return")));
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s))) << "the program outlived its answered alert";
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 1);
}

namespace {

// The open-URL history stored in the program's defaults under `configFolder`; none when
// the program wrote no defaults there.
std::optional<QStringList> storedURLHistory(const QString& configFolder) {
    QDirIterator files(configFolder, {QStringLiteral("com.quenvo.Quenvo.defaults")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (!files.hasNext())
        return std::nullopt;
    return qvtest::storedDefault(files.next(), QStringLiteral("url-history")).toStringList();
}

} // namespace

// Open URL with Return: a bad address gets one alert (answered by one Return), and an
// address the program cannot open gets an alert naming it and stays out of the history.
TEST(QuenvoShellX11, OpenURLAnswersEachReturnOnceAndKeepsOnlyOpenedAddresses) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    const QProcessEnvironment env = programEnvironment(server.display());
    startQuenvo(quenvo, env, {});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no main window";
    ASSERT_TRUE(focus(server.display(), shown.first().id));
    ASSERT_TRUE(key(server.display(), QStringLiteral("ctrl+l")));
    const ClientWindow main = shown.first();
    ASSERT_TRUE(waitForWindows(server.display(), 2, shown, 10s)) << "no open-URL dialog";
    const ClientWindow dialog = newWindow({main}, shown);

    for (const QString& address : {QStringLiteral("www.x.com/a"), QStringLiteral("quenvo://bogus")}) {
        SCOPED_TRACE(address.toStdString());
        // Each key goes to the window that holds the keyboard when it comes: the dialog,
        // then its alert, once each has taken it (a window shows before its program has
        // given it the keyboard, on a loaded machine a long moment before).
        ASSERT_TRUE(qvtest::waitForFocus(server.display(), dialog.id)) << "the dialog never took the keyboard";
        ASSERT_TRUE(qvtest::typeIntoField(server.display(), address)) << "the field never held the address";
        ASSERT_TRUE(key(server.display(), QStringLiteral("Return")));
        ASSERT_TRUE(waitForWindows(server.display(), 3, shown, 10s)) << "no alert";
        const QList<ClientWindow> withoutAlert = {main, dialog};
        ASSERT_TRUE(qvtest::waitForFocus(server.display(), newWindow(withoutAlert, shown).id))
            << "the alert never took the keyboard";
        // One Return answers the one alert; a second alert stacked under it would stay.
        ASSERT_TRUE(key(server.display(), QStringLiteral("Return")));
        EXPECT_TRUE(waitForWindows(server.display(), 2, shown, 10s)) << "windows left: " << shown.size();
    }
    ASSERT_TRUE(key(server.display(), QStringLiteral("Escape")));
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown, 10s));
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    const auto history = storedURLHistory(env.value(QStringLiteral("XDG_CONFIG_HOME")));
    ASSERT_TRUE(history) << "no defaults stored";
    EXPECT_TRUE(history->filter(QStringLiteral("bogus")).isEmpty()) << history->join(u' ').toStdString();
    EXPECT_TRUE(history->filter(QStringLiteral("x.com")).isEmpty()) << history->join(u' ').toStdString();
}

namespace {

bool near(const QColor& c, int r, int g, int b) {
    return std::abs(c.red() - r) < 60 && std::abs(c.green() - g) < 60 && std::abs(c.blue() - b) < 60;
}

} // namespace

namespace {

// Starts the program with its standard error (its log) written to `log`.
void startQuenvoLogging(QProcess& quenvo, QProcessEnvironment env, const QStringList& arguments, const QString& log) {
    env.insert(QStringLiteral("QV_DEBUG"), QStringLiteral("playerscontroller"));
    quenvo.setProcessEnvironment(env);
    quenvo.setStandardErrorFile(log);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
}

QString readLog(const QString& log) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whether the log says that the clip named `name` reached `state`.
bool logSaysState(const QString& log, int state, const QString& name) {
    return readLog(log).contains(
        QRegularExpression(QStringLiteral("state %1 of file://\\S*/%2\\b").arg(state).arg(QRegularExpression::escape(name))));
}

// The clips whose sessions started (the log's " starts; closing" lines), in order, by file name.
QStringList startsInLog(const QString& log) {
    const QRegularExpression line(QStringLiteral("file://\\S*/(\\w+\\.mp4) starts; closing"));
    QStringList clips;
    for (auto match = line.globalMatch(readLog(log)); match.hasNext();)
        clips << match.next().captured(1);
    return clips;
}

// The colour of the clip shown at `point` of the screen: "red", "green", "blue" or "none".
QString colourAt(const QString& display, const QPoint& point) {
    const QColor c = qvtest::grabScreen(display).pixelColor(point);
    return near(c, 255, 0, 0) ? QStringLiteral("red")
           : near(c, 0, 255, 0) ? QStringLiteral("green")
           : near(c, 0, 0, 255) ? QStringLiteral("blue") : QStringLiteral("none");
}

} // namespace

// One session at a time: three files on the command line make three players in the order
// given, and each session closes the others as it starts, so that one window is left,
// playing the last to start, and no alert.
TEST(QuenvoShellX11, SeveralFilesStartInTurnAndLeaveOnePlayingWindow) {
    const QString red = makeClip(QStringLiteral("red.mp4"), QStringLiteral("red"));
    const QString green = makeClip(QStringLiteral("green.mp4"), QStringLiteral("0x00ff00"));
    const QString blue = makeClip(QStringLiteral("blue.mp4"), QStringLiteral("blue"));
    ASSERT_FALSE(red.isEmpty() || green.isEmpty() || blue.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    const QString log = QDir(qvtest::testRoot()).filePath(QStringLiteral("three-files.log"));
    QProcess quenvo;
    startQuenvoLogging(quenvo, programEnvironment(server.display()), {red, green, blue}, log);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    // Each session starts, in the order given (whatever order the files' addresses are
    // resolved in), and once the last to start plays, the others are gone.
    const QStringList given{QStringLiteral("red.mp4"), QStringLiteral("green.mp4"), QStringLiteral("blue.mp4")};
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QStringList starts = startsInLog(log);
            return starts.size() >= 3 && QSet<QString>(starts.begin(), starts.end()).size() == 3 &&
                   logSaysState(log, 3, starts.last());
        },
        60s))
        << readLog(log).toStdString();
    EXPECT_EQ(startsInLog(log), given);
    const QString last = startsInLog(log).last();
    QList<ClientWindow> shown;
    const bool one = qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(server.display());
            return shown.size() == 1 && colourAt(server.display(), shown.first().frame.center()) == last.chopped(4);
        },
        30s);
    qvtest::grabScreen(server.display()).save(qvtest::path(QV_SHELL_X11_SHOTS "/three-files-one-player.png"));
    ASSERT_TRUE(one) << shown.size() << " windows, the last start " << last.toStdString();
    EXPECT_EQ(startsInLog(log).size(), 3) << readLog(log).toStdString();
    EXPECT_FALSE(readLog(log).contains(QStringLiteral("alert:"))) << readLog(log).toStdString();
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    EXPECT_EQ(quenvo.exitCode(), 0);
}

// A file handed over through D-Bus Open while another plays closes the first player.
TEST(QuenvoShellX11, AFileOpenedThroughDBusWhileAnotherPlaysClosesTheFirst) {
    const QString red = makeClip(QStringLiteral("red.mp4"), QStringLiteral("red"));
    const QString green = makeClip(QStringLiteral("green.mp4"), QStringLiteral("0x00ff00"));
    ASSERT_FALSE(red.isEmpty() || green.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const QString log = QDir(qvtest::testRoot()).filePath(QStringLiteral("open-while-playing.log"));
    QProcess first;
    startQuenvoLogging(first, env, {red}, log);
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return logSaysState(log, 3, QStringLiteral("red.mp4")); }, 60s))
        << readLog(log).toStdString();

    QProcess second;
    startQuenvo(second, env, {green});
    ASSERT_TRUE(second.waitForFinished(qvtest::scaledMs(60s)));
    EXPECT_EQ(second.exitCode(), 0);
    QList<ClientWindow> shown;
    const bool one = qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(server.display());
            return startsInLog(log) == QStringList{QStringLiteral("red.mp4"), QStringLiteral("green.mp4")} &&
                   shown.size() == 1 && colourAt(server.display(), shown.first().frame.center()) == QStringLiteral("green");
        },
        60s);
    EXPECT_TRUE(one) << shown.size() << " windows\n" << readLog(log).toStdString();
    EXPECT_TRUE(readLog(log).contains(QStringLiteral("green.mp4 starts; closing 1 other players")));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(qvtest::scaledMs(20s)));
}

// Under openbox with the main window shown (started without arguments, a clip handed
// over through D-Bus Open): Ctrl+T in the player floats it, and no key is ambiguous.
TEST(QuenvoShellX11, ControlTFloatsAPlayerWindowBesideTheMainWindow) {
    const QString red = makeClip(QStringLiteral("red.mp4"), QStringLiteral("red"));
    ASSERT_FALSE(red.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    qvtest::Openbox openbox(server.display());
    ASSERT_TRUE(openbox.runs());
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const QString log = QDir(qvtest::testRoot()).filePath(QStringLiteral("float-beside-main.log"));
    QProcess quenvo;
    startQuenvoLogging(quenvo, env, {}, log);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no main window";
    const QList<ClientWindow> main = shown;

    QProcess second;
    startQuenvo(second, env, {red});
    ASSERT_TRUE(second.waitForFinished(qvtest::scaledMs(60s)));
    ASSERT_TRUE(waitForWindows(server.display(), 2, shown)) << "no player";
    const ClientWindow player = newWindow(main, shown);
    ASSERT_NE(player.id, 0u);
    ASSERT_TRUE(qvtest::waitUntil([&] { return colourAt(server.display(), player.frame.center()) == QStringLiteral("red"); }, 60s))
        << "the clip never showed";
    ASSERT_FALSE(qvtest::hasNetWMState(server.display(), player.id, "_NET_WM_STATE_ABOVE"));
    ASSERT_TRUE(focus(server.display(), player.id));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(server.display()) == player.id; }, 10s));
    // The player floats in its own X window, shown all along: no other takes its place.
    const auto floats = [&] {
        const auto windows = qvtest::viewableClients(server.display());
        return windows.size() == 2 && newWindow(main, windows).id == player.id &&
               qvtest::hasNetWMState(server.display(), player.id, "_NET_WM_STATE_ABOVE");
    };
    EXPECT_TRUE(pressControlT(server.display(), player.id, floats)) << "Ctrl+T did not float the window";
    EXPECT_FALSE(qvtest::hasNetWMState(server.display(), main.first().id, "_NET_WM_STATE_ABOVE"));
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    EXPECT_FALSE(readLog(log).contains(QStringLiteral("Ambiguous shortcut"))) << readLog(log).toStdString();
}

// Under openbox, Ctrl+T in a player window floats it above the others.
TEST(QuenvoShellX11, ControlTFloatsAPlayerWindow) {
    const QString red = makeClip(QStringLiteral("red.mp4"), QStringLiteral("red"));
    ASSERT_FALSE(red.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    qvtest::Openbox openbox(server.display());
    ASSERT_TRUE(openbox.runs());
    QProcess quenvo;
    startQuenvo(quenvo, programEnvironment(server.display()), {red});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no player";
    const Window player = shown.first().id;
    // Once it plays, in front and active.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage screen = qvtest::grabScreen(server.display());
            return near(screen.pixelColor(shown.first().frame.center()), 255, 0, 0);
        },
        60s))
        << "the clip never showed";
    ASSERT_FALSE(qvtest::hasNetWMState(server.display(), player, "_NET_WM_STATE_ABOVE"));
    ASSERT_TRUE(focus(server.display(), player));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(server.display()) == player; }, 10s));
    // The player floats in its own X window, shown all along: no other takes its place.
    const auto floats = [&] {
        const auto windows = qvtest::viewableClients(server.display());
        return windows.size() == 1 && windows.first().id == player &&
               qvtest::hasNetWMState(server.display(), player, "_NET_WM_STATE_ABOVE");
    };
    EXPECT_TRUE(pressControlT(server.display(), player, floats)) << "Ctrl+T did not float the window";
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
}

// Under openbox with a session bus: Ctrl+M minimises the main window, and a second
// `quenvo` brings it back.
TEST(QuenvoShellX11, ASecondStartBringsBackAMinimisedMainWindow) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    qvtest::Openbox openbox(server.display());
    ASSERT_TRUE(openbox.runs());
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QProcess first;
    startQuenvo(first, env, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no main window";
    const Window main = shown.first().id;
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::wmState(server.display(), main) == 1; }, 10s));
    // Once its strip is drawn (a mapped window is black before), active.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage screen = qvtest::grabScreen(server.display());
            return screen.pixelColor(shown.first().frame.center().x(), shown.first().frame.top() + 20).lightness() > 200;
        },
        60s));
    ASSERT_TRUE(focus(server.display(), main));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(server.display()) == main; }, 10s));
    // The program may take the focus a moment after the window manager gives it: Ctrl+M is
    // pressed once it has, and once only (a key is never pressed again on a guess).
    ASSERT_TRUE(qvtest::waitForFocus(server.display(), main, 30s)) << "the main window never took the keyboard";
    ASSERT_TRUE(key(server.display(), QStringLiteral("ctrl+m")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::wmState(server.display(), main) == 3; }, 30s))
        << "not minimised";

    QProcess second;
    startQuenvo(second, env, {});
    ASSERT_TRUE(second.waitForFinished(qvtest::scaledMs(60s)));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::wmState(server.display(), main) == 1; }, 10s))
        << "WM_STATE " << qvtest::wmState(server.display(), main);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(qvtest::scaledMs(20s)));
}

namespace {

// Whether a session bus started for `display` by libdbus (autolaunch) owns its selection.
bool autolaunchedBusOwns(const QString& display) {
    QFile id(QStringLiteral("/etc/machine-id"));
    if (!id.open(QIODevice::ReadOnly)) {
        id.setFileName(QStringLiteral("/var/lib/dbus/machine-id"));
        if (!id.open(QIODevice::ReadOnly))
            return false;
    }
    const passwd* user = getpwuid(getuid());
    const QByteArray name = "_DBUS_SESSION_BUS_SELECTION_" + QByteArray(user ? user->pw_name : "") + "_" +
                            id.readAll().trimmed();
    Display* connection = qvtest::openDisplay(display);
    if (!connection)
        return false;
    const Atom selection = XInternAtom(connection, name.constData(), True);
    const bool owned = selection != None && XGetSelectionOwner(connection, selection) != None;
    XCloseDisplay(connection);
    return owned;
}

} // namespace

// Without a session bus address, a start runs alone: no bus is started for the display
// (one that would outlive the program).
TEST(QuenvoShellX11, WithoutASessionBusNoBusIsStartedForTheDisplay) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QDir(qvtest::testRoot()).mkpath(QStringLiteral("runtime"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(qvtest::testRoot()).filePath(QStringLiteral("runtime")));
    QProcess quenvo;
    startQuenvo(quenvo, env, {});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(server.display(), 1, shown)) << "no main window";
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    EXPECT_EQ(quenvo.exitCode(), 0);
    EXPECT_FALSE(autolaunchedBusOwns(server.display()));
}

// cmake --install into a fresh prefix: the program, its libraries and bundle information
// beside it, a link in bin/, the desktop entry and its icon; the installed program starts
// under X and ends cleanly.
TEST(QuenvoShellX11, TheInstalledProgramStartsFromItsPrefix) {
    const QString prefix = QDir(qvtest::testRoot()).filePath(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), qvtest::path(QV_BUILD_DIR),
                                           QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120000) && install.exitCode() == 0) << install.readAll().constData();
    const QDir installed(prefix);
    for (const char* path : {"bin/quenvo", "share/applications/com.quenvo.Quenvo.desktop",
                             "share/icons/hicolor/512x512/apps/com.quenvo.Quenvo.png"})
        EXPECT_TRUE(QFileInfo::exists(installed.filePath(QString::fromLatin1(path)))) << path;
    const QString program = QFileInfo(installed.filePath(QStringLiteral("bin/quenvo"))).canonicalFilePath();
    ASSERT_FALSE(program.isEmpty());
    const QDir folder = QFileInfo(program).dir();
    EXPECT_TRUE(folder.exists(QStringLiteral("Info.json")));
    EXPECT_FALSE(folder.path().startsWith(qvtest::path(QV_BUILD_DIR)));

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    quenvo.setProcessEnvironment(programEnvironment(server.display()));
    quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quenvo.start(installed.filePath(QStringLiteral("bin/quenvo")), {});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    EXPECT_TRUE(waitForWindows(server.display(), 1, shown)) << "no main window";
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 0);
}

namespace {

// The X input focus of `display`: the window `xdotool getwindowfocus` names, or 0.
Window inputFocus(const QString& display) {
    const auto output = qvtest::xdotoolOutput(display, {QStringLiteral("getwindowfocus")});
    return output ? Window(output->trimmed().toULong()) : 0;
}

} // namespace

// A 12.8 KB address pasted into Open URL (a web address on a closed port, its path full
// of "é<b>"): the error alert stands wholly on the 800 x 600 screen, and a click on its
// button, at the alert's lower right, answers it.
TEST(QuenvoShellX11, AHugePastedAddressGetsAnAlertOnTheScreenThatAClickAnswers) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    ClientWindow main;
    ASSERT_TRUE(startWithMainWindow(server, quenvo, main)) << "no main window";
    QList<ClientWindow> shown;
    const QByteArray address = "http://127.0.0.1:9/" + QString::fromUtf8("\u00e9<b>").repeated(2600).toUtf8() + ".mkv";
    ASSERT_GT(address.size(), 12800);
    Clipboard clipboard(server.display(), address);
    ASSERT_TRUE(focus(server.display(), main.id));
    ASSERT_TRUE(key(server.display(), QStringLiteral("ctrl+l")));
    ASSERT_TRUE(waitForWindows(server.display(), 2, shown, 10s)) << "no open-URL dialog";
    const ClientWindow dialog = newWindow({main}, shown);
    ASSERT_TRUE(key(server.display(), QStringLiteral("ctrl+v")));
    ASSERT_TRUE(key(server.display(), QStringLiteral("Return")));
    // The dialog goes (the address was taken), a player tries it, and its error comes:
    // the window with the warning sign's yellow, once its frame reads twice alike (it is
    // sized to its texts after it shows).
    const auto yellowIn = [&](const QRect& area) {
        const QImage image = qvtest::grabScreen(server.display());
        int yellow = 0;
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
                const QColor c = image.pixelColor(x, y);
                yellow += c.red() > 200 && c.green() > 200 && c.blue() < 80;
            }
        return yellow;
    };
    QRect settled;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(server.display());
            const ClientWindow alert = newWindow({main, dialog}, shown);
            const bool same = shown.size() == 2 && alert.id != 0 && alert.frame == settled;
            settled = alert.frame;
            return same && yellowIn(settled) > 50;
        },
        30s))
        << "no alert with its warning sign on the screen; the last new window " << settled.width() << "x"
        << settled.height() << " at " << settled.x() << "," << settled.y();
    const QImage shot = drawnPart(server.display(), QRect(0, 0, 800, 600));
    shot.save(qvtest::path(QV_SHELL_X11_SHOTS "/huge-address-alert.png"));
    const QRect screen(0, 0, 800, 600);
    EXPECT_TRUE(screen.contains(settled)) << settled.width() << "x" << settled.height() << " at " << settled.x() << ","
                                          << settled.y();
    // Its default button, framed in the highlight's blue, in the alert's lowest 60 rows.
    const QRect button = qvtest::defaultAlertButton(shot, settled);
    ASSERT_FALSE(button.isEmpty()) << "no default button in the alert's lowest rows";
    EXPECT_TRUE(screen.contains(button));
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("mousemove"), QString::number(button.center().x()),
                                           QString::number(button.center().y()), QStringLiteral("click"),
                                           QStringLiteral("1")}));
    EXPECT_TRUE(waitForWindows(server.display(), 1, shown, 10s))
        << "the click left the alert; windows: " << shown.size();
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
}

// Without a window manager the keyboard comes back to the main window after Open URL
// (cancelled with Escape), File > Open's panel (Escape) and Preferences (Ctrl+W) close:
// the X input focus is the main window's, and the next Ctrl+L there opens Open URL.
TEST(QuenvoShellX11, WithoutAWindowManagerTheKeyboardComesBackAfterDialogsClose) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    ClientWindow main;
    ASSERT_TRUE(startWithMainWindow(server, quenvo, main)) << "no main window";
    QList<ClientWindow> shown;
    ASSERT_TRUE(focus(server.display(), main.id));
    const struct {
        const char* opens;
        const char* closes;
    } dialogs[] = {{"ctrl+l", "Escape"}, {"ctrl+o", "Escape"}, {"ctrl+comma", "ctrl+w"}};
    for (const auto& dialog : dialogs) {
        SCOPED_TRACE(dialog.opens);
        ASSERT_TRUE(key(server.display(), QString::fromLatin1(dialog.opens)));
        ASSERT_TRUE(waitForWindows(server.display(), 2, shown, 20s)) << "nothing opened";
        const ClientWindow opened = newWindow({main}, shown);
        // The new window has the keyboard (Qt gives it), then closes by the key.
        ASSERT_TRUE(qvtest::waitUntil([&] { return inputFocus(server.display()) == opened.id; }, 10s));
        ASSERT_TRUE(key(server.display(), QString::fromLatin1(dialog.closes)));
        ASSERT_TRUE(waitForWindows(server.display(), 1, shown, 10s)) << "it did not close";
        const bool back = qvtest::waitUntil([&] { return inputFocus(server.display()) == main.id; }, 10s);
        EXPECT_TRUE(back) << "the focus is on window " << inputFocus(server.display()) << ", not the main window "
                          << main.id;
        if (!back) {
            ASSERT_TRUE(focus(server.display(), main.id)); // on to the next one
            continue;
        }
        // The next key reaches the main window: Ctrl+L opens Open URL, which Escape closes.
        ASSERT_TRUE(key(server.display(), QStringLiteral("ctrl+l")));
        ASSERT_TRUE(waitForWindows(server.display(), 2, shown, 10s)) << "Ctrl+L did not reach the main window";
        const ClientWindow openURL = newWindow({main}, shown);
        ASSERT_TRUE(qvtest::waitUntil([&] { return inputFocus(server.display()) == openURL.id; }, 10s));
        ASSERT_TRUE(key(server.display(), QStringLiteral("Escape")));
        ASSERT_TRUE(waitForWindows(server.display(), 1, shown, 10s));
        ASSERT_TRUE(qvtest::waitUntil([&] { return inputFocus(server.display()) == main.id; }, 10s));
    }
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(20s)));
}

namespace {

// The files under `folder` whose bytes hold `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

// Writes `sql` into a SQLite file at `path` (made with its folder), as an earlier run
// of the program left it.
bool plantDatabase(const QString& path, const QByteArray& sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* db = nullptr;
    const bool planted = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                         sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return planted;
}

} // namespace

// A film opened through File > Open URL with a password in its address plays, and after
// the whole run (the film played, its hash and look-ups cached, the history kept, quit)
// the password is in no file under the program's home, nor in its log: not in the caches
// (write-ahead logs included), not in the history. Rows an earlier run stored under such
// an address are gone too.
TEST(QuenvoShellX11, APasswordInAnOpenedAddressReachesNoFile) {
    const QString clip = makeClip(QStringLiteral("film.mp4"), QStringLiteral("red"));
    ASSERT_FALSE(clip.isEmpty());
    QFile clipFile(clip);
    ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly));
    const QByteArray film = clipFile.readAll();
    qvtest::ScriptedHttpServer server;
    server.setResponder([film](const qvtest::ScriptedHttpServer::Request& request)
                            -> std::optional<qvtest::ScriptedHttpServer::Response> {
        if (request.path() != "/film.mp4")
            return std::nullopt;
        auto response = qvtest::ScriptedHttpServer::Response::forFile(request, film, "\"film\"");
        response.headers << qvtest::ScriptedHttpServer::Header{"Content-Type", "video/mp4"};
        return response;
    });
    QUrl address = server.url(QStringLiteral("/film.mp4"));
    address.setUserName(QStringLiteral("ann"));
    address.setPassword(QStringLiteral("s3cret"));

    PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    const QProcessEnvironment env = programEnvironment(x.display());
    const QString caches = env.value(QStringLiteral("XDG_CACHE_HOME")) + QStringLiteral("/com.quenvo.Quenvo");
    ASSERT_TRUE(plantDatabase(
        caches + QStringLiteral("/kdurlcache.db"),
        "CREATE TABLE cache (h UNSIGNED INTEGER PRIMARY KEY UNIQUE, d BLOB, rd BLOB, dt UNSIGNED INTEGER, "
        "s UNSIGNED INTEGER, lu UNSIGNED INTEGER, me UNSIGNED INTEGER);"
        "CREATE INDEX dt_idx ON cache (dt); CREATE INDEX me_idx ON cache (me); "
        "CREATE INDEX me_lu_idx ON cache (me, lu); PRAGMA journal_mode=WAL;"
        "INSERT INTO cache VALUES (7, x'0102030405060708', "
        "CAST('kv://key/mh%3Ahttp%3A%2F%2Fann%3As3cret%40127.0.0.1%3A9%2Fold.mp4' AS BLOB), 0, 8, 1, NULL);"));
    ASSERT_TRUE(plantDatabase(caches + QStringLiteral("/QVKVCache/kvcache.db"),
                              "PRAGMA journal_mode=WAL; CREATE TABLE cache (key PRIMARY KEY,data BLOB,created "
                              "INTEGER,lru INTEGER,expires INTEGER);"
                              "INSERT INTO cache VALUES ('subdata:http://ann:s3cret@127.0.0.1:9/old.srt', x'00', 1, 1, 0);"));
    const QString root = QFileInfo(env.value(QStringLiteral("HOME"))).absolutePath();
    ASSERT_FALSE(filesHolding(root, "s3cret").isEmpty()) << "the earlier run's rows";

    const QString log = QDir(qvtest::testRoot()).filePath(QStringLiteral("password-run.log"));
    QProcess quenvo;
    startQuenvoLogging(quenvo, env, {}, log);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QList<ClientWindow> shown;
    ASSERT_TRUE(waitForWindows(x.display(), 1, shown)) << "no main window";
    const ClientWindow main = shown.first();
    ASSERT_TRUE(focus(x.display(), main.id));
    ASSERT_TRUE(key(x.display(), QStringLiteral("ctrl+l")));
    ASSERT_TRUE(waitForWindows(x.display(), 2, shown, 10s)) << "no open-URL dialog";
    const ClientWindow dialog = newWindow({main}, shown);
    ASSERT_TRUE(qvtest::waitForFocus(x.display(), dialog.id)) << "the dialog never took the keyboard";
    ASSERT_TRUE(qvtest::typeIntoField(x.display(), address.toString(QUrl::FullyEncoded)));
    ASSERT_TRUE(key(x.display(), QStringLiteral("Return")));
    // Playing: the players controller's log names the address (without its password).
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return readLog(log).contains(QRegularExpression(QStringLiteral("state 3 of http://ann\\S*/film\\.mp4"))); },
        60s))
        << readLog(log).right(3000).toStdString();
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(qvtest::scaledMs(30s)));

    EXPECT_EQ(filesHolding(root, "s3cret").join(u' ').toStdString(), "");
    EXPECT_FALSE(readLog(log).contains(QStringLiteral("s3cret")));
    // The film's hash was cached, under its address without the password.
    EXPECT_FALSE(filesHolding(caches, "mh%3Ahttp%3A%2F%2Fann%40127.0.0.1").isEmpty());
    const auto history = storedURLHistory(env.value(QStringLiteral("XDG_CONFIG_HOME")));
    ASSERT_TRUE(history) << "no defaults stored";
    EXPECT_TRUE(history->contains(QStringLiteral("http://ann@127.0.0.1:%1/film.mp4").arg(address.port())))
        << history->join(u' ').toStdString();
}
