// The real program's player window on a private X server under openbox, driven with real
// X input: Float on Top keeps the picture in each engine (the window keeps its X window,
// into which libvlc draws), Space and Ctrl+F act once each, and a film opened through the
// desktop entry by xdg-open on a desktop it does not recognise. Screenshots go to QV_SCREENSHOT_DIR when it is set.

#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <iostream>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/X11Clients.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using qvtest::ClientWindow;

// A 30 s clip of one colour made by ffmpeg in the test's folder, with `extra` arguments
// before the output; empty on failure.
QString makeClip(const QString& name, const QString& colour, const QStringList& extra = {}) {
    const QString clip = QDir(qvtest::testRoot()).filePath(name);
    QProcess ffmpeg;
    QStringList arguments{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"color=c=%1:size=320x240:rate=25:duration=30"_s.arg(colour)};
    arguments << extra;
    arguments << QStringList{u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, clip};
    ffmpeg.start(u"ffmpeg"_s, arguments);
    const bool made = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(made) << ffmpeg.readAllStandardError().constData();
    return made ? clip : QString();
}

// An mkv whose subtitles are inside it: the window gives it to the libvlc engine.
QString makeClipWithEmbeddedSubtitles(const QString& name, const QString& colour) {
    const QString srt = QDir(qvtest::testRoot()).filePath(name + u".srt"_s);
    QFile file(srt);
    if (!file.open(QIODevice::WriteOnly) || file.write("1\n00:00:20,000 --> 00:00:25,000\nLater\n\n") < 0)
        return {};
    file.close();
    return makeClip(name, colour, {u"-i"_s, srt, u"-map"_s, u"0:v"_s, u"-map"_s, u"1:s"_s, u"-c:s"_s, u"srt"_s});
}

bool near(const QColor& c, int r, int g, int b) {
    return std::abs(c.red() - r) < 60 && std::abs(c.green() - g) < 60 && std::abs(c.blue() - b) < 60;
}

class QuenvoPlayerWindowX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
    }
    void TearDown() override {
        if (m_quenvo.state() != QProcess::NotRunning) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }

    // The program's environment on the test's display, with a home and XDG folders of its own.
    QProcessEnvironment privateEnvironment() const {
        static int starts = 0;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        const QDir root(QDir(qvtest::testRoot()).filePath(u"start-%1"_s.arg(++starts)));
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};
        for (const auto& [variable, folder] : folders) {
            root.mkpath(QString::fromLatin1(folder));
            env.insert(QString::fromLatin1(variable), root.filePath(QString::fromLatin1(folder)));
        }
        return env;
    }
    // Starts the program on `arguments` with a home and XDG folders of its own. With
    // `debugTags`, its debug lines of those tags are kept for errors().
    void startQuenvo(const QStringList& arguments, const QString& debugTags = {}) {
        QProcessEnvironment env = privateEnvironment();
        if (!debugTags.isEmpty())
            env.insert(u"QV_DEBUG"_s, debugTags);
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(debugTags.isEmpty() ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
        m_quenvo.setReadChannel(QProcess::StandardError);
        m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
        ASSERT_TRUE(m_quenvo.waitForStarted(5000));
    }
    // The one window the program shows, once it does.
    ClientWindow player() const {
        QList<ClientWindow> shown;
        (void)qvtest::waitUntil([&] { return (shown = qvtest::viewableClients(m_server.display())).size() == 1; }, 60s);
        return shown.size() == 1 ? shown.first() : ClientWindow{};
    }
    // `window` as the X server holds it now: a window the program resizes or the window
    // manager moves after it first showed keeps its centre where it is. Empty when it is gone.
    ClientWindow now(Window window) const {
        for (const ClientWindow& shown : qvtest::viewableClients(m_server.display()))
            if (shown.id == window)
                return shown;
        return {};
    }
    bool isShown(Window window) const { return now(window).id != 0; }
    QColor centre(const ClientWindow& window) const {
        const ClientWindow current = now(window.id);
        return current.id ? qvtest::grabScreen(m_server.display()).pixelColor(current.frame.center()) : QColor();
    }
    static bool showing(const QColor& seen, QRgb colour) {
        return seen.isValid() && near(seen, qRed(colour), qGreen(colour), qBlue(colour));
    }
    bool showsColour(const ClientWindow& window, QRgb colour, std::chrono::milliseconds timeout) const {
        return qvtest::waitUntil([&] { return showing(centre(window), colour); }, timeout);
    }
    bool floats(Window window) const {
        return qvtest::hasNetWMState(m_server.display(), window, "_NET_WM_STATE_ABOVE");
    }
    // Ctrl+T, pressed once the player holds the keyboard, and whether its floating comes to be
    // `wanted`. Pressed once: Ctrl+T toggles, and a second press while a slow program had not
    // read the first yet would undo it. The bound is a safety net, not a moment.
    bool pressControlT(Window window, bool wanted) const {
        return qvtest::waitForFocus(m_server.display(), window, 30s) &&
               qvtest::xdotool(m_server.display(), {u"key"_s, u"ctrl+t"_s}) &&
               qvtest::waitUntil([&] { return floats(window) == wanted; }, 30s);
    }
    // What the program wrote to standard error up to now: what the pipe holds is read first.
    QString errors() {
        while (m_quenvo.waitForReadyRead(0)) {
        }
        m_errors += QString::fromUtf8(m_quenvo.readAllStandardError());
        return m_errors;
    }
    void saveScreen(const QString& name) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            qvtest::grabScreen(m_server.display()).save(QDir(folder).filePath(name));
    }

    qvtest::PrivateXServer m_server;
    QProcess m_quenvo;
    QString m_errors;
};

} // namespace

// Ctrl+T floats the player and a second Ctrl+T returns it, and in both engines the picture
// stays: the window keeps its X window, so libvlc's keeps drawing where it was given.
TEST_F(QuenvoPlayerWindowX11, FloatOnTopKeepsThePictureInEachEngine) {
    qvtest::Openbox openbox(m_server.display());
    ASSERT_TRUE(openbox.runs());
    const struct {
        const char* engine;
        QString clip;
        QRgb colour;
    } cases[] = {
        {"GStreamer", makeClip(u"red.mp4"_s, u"red"_s), qRgb(255, 0, 0)},
        {"libvlc", makeClipWithEmbeddedSubtitles(u"green.mkv"_s, u"0x00ff00"_s), qRgb(0, 255, 0)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.engine);
        ASSERT_FALSE(row.clip.isEmpty());
        ASSERT_NO_FATAL_FAILURE(startQuenvo({row.clip}));
        const ClientWindow shown = player();
        ASSERT_TRUE(shown.id) << "no player";
        ASSERT_TRUE(showsColour(shown, row.colour, 60s)) << "the clip never showed";
        ASSERT_FALSE(floats(shown.id));
        ASSERT_TRUE(qvtest::xdotool(m_server.display(), {u"windowfocus"_s, u"--sync"_s, QString::number(shown.id)}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(m_server.display()) == shown.id; }, 30s));

        EXPECT_TRUE(pressControlT(shown.id, true)) << "Ctrl+T did not float the window";
        EXPECT_EQ(player().id, shown.id) << "the window was made again";
        EXPECT_TRUE(showsColour(shown, row.colour, 10s)) << "floating, the picture went: " << centre(shown).name().toStdString();
        saveScreen(u"quenvo-float-on-top-%1.png"_s.arg(QString::fromLatin1(row.engine)));

        EXPECT_TRUE(pressControlT(shown.id, false)) << "a second Ctrl+T did not return the window";
        EXPECT_EQ(player().id, shown.id) << "the window was made again";
        EXPECT_TRUE(showsColour(shown, row.colour, 10s)) << "returned, the picture went: " << centre(shown).name().toStdString();

        m_quenvo.terminate();
        ASSERT_TRUE(m_quenvo.waitForFinished(qvtest::scaledMs(30s)));
    }
}

// Space and Ctrl+F, the keys the player's menu shows for Play and Full Screen, each act once:
// a shortcut and the window's own key handling never both take one key. Ctrl+T after each
// is the mark: once the window floats (or no longer does), the key before it was handled.
TEST_F(QuenvoPlayerWindowX11, SpaceAndControlFEachActOnce) {
    qvtest::Openbox openbox(m_server.display());
    ASSERT_TRUE(openbox.runs());
    const QString clip = makeClip(u"red.mp4"_s, u"red"_s);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_NO_FATAL_FAILURE(startQuenvo({clip}, u"player"_s));
    const ClientWindow shown = player();
    ASSERT_TRUE(shown.id) << "no player";
    ASSERT_TRUE(showsColour(shown, qRgb(255, 0, 0), 60s)) << "the clip never showed";
    ASSERT_TRUE(qvtest::xdotool(m_server.display(), {u"windowfocus"_s, u"--sync"_s, QString::number(shown.id)}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(m_server.display()) == shown.id; }, 30s));
    ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), shown.id, 30s)) << "the player never took the keyboard";
    ASSERT_TRUE(qvtest::xdotool(m_server.display(), {u"key"_s, u"space"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return errors().contains(u"play button: toggle"_s); }, 30s))
        << "Space did not reach the window";
    ASSERT_TRUE(pressControlT(shown.id, true));
    EXPECT_EQ(errors().count(u"play button: toggle"_s), 1) << errors().toStdString();

    ASSERT_TRUE(qvtest::xdotool(m_server.display(), {u"key"_s, u"ctrl+f"_s}));
    ASSERT_TRUE(pressControlT(shown.id, false));
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::hasNetWMState(m_server.display(), shown.id, "_NET_WM_STATE_FULLSCREEN"); }, 10s))
        << "Ctrl+F left the window as it was";
    EXPECT_TRUE(qvtest::hasNetWMState(m_server.display(), shown.id, "_NET_WM_STATE_FULLSCREEN"));
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(qvtest::scaledMs(30s)));
}

namespace {

// Runs `program` in `env` to its end: its exit status, or -1. What it said goes to `said`.
int run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments,
        QByteArray* said = nullptr) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    const QByteArray output = process.readAll();
    if (said)
        *said = output;
    else if (!finished || process.exitCode() != 0)
        std::cerr << program.toStdString() << ": " << output.constData();
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A session that xdg-open recognises as no desktop: a bare window manager, no desktop named.
QProcessEnvironment withoutADesktop(QProcessEnvironment env) {
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The command the recently used list `path` keeps for opening its files with Quenvo.
QString recentExecOfQuenvo(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader list(&file);
    while (!list.atEnd() && !list.hasError())
        if (list.readNext() == QXmlStreamReader::StartElement && list.qualifiedName() == u"bookmark:application"_s &&
            list.attributes().value(u"name"_s) == u"Quenvo"_s)
            return list.attributes().value(u"exec"_s).toString();
    return {};
}

} // namespace

// On a session xdg-open recognises as no desktop (openbox alone), the installed entry opens a
// film: xdg-open's own launcher reads the Exec line's first word as the program. The entry's
// icon is in the user's hicolor theme; File > Open notes its film in the recently used list
// with a command that runs this very program; --remove takes the entry and the icon away and
// leaves the entry the default for nothing.
TEST_F(QuenvoPlayerWindowX11, XdgOpenPlaysAFilmThroughTheDesktopEntryUntilItIsRemoved) {
    qvtest::Openbox openbox(m_server.display());
    ASSERT_TRUE(openbox.runs());
    const QString film = makeClip(u"red.mp4"_s, u"red"_s);
    const QString other = makeClip(u"blue.mkv"_s, u"blue"_s);
    ASSERT_FALSE(film.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    QProcessEnvironment env = withoutADesktop(privateEnvironment());
    // The program's output comes with a failure: its players' controller tells its steps.
    env.insert(u"QV_DEBUG"_s, u"playerscontroller"_s);
    const QString script = qvtest::path(QV_INSTALL_DESKTOP_ENTRY);
    ASSERT_EQ(run(env, u"bash"_s, {script, qvtest::path(QV_BUILD_DIR)}), 0);

    // Each step below waits for the state the next one needs, never for a moment: under a
    // sanitizer on a loaded machine every step of the program takes several times as long.
    // The bounds are a safety net for a hang.
    QProcess opener;
    opener.setProcessEnvironment(env);
    opener.setProcessChannelMode(QProcess::ForwardedChannels);
    opener.start(u"xdg-open"_s, {film});
    QList<ClientWindow> shown;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(m_server.display());
            return shown.size() == 1 || opener.state() == QProcess::NotRunning;
        },
        90s));
    ASSERT_EQ(shown.size(), 1) << "xdg-open started no player; it ended with status " << opener.exitCode();
    const ClientWindow first = shown.first();
    EXPECT_TRUE(showsColour(first, qRgb(255, 0, 0), 90s)) << "the film never showed";

    // File > Open… (Ctrl+O) in the player, a path typed and Return. Ctrl+O is pressed once
    // the player holds the keyboard, the path typed once the panel does.
    const QString d = m_server.display();
    ASSERT_TRUE(qvtest::xdotool(d, {u"windowfocus"_s, u"--sync"_s, QString::number(first.id)}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(d) == first.id; }, 60s));
    ASSERT_TRUE(qvtest::waitForFocus(d, first.id, 60s)) << "the player never took the keyboard";
    ASSERT_TRUE(qvtest::xdotool(d, {u"key"_s, u"ctrl+o"_s}));
    Window panel = 0;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            panel = qvtest::activeWindow(d);
            return panel != 0 && panel != first.id && isShown(panel);
        },
        60s))
        << "Ctrl+O opened no panel";
    ASSERT_TRUE(qvtest::waitForFocus(d, panel, 60s)) << "the panel never took the keyboard";
    ASSERT_TRUE(qvtest::typeIntoField(d, other, 30s)) << "the panel's name field never held the typed path";

    // A Return that comes while the name's completion shows its list may only close the
    // list (as Qt has done in some versions), and the panel takes the next one. So a Return
    // is pressed again only once the state shows the last one was read and the panel stays
    // (the list closed, or it showed), never after a while: a second Return that the panel
    // had not read yet would land in the player.
    const auto completionShown = [&] {
        const QList<ClientWindow> windows = qvtest::viewableClients(d);
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](const ClientWindow& w) { return w.overrideRedirect; });
    };
    for (int attempt = 0; attempt < 4 && isShown(panel); ++attempt) {
        const bool listShown = completionShown();
        ASSERT_TRUE(qvtest::xdotool(d, {u"key"_s, u"Return"_s}));
        if (listShown)
            ASSERT_TRUE(qvtest::waitUntil([&] { return !completionShown() || !isShown(panel); }, 60s))
                << "a Return did not close the name's completion";
        else
            (void)qvtest::waitUntil([&] { return !isShown(panel) || completionShown(); }, 60s);
    }
    ASSERT_FALSE(isShown(panel)) << "the panel did not take the typed file";

    const QString recent = env.value(u"XDG_DATA_HOME"_s) + u"/recently-used.xbel"_s;
    const QString program = QFileInfo(qvtest::path(QV_QUENVO_EXECUTABLE)).canonicalFilePath();
    QString exec;
    EXPECT_TRUE(qvtest::waitUntil([&] { return !(exec = recentExecOfQuenvo(recent)).isEmpty(); }, 60s));
    EXPECT_EQ(exec.toStdString(), (u"'"_s + program + u" %u'"_s).toStdString());
    // The panel's film plays in a window of its own, which takes the first one's place.
    ClientWindow last;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            shown = qvtest::viewableClients(d);
            last = shown.size() == 1 ? shown.first() : ClientWindow{};
            return last.id && showing(centre(last), qRgb(0, 0, 255));
        },
        90s))
        << "the panel's film never showed in the one window left; " << shown.size() << " shown, "
        << (last.id ? "its centre " + centre(last).name().toStdString() + ", titled \"" +
                          qvtest::xdotoolOutput(d, {u"getwindowname"_s, QString::number(last.id)})
                              .value_or(QByteArray())
                              .trimmed()
                              .toStdString() +
                          '"'
                    : std::string("none alone"));

    // The program ends; xdg-open, which waited for it, says it opened the film.
    if (!last.id)
        last = qvtest::viewableClients(d).value(0);
    const QList<unsigned long> pid = qvtest::detail::longs(d, last.id, "_NET_WM_PID", XA_CARDINAL);
    ASSERT_EQ(pid.size(), 1);
    ASSERT_EQ(::kill(pid_t(pid.first()), SIGTERM), 0);
    ASSERT_TRUE(opener.waitForFinished(60000));
    EXPECT_EQ(opener.exitCode(), 0);

    // The icon the entry names is found in the user's hicolor theme.
    const QString data = env.value(u"XDG_DATA_HOME"_s);
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({data + u"/icons"_s, u"/usr/share/icons"_s});
    QIcon::setThemeName(u"hicolor"_s);
    const QIcon icon = QIcon::fromTheme(u"com.quenvo.Quenvo"_s);
    EXPECT_FALSE(icon.isNull()) << "the entry's icon is not in the user's hicolor theme";
    EXPECT_FALSE(icon.pixmap(64).isNull());
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);

    QByteArray answer;
    (void)run(env, u"xdg-mime"_s, {u"query"_s, u"default"_s, u"video/mp4"_s}, &answer);
    EXPECT_EQ(answer.trimmed(), "com.quenvo.Quenvo.desktop");
    ASSERT_EQ(run(env, u"bash"_s, {script, u"--remove"_s}), 0);
    (void)run(env, u"xdg-mime"_s, {u"query"_s, u"default"_s, u"video/mp4"_s}, &answer);
    EXPECT_FALSE(answer.contains("com.quenvo.Quenvo")) << answer.constData();
    EXPECT_FALSE(QFile::exists(data + u"/applications/com.quenvo.Quenvo.desktop"_s));
    EXPECT_FALSE(QFile::exists(data + u"/icons/hicolor/512x512/apps/com.quenvo.Quenvo.png"_s));
}
