// The real program's downloads button and list on a private X server, driven with
// xdotool: with no downloads a click where the button belongs opens nothing; a download
// left in the list by qvdownloads (killed mid-transfer against a paced server) is resumed
// by quenvo, whose button then shows and opens the list, where the pointer over the stop
// button changes the text line; once the file is in, Play opens a player window, and
// clearing the last record closes the list and hides the button.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <memory>

#include <signal.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

using qvtest::viewableWindows;
using Shown = qvtest::ShownWindow;

class QuenvoDownloadsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(m_bus.isReady());
    }
    void TearDown() override {
        for (QProcess* process : {&m_quenvo, &m_qvdownloads}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        return env;
    }
    void startQuenvo() {
        m_quenvo.setProcessEnvironment(environment());
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A program that could not reach the display at once (a display number that a
        // server of another test left behind) is started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
            ASSERT_TRUE(m_quenvo.waitForStarted(5000));
            ASSERT_TRUE(qvtest::waitUntil(
                [&] { return mainWindow().width() > 300 || m_quenvo.state() == QProcess::NotRunning; }, 60s))
                << "neither a main window nor an exit on " << m_server.display().toStdString();
            if (m_quenvo.state() != QProcess::NotRunning)
                break;
        }
        ASSERT_TRUE(mainWindow().width() > 300) << "no main window on " << m_server.display().toStdString();
    }
    QRect mainWindow() const {
        QRect largest;
        for (const Shown& shown : viewableWindows(m_server.display()))
            if (shown.frame.width() * shown.frame.height() > largest.width() * largest.height())
                largest = shown.frame;
        return largest;
    }
    // The popover: a window about as wide as the list (320 and a border).
    QRect popover() const {
        for (const Shown& shown : viewableWindows(m_server.display()))
            if (shown.frame.width() == 322)
                return shown.frame;
        return {};
    }
    // The downloads button's centre: 45 left of the library button, which stands 195
    // from the strip's right edge, 8 down in the 40-point strip.
    QPoint downloadsButton() const {
        const QRect window = mainWindow();
        return {window.x() + window.width() - 240 + 20, window.y() + 8 + 12};
    }
    QImage buttonPixels() const {
        const QPoint centre = downloadsButton();
        const QImage screen = qvtest::grabScreen(m_server.display());
        // The window may stand wider than the screen: only what shows counts.
        return screen.copy(QRect(centre - QPoint(20, 12), QSize(40, 25)).intersected(screen.rect()));
    }
    static bool uniform(const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return false;
        return true;
    }
    void xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        tool.setProcessEnvironment(env);
        tool.start(u"xdotool"_s, arguments);
        tool.waitForFinished(10000);
    }
    void clickAt(QPoint point) const {
        xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y())});
        xdotool({u"click"_s, u"1"_s});
    }
    void pointAt(QPoint point) const { xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y())}); }
    void saveScreen(const QString& name, const QRect& area) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            qvtest::grabScreen(m_server.display()).copy(area).save(QDir(folder).filePath(name));
    }

    qvtest::PrivateXServer m_server;
    PrivateSessionBus m_bus;
    QProcess m_quenvo;
    QProcess m_qvdownloads;
};

// A short clip to download and play; empty on failure.
QByteArray makeClip() {
    const QString clip = QDir(qvtest::testRoot()).filePath(u"clip.mp4"_s);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"testsrc=size=320x240:rate=25:duration=10"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                               u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, clip});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(clip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(QuenvoDownloadsX11, ResumedDownloadShowsTheButtonTheListPlaysAndClears) {
    // With no downloads the button is hidden and a click where it belongs opens nothing.
    startQuenvo();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uniform(buttonPixels()); }, 10s));
    const int windowsAtRest = int(viewableWindows(m_server.display()).size());
    clickAt(downloadsButton());
    EXPECT_FALSE(qvtest::waitUntil([&] { return !popover().isNull(); }, 1s));
    EXPECT_EQ(viewableWindows(m_server.display()).size(), windowsAtRest);
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(qvtest::scaledMs(20s)));
    ASSERT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);

    // qvdownloads starts a paced transfer and is killed part way.
    const QByteArray clip = makeClip();
    ASSERT_FALSE(clip.isEmpty());
    ScriptedHttpServer server;
    const auto paceLifted = std::make_shared<std::atomic_bool>(false);
    server.setResponder([&](const ScriptedHttpServer::Request& request) {
        auto response = ScriptedHttpServer::Response::forFile(request, clip, "\"c1\"");
        response.bytesPerSecond = std::max<qint64>(clip.size() / 12, 1000);
        response.paceLifted = paceLifted;
        return response;
    });
    m_qvdownloads.setProcessEnvironment(environment());
    m_qvdownloads.start(qvtest::path(QV_QVDOWNLOADS),
                        {u"--bundle-dir"_s, QFileInfo(qvtest::path(QV_QUENVO_EXECUTABLE)).absolutePath(),
                         server.url(u"/clip.mp4"_s).toString()});
    ASSERT_TRUE(m_qvdownloads.waitForStarted());
    QByteArray output;
    const bool begun = qvtest::waitUntil(
        [&] {
            output += m_qvdownloads.readAllStandardOutput();
            return output.contains("progress ");
        },
        60s);
    ASSERT_TRUE(begun) << output.constData();
    ::kill(pid_t(m_qvdownloads.processId()), SIGKILL);
    ASSERT_TRUE(m_qvdownloads.waitForFinished());

    // quenvo resumes it: the button shows, a click opens the list.
    startQuenvo();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !uniform(buttonPixels()); }, 30s)) << "the button stays hidden";
    clickAt(downloadsButton());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popover().isNull(); }, 10s)) << "no list";
    const QRect list = popover();
    // The running row's stop button and its text line (row 0, 4 below the list's top).
    const QPoint content = list.topLeft() + QPoint(1, 1 + 4);
    const QPoint stop = content + QPoint(320 - 12 - 16 - 22 + 8, 52 - 20 - 8);
    const QRect textLine(content + QPoint(52, 52 - 8 - 14), QSize(200, 14));
    pointAt(content + QPoint(60, 5));
    const QImage before = qvtest::grabScreen(m_server.display()).copy(textLine);
    pointAt(stop);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::grabScreen(m_server.display()).copy(textLine) != before; }, 5s))
        << "the text line does not change under the pointer";
    saveScreen(u"quenvo-downloads-cancel.png"_s, QRect(0, 0, 800, 600));
    // Seen running: the rest of the file may come at once.
    *paceLifted = true;

    // Once the file is in, Play (where stop was, moved up) opens a player window.
    const QString downloaded = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + u"/clip.mp4"_s;
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFileInfo(downloaded).size() == clip.size(); }, 30s));
    const QPoint play = content + QPoint(320 - 12 - 16 - 22 + 8, 52 - 34 - 8);
    const int before_play = int(viewableWindows(m_server.display()).size());
    if (popover().isNull())
        clickAt(downloadsButton());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popover().isNull(); }, 5s));
    // The row takes its finished look once the record completes: its bar goes.
    const QRect bar(popover().topLeft() + QPoint(1 + 180, 1 + 4 + 9), QSize(70, 4)); // right of the text
    ASSERT_TRUE(qvtest::waitUntil([&] { return uniform(qvtest::grabScreen(m_server.display()).copy(bar)); }, 10s))
        << "the row keeps its running look";
    clickAt(play);
    Window player = 0;
    const QRect main = mainWindow();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (const Shown& shown : viewableWindows(m_server.display()))
                if (shown.frame != main && shown.frame.width() >= 300 && shown.frame.width() != 322)
                    player = shown.id;
            return player != 0;
        },
        20s))
        << "no player window (windows before: " << before_play << ")";
    saveScreen(u"quenvo-downloads-play.png"_s, QRect(0, 0, 800, 600));
    // The player window goes out of the way of the main window's strip.
    xdotool({u"windowunmap"_s, u"--sync"_s, QString::number(player)});

    // Clearing the last record closes the list and hides the button.
    if (popover().isNull())
        clickAt(downloadsButton());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popover().isNull(); }, 5s));
    const QRect shownList = popover();
    clickAt(shownList.topLeft() + QPoint(1 + 320 - 12 - 25, shownList.height() - 1 - 17));
    ASSERT_TRUE(qvtest::waitUntil([&] { return popover().isNull(); }, 10s)) << "the list stays open";
    const bool hidden = qvtest::waitUntil([&] { return uniform(buttonPixels()); }, 10s);
    saveScreen(u"quenvo-downloads-cleared.png"_s, QRect(0, 0, 800, 600));
    ASSERT_TRUE(hidden) << "the button stays";
}

} // namespace
