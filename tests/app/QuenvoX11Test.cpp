// Runs the real program on a private X server (Xvfb): `quenvo FILE` must show the
// picture with the side file's subtitle drawn by libvlc, and a SIGTERM must end it
// cleanly with the position saved; a file that cannot be played shows its alert, and
// answering it ends the program with status 1.

#include "tests/support/MountNamespace.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <optional>

#include <sys/stat.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;

namespace {

using qvtest::PrivateXServer;
using qvtest::grabScreen;

struct Counts {
    int red = 0, white = 0;
};

Counts countColours(const QImage& image) {
    Counts counts;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            counts.red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            counts.white += c.red() > 225 && c.green() > 225 && c.blue() > 225;
        }
    return counts;
}

// The seconds played that the product database keeps for a file.
std::optional<double> savedPlayedInterval(const QString& basename) {
    QDirIterator files(qvtest::testRoot(), {QStringLiteral("qv.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return std::nullopt;
    const QByteArray path = files.next().toUtf8();
    sqlite3* db = nullptr;
    std::optional<double> position;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT played_interval FROM position WHERE filename = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            const QByteArray name = basename.toUtf8();
            sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                position = sqlite3_column_double(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return position;
}

// An H.264 clip in the test's folder made from an ffmpeg source; empty on failure.
QString makeClip(const QString& name, const QString& source, const QStringList& extra = {}) {
    const QString clip = QDir(qvtest::testRoot()).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source}
                                               + extra
                                               + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                             QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    const bool made = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(made) << ffmpeg.readAllStandardError().constData();
    return made ? clip : QString();
}

// The real program's environment on `display`.
QProcessEnvironment programEnvironment(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

// Starts the real program on `server` with `arguments`.
void startQuenvo(QProcess& quenvo, const PrivateXServer& server, const QStringList& arguments,
                 QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    quenvo.setProcessEnvironment(programEnvironment(server.display()));
    quenvo.setProcessChannelMode(channels);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
}

// The top-level windows of `display` that are mapped.
QList<Window> viewableWindows(const QString& display) {
    QList<Window> found;
    for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(display))
        found << shown.id;
    return found;
}

// Runs xdotool on `display`; true when it succeeded.
bool xdotool(const QString& display, const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

TEST(QuenvoX11, AFileThatCannotBePlayedShowsItsAlertAndReturnEndsTheProgramWithStatusOne) {
    const QString garbage = QDir(qvtest::testRoot()).filePath(QStringLiteral("garbage.mp4"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    quint32 seed = 0x2545F491u;
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    file.write(bytes);
    file.close();

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    startQuenvo(quenvo, server, {garbage}, QProcess::MergedChannels);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QByteArray log;
    QList<Window> shown;
    const QByteArray expected = "Error opening " + QFileInfo(garbage).canonicalFilePath().toUtf8() + ": This media can";
    const bool alerted = qvtest::waitUntil(
        [&] {
            log += quenvo.readAll();
            shown = viewableWindows(server.display());
            return log.contains("Error opening ") && log.contains("garbage.mp4: This media can") && shown.size() == 1;
        },
        60s);
    ASSERT_TRUE(alerted) << "windows shown: " << shown.size() << "\n" << log.constData();
    EXPECT_TRUE(log.contains(expected)) << expected.constData();
    // The alert (the player is gone) takes the Return key and the program ends, failed.
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                           QString::number(shown.first())}));
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(quenvo.waitForFinished(20000)) << "the program outlived its answered alert";
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 1);
}

// A FIFO nobody writes, named as a film the second engine would play: opening it would
// block for ever. It is refused with the usual alert, and the program stays responsive:
// a SIGTERM ends it.
TEST(QuenvoX11, AFifoGivenByArgvShowsItsAlertAndSigtermThenEndsTheProgram) {
    const QString fifo = QDir(qvtest::testRoot()).filePath(QStringLiteral("fifo.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    startQuenvo(quenvo, server, {fifo}, QProcess::MergedChannels);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QByteArray log;
    QList<Window> shown;
    const bool alerted = qvtest::waitUntil(
        [&] {
            log += quenvo.readAll();
            shown = viewableWindows(server.display());
            return log.contains("Error opening ") && log.contains("fifo.mp4: This media can") && shown.size() == 1;
        },
        60s);
    ASSERT_TRUE(alerted) << "windows shown: " << shown.size() << "\n" << log.constData();
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
}

// A film on a share whose server went quiet: every look-up under the share waits for an
// answer that never comes. The program reaches for the file and still shows a window, and
// a SIGTERM (read by its event loop) ends it while the look-up still waits. Its main thread
// looked at the file twice before its first window, and stopped there for good.
TEST(QuenvoX11, AFilmOnAShareThatNeverAnswersLeavesTheProgramAnsweringAndSigtermEndsIt) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    // Declared after the program, the share goes first: its waits end before the program is killed.
    QProcess quenvo;
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(QStringLiteral("share")));
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    startQuenvo(quenvo, server, {share.folder() + QStringLiteral("/Harbour.Lights.S01E01.mp4")}, QProcess::MergedChannels);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    QByteArray log;
    const bool reached = qvtest::waitUntil(
        [&] {
            log += quenvo.readAll();
            return share.stalledLookups() > 0 && !viewableWindows(server.display()).isEmpty();
        },
        60s);
    ASSERT_TRUE(reached) << "look-ups waiting: " << share.stalledLookups() << "; windows shown: "
                         << viewableWindows(server.display()).size() << "\n" << log.constData();
    quenvo.terminate();
    const bool ended = quenvo.waitForFinished(20000);
    log += quenvo.readAll();
    if (!ended) {
        quenvo.kill();
        quenvo.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "SIGTERM did not end the program\n" << log.constData();
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit) << log.constData();
}

TEST(QuenvoX11, PlaysAFileWithItsSideSubtitlesAndSavesThePositionOnSigterm) {
    const QDir folder(qvtest::testRoot());
    const QString clip = makeClip(QStringLiteral("red.mp4"), QStringLiteral("color=c=red:size=320x240:rate=25:duration=20"));
    ASSERT_FALSE(clip.isEmpty());
    QFile srt(folder.filePath(QStringLiteral("red.srt")));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,100 --> 00:00:19,000\nHELLO WORLD\n\n");
    srt.close();

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    startQuenvo(quenvo, server, {clip});
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    QImage screen;
    Counts counts;
    const bool seen = qvtest::waitUntil(
        [&] {
            screen = grabScreen(server.display());
            counts = countColours(screen);
            return counts.red > 20000 && counts.white > 40;
        },
        60s);
    screen.save(qvtest::path(QV_X11_SCREENSHOT));
    EXPECT_TRUE(seen) << "red " << counts.red << " white " << counts.white << "; screen saved to " << qvtest::nativePath(QV_X11_SCREENSHOT);
    // Far enough into the file for a position worth keeping: saved while playing.
    std::optional<double> playing;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (playing = savedPlayedInterval(QStringLiteral("red.mp4"))).value_or(0) > 0.5; }, 30s))
        << "no position saved while playing";

    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 0);
    // Saved again on leaving, never behind what was saved while playing.
    const auto played = savedPlayedInterval(QStringLiteral("red.mp4"));
    ASSERT_TRUE(played);
    EXPECT_GE(*played, playing.value_or(0.5));
    EXPECT_LT(*played, 19);
}

} // namespace

namespace {

// The smallest rectangle holding every red pixel of `image`.
QRect redBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// The place of a top-level window on the screen (its frame, under a window manager).
QRect geometryOf(const QString& display, Window window) {
    Display* connection = qvtest::openDisplay(display);
    QRect rect;
    XWindowAttributes attributes{};
    if (connection && XGetWindowAttributes(connection, window, &attributes))
        rect = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
    if (connection)
        XCloseDisplay(connection);
    return rect;
}

// The shape hint (width:height) of the first window under `window` that has one, and
// that window; an empty size when none has.
std::pair<QSize, Window> aspectHint(Display* connection, Window window) {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(connection, window, &hints, &supplied) && (hints.flags & PAspect))
        return {QSize(hints.min_aspect.x, hints.min_aspect.y), window};
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::pair<QSize, Window> found{QSize(), 0};
    if (XQueryTree(connection, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found.first.isEmpty(); ++i)
            found = aspectHint(connection, children[i]);
        XFree(children);
    }
    return found;
}

std::pair<QSize, Window> aspectHint(const QString& display) {
    Display* connection = qvtest::openDisplay(display);
    if (!connection)
        return {};
    const auto found = aspectHint(connection, DefaultRootWindow(connection));
    XCloseDisplay(connection);
    return found;
}

// Whether a window manager has announced itself on `display`.
bool windowManagerRuns(const QString& display) {
    Display* connection = qvtest::openDisplay(display);
    if (!connection)
        return false;
    const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool runs = check != 0 &&
                      XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, AnyPropertyType,
                                         &type, &format, &items, &after, &data) == Success &&
                      items > 0;
    if (data)
        XFree(data);
    XCloseDisplay(connection);
    return runs;
}

// openbox on a private display, started by its owner and stopped with it.
class WindowManager {
public:
    explicit WindowManager(const QString& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // openbox reads its configuration and themes first: seconds on a loaded machine. A
        // start that never takes the screen is tried once more, and what openbox said is
        // shown, so that a failure says why.
        for (int attempt = 0; attempt < 2 && !m_runs; ++attempt) {
            m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
            m_runs = m_process.waitForStarted(5000) &&
                     qvtest::waitUntil([&] { return windowManagerRuns(display) || m_process.state() == QProcess::NotRunning; }, 30s) &&
                     windowManagerRuns(display);
            if (!m_runs) {
                std::fprintf(stderr, "openbox did not take %s (state %d, exit %d): %s\n", qPrintable(display),
                             int(m_process.state()), m_process.exitCode(), m_process.readAll().constData());
                stop();
            }
        }
    }
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool runs() const { return m_runs; }

private:
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess m_process;
    bool m_runs = false;
};

struct Clip {
    QString name;
    QString source;
    QSize size;
    QSize hint; // the shape the window manager is asked to keep; empty: none
};

// Pictures on an 800x600 screen, with or without a window manager: the window lies inside
// the screen and the picture keeps its shape. A picture whose shape a 600-wide window can
// hold asks the window manager to keep it (and one that runs does, when the user
// resizes); a taller one letterboxes and asks nothing.
void checkPlacementAndShape(bool withWindowManager) {
    const Clip clips[] = {
        {QStringLiteral("portrait.mp4"), QStringLiteral("color=c=red:size=720x1280:rate=10:duration=30"), {720, 1280}, {}},
        {QStringLiteral("sliver.mp4"), QStringLiteral("color=c=red:size=16x4000:rate=5:duration=30"), {16, 4000}, {}},
        {QStringLiteral("wide.mp4"), QStringLiteral("color=c=red:size=1280x720:rate=10:duration=30"), {1280, 720}, {16, 9}},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name.toStdString());
        const QString path = makeClip(clip.name, clip.source);
        ASSERT_FALSE(path.isEmpty());
        PrivateXServer server;
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        std::optional<WindowManager> manager;
        if (withWindowManager) {
            ASSERT_TRUE(manager.emplace(server.display()).runs());
        }
        QProcess quenvo;
        startQuenvo(quenvo, server, {path});
        ASSERT_TRUE(quenvo.waitForStarted(5000));
        const double shape = double(clip.size.width()) / clip.size.height();
        QRect picture;
        std::pair<QSize, Window> hint;
        int restarts = 0;
        const bool shown = qvtest::waitUntil(
            [&] {
                // A program that could not reach the display at once (a display number that a
                // server of another test left behind) is started again.
                if (quenvo.state() == QProcess::NotRunning && restarts++ < 3)
                    startQuenvo(quenvo, server, {path});
                picture = redBox(grabScreen(server.display()));
                hint = aspectHint(server.display());
                return picture.height() > 300 && hint.first.isEmpty() == clip.hint.isEmpty();
            },
            60s);
        ASSERT_TRUE(shown) << "picture " << picture.width() << "x" << picture.height();
        // The placement settles: a window the manager moves or sizes after mapping is drawn
        // again at its new size, on a loaded machine some time later. The picture that
        // settles lies on the screen in its own shape (a sliver a few pixels wide has no
        // shape worth measuring beyond its narrowness).
        const QRect screen(0, 0, 800, 600);
        const bool sliver = clip.size.width() * 10 <= clip.size.height();
        const auto inItsShape = [&](const QRect& box) {
            return screen.contains(box) && box.height() > 300 &&
                   (sliver ? box.width() <= 6 : std::abs(double(box.width()) / box.height() - shape) < 0.02);
        };
        const bool settled = qvtest::waitUntil([&] { return inItsShape(picture = redBox(grabScreen(server.display()))); }, 30s);
        EXPECT_TRUE(settled) << "picture " << picture.width() << "x" << picture.height() << " at " << picture.x() << ","
                             << picture.y();
        for (const Window window : viewableWindows(server.display())) {
            const QRect placed = geometryOf(server.display(), window);
            EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                                 << placed.height();
        }
        EXPECT_EQ(hint.first, clip.hint);
        if (withWindowManager && !clip.hint.isEmpty()) {
            // A resize the user asks for keeps the shape: the manager follows the hint.
            const QRect before = geometryOf(server.display(), hint.second);
            ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("windowsize"), QString::number(hint.second),
                                                   QStringLiteral("700"), QStringLiteral("300")}));
            QRect client;
            const bool resized = qvtest::waitUntil(
                [&] {
                    client = geometryOf(server.display(), hint.second);
                    return client.size() != before.size();
                },
                10s);
            EXPECT_TRUE(resized) << client.width() << "x" << client.height();
            EXPECT_NEAR(double(client.width()) / client.height(), shape, 0.02) << client.width() << "x" << client.height();
        }
        quenvo.terminate();
        EXPECT_TRUE(quenvo.waitForFinished(20000));
    }
}

} // namespace

TEST(QuenvoX11, PicturesStayOnTheScreenInTheirShapeWithoutAWindowManager) {
    checkPlacementAndShape(false);
}

TEST(QuenvoX11, PicturesStayOnTheScreenInTheirShapeUnderAWindowManager) {
    checkPlacementAndShape(true);
}

namespace {

int countPixels(const QImage& image, const std::function<bool(const QColor&)>& matches) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            count += matches(image.pixelColor(x, y));
    return count;
}

bool isBlue(const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
// The controls bar's own grey.
bool isBarGrey(const QColor& c) { return std::abs(c.red() - 30) <= 4 && std::abs(c.green() - 30) <= 4 && std::abs(c.blue() - 30) <= 4; }

TEST(QuenvoX11, ASecondStartHandsItsFileToTheRunningInstance) {
    const QString clip = makeClip(QStringLiteral("red.mp4"), QStringLiteral("color=c=red:size=320x240:rate=25:duration=20"));
    ASSERT_FALSE(clip.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const auto gdbus = [&](const QStringList& arguments, QByteArray* output = nullptr) {
        QProcess call;
        call.setProcessEnvironment(env);
        call.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call"), QStringLiteral("--session")} + arguments);
        const bool ok = call.waitForFinished(20000) && call.exitCode() == 0;
        if (output)
            *output = call.readAllStandardOutput();
        return ok;
    };

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    const auto ownsTheName = [&] {
        QByteArray answer;
        return gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                      QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                      QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("com.quenvo.Quenvo")},
                     &answer) &&
               answer.contains("true");
    };
    ASSERT_TRUE(qvtest::waitUntil(ownsTheName, 60s)) << "the first start never took the name";

    // The second start hands the file over and ends at once.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(qvtest::path(QV_QUENVO_EXECUTABLE), {clip});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    // So do calls from the desktop: an activation, and a file to open.
    EXPECT_TRUE(gdbus({QStringLiteral("--dest"), QStringLiteral("com.quenvo.Quenvo"), QStringLiteral("--object-path"),
                       QStringLiteral("/com/quenvo/Quenvo"), QStringLiteral("--method"),
                       QStringLiteral("org.freedesktop.Application.Activate"), QStringLiteral("{}")}));
    EXPECT_TRUE(gdbus({QStringLiteral("--dest"), QStringLiteral("com.quenvo.Quenvo"), QStringLiteral("--object-path"),
                       QStringLiteral("/com/quenvo/Quenvo"), QStringLiteral("--method"),
                       QStringLiteral("org.freedesktop.Application.Open"),
                       QStringLiteral("['%1']").arg(QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded)),
                       QStringLiteral("{}")}));

    // The first instance plays it.
    Counts counts;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            counts = countColours(grabScreen(server.display()));
            return counts.red > 20000;
        },
        60s))
        << "red " << counts.red;
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace

// A 12 s Matroska film with captions in it (so libvlc plays it), played in full screen
// to its end under a window manager: the end leaves full screen and shows the controls.
TEST(QuenvoX11, TheEndOfAFilmLeavesFullScreenAndShowsTheControls) {
    const QString folder = qvtest::testRoot();
    QFile srt(QDir(folder).filePath(QStringLiteral("captions.srt")));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,500 --> 00:00:06,000\nThe end comes at twelve seconds\n\n");
    srt.close();
    const QString film = makeClip(QStringLiteral("twelve.mkv"), QStringLiteral("color=c=blue:size=320x240:rate=10:duration=12"),
                                  {QStringLiteral("-i"), srt.fileName(), QStringLiteral("-map"), QStringLiteral("0:v"),
                                   QStringLiteral("-map"), QStringLiteral("1:s"), QStringLiteral("-c:s"), QStringLiteral("srt")});
    ASSERT_FALSE(film.isEmpty());

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    WindowManager manager(server.display());
    ASSERT_TRUE(manager.runs());
    QProcess quenvo;
    startQuenvo(quenvo, server, {film});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    const auto blueShown = [&](int atLeast) { return countPixels(grabScreen(server.display()), isBlue) > atLeast; };
    ASSERT_TRUE(qvtest::waitUntil([&] { return blueShown(15000); }, 30s));
    const auto hint = aspectHint(server.display());
    ASSERT_NE(hint.second, 0u);
    // Command-F (Control on this desktop) with real X input.
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                           QString::number(hint.second)}));
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("ctrl+f")}));
    const auto fullScreen = [&] {
        const QRect client = geometryOf(server.display(), hint.second);
        return client.width() == 800 && client.height() == 600;
    };
    ASSERT_TRUE(qvtest::waitUntil(fullScreen, 10s)) << "never went full screen";
    EXPECT_TRUE(qvtest::waitUntil([&] { return blueShown(100000); }, 10s)); // 800x600 of picture, sampled
    // The film ends by itself within its twelve seconds (and a margin for the load).
    QImage screen;
    const bool ended = qvtest::waitUntil(
        [&] {
            screen = grabScreen(server.display());
            return !fullScreen() && countPixels(screen, isBarGrey) > 1000;
        },
        30s);
    screen.save(qvtest::path(QV_X11_END_SCREENSHOT));
    EXPECT_TRUE(ended) << "full screen: " << fullScreen() << ", bar pixels " << countPixels(screen, isBarGrey)
                       << "; screen saved to " << qvtest::nativePath(QV_X11_END_SCREENSHOT);
    quenvo.terminate();
    EXPECT_TRUE(quenvo.waitForFinished(20000));
}

namespace {

// The frame of `window` on the screen.
QRect windowFrame(const QString& display, Window window) {
    QRect frame;
    if (Display* connection = qvtest::openDisplay(display)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, window, &attributes))
            frame = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        XCloseDisplay(connection);
    }
    return frame;
}

// Pixels of `rect` in `image` that stand out from `background` (a control's border, text
// or image on the strip).
int markedPixels(const QImage& image, const QRect& rect, const QColor& background) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 40;
    return count;
}

} // namespace

// `quenvo` alone, as from the desktop: the main window with its strip, the library list,
// the open-URL dialog playing a clip over HTTP, the clipboard's magnet link offered, and
// a clean end on SIGTERM.
TEST(QuenvoX11, TheMainWindowIsUsableWithoutATerminal) {
    QDir home(qvtest::testRoot());
    ASSERT_TRUE(home.mkpath(QStringLiteral("home/Videos")));
    home.cd(QStringLiteral("home"));
    const QString clip = makeClip(QStringLiteral("red.mp4"), QStringLiteral("color=c=red:size=320x240:rate=25:duration=20"));
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(QFile::copy(clip, home.filePath(QStringLiteral("Videos/red.mp4"))));

    // The clip served on loopback, as a link from the web would be.
    QProcess http;
    http.setWorkingDirectory(qvtest::testRoot());
    http.setProcessChannelMode(QProcess::MergedChannels);
    http.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                           QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("0")});
    ASSERT_TRUE(http.waitForStarted(5000));
    QByteArray httpLog;
    // Python starts in well under a second, and in seconds on a loaded machine.
    ASSERT_TRUE(qvtest::waitUntil([&] { return (httpLog += http.readAll()).contains("port "); }, 60s)) << httpLog.constData();
    const QByteArray port = httpLog.mid(httpLog.indexOf("port ") + 5).split(' ').first();

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("HOME"), home.path());
    quenvo.setProcessEnvironment(env);
    quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    QRect main;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (Window window : viewableWindows(server.display()))
                if (const QRect frame = windowFrame(server.display(), window); frame.width() >= 800)
                    main = frame;
            return main.isValid();
        },
        60s))
        << "no main window";
    // The strip: the user button ("Sign In") at x 70 and the library button (the start-up
    // volume's) at the right, once the volume's library is selected.
    const QRect userButton(main.x() + 70, main.y() + 8, 90, 25);
    const QRect libraryButton(main.right() + 1 - 195, main.y() + 8, 175, 25);
    // (Before it is painted, a mapped window is black.)
    QImage screen;
    const auto stripShows = [&] {
        screen = grabScreen(server.display());
        const QColor strip = screen.pixelColor(main.x() + 500, main.y() + 20);
        return strip.lightness() > 200 && markedPixels(screen, libraryButton, strip) > 100;
    };
    ASSERT_TRUE(qvtest::waitUntil(stripShows, 60s)) << "the library button never showed";
    EXPECT_GT(markedPixels(screen, userButton, screen.pixelColor(main.x() + 500, main.y() + 20)), 40);

    // A click lists the libraries; a second click closes the list, and so does Escape.
    const auto windowCount = [&] { return viewableWindows(server.display()).size(); };
    const qsizetype alone = windowCount();
    const QStringList clickLibrary{QStringLiteral("mousemove"), QString::number(libraryButton.center().x()),
                                   QString::number(libraryButton.center().y()), QStringLiteral("click"),
                                   QStringLiteral("1")};
    ASSERT_TRUE(xdotool(server.display(), clickLibrary));
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowCount() == alone + 1; }, 10s)) << "no list";
    ASSERT_TRUE(xdotool(server.display(), clickLibrary));
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowCount() == alone; }, 10s)) << "a second click left the list";
    ASSERT_TRUE(xdotool(server.display(), clickLibrary));
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowCount() == alone + 1; }, 10s));
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowCount() == alone; }, 10s)) << "Escape left the list";

    // Ctrl+L, the clip's address and Return: it plays in a player window.
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("mousemove"), QString::number(main.center().x()),
                                           QString::number(main.center().y()), QStringLiteral("click"),
                                           QStringLiteral("1")}));
    const QList<Window> withoutDialog = viewableWindows(server.display());
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("ctrl+l")}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowCount() == alone + 1; }, 10s)) << "no open-URL dialog";
    Window dialog = 0;
    for (const Window window : viewableWindows(server.display()))
        dialog = withoutDialog.contains(window) ? dialog : window;
    ASSERT_TRUE(qvtest::waitForFocus(server.display(), dialog)) << "the dialog never took the keyboard";
    ASSERT_TRUE(qvtest::typeIntoField(server.display(), QStringLiteral("http://127.0.0.1:%1/red.mp4").arg(QString::fromLatin1(port))));
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    Counts counts;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            counts = countColours(grabScreen(server.display()));
            return counts.red > 20000;
        },
        60s))
        << "red " << counts.red;
    EXPECT_TRUE((httpLog += http.readAll()).contains("GET /red.mp4")) << httpLog.constData();

    // A magnet link copied to the clipboard is offered.
    const qsizetype playing = windowCount();
    QProcess xclip;
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert(QStringLiteral("DISPLAY"), server.display());
    xclip.setProcessEnvironment(xenv);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(xclip.waitForStarted(5000));
    xclip.write("magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn=Big+Buck+Bunny");
    xclip.closeWriteChannel();
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowCount() == playing + 1; }, 10s)) << "no offer";
    ASSERT_TRUE(xdotool(server.display(), {QStringLiteral("key"), QStringLiteral("Escape")}));
    xclip.kill();
    xclip.waitForFinished(5000);

    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 0);
    http.kill();
    http.waitForFinished(5000);
}
