// The downloads views under a private X server, driven with xdotool: the pointer over
// the running row's stop button reads "Cancel", off it the progress text comes back.
// The screen is saved to QV_SCREENSHOT_DIR when set (bench/downloads-views-screenshots.sh).

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

// Last: Xlib's macros clash with the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The program runs as a child process on a private X server, and its output lines gather in
// m_lines through a signal handler. SetUp returns once "ready" is among them, so a test can look
// up the printed points with place(), move the pointer with xdotool and wait for the text lines
// that follow. TearDown kills the program, which otherwise stays in its event loop.
class DownloadsViewsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_server.display());
        // Overrides a platform plugin named in the test run's own environment, such as offscreen,
        // which would keep the program off the X server.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        m_program.setProcessEnvironment(environment);
        // Errors show up in the test's own output, while standard output stays readable here.
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_program, &QProcess::readyReadStandardOutput, [this] {
            // A line that has arrived in part stays in the process's buffer until its end comes;
            // trimming drops the newline so that heard() can compare whole lines.
            while (m_program.canReadLine())
                m_lines.append(QString::fromUtf8(m_program.readLine()).trimmed());
        });
        m_program.start(qvtest::path(QV_DOWNLOADS_VIEWS_WINDOW));
        ASSERT_TRUE(heard(u"ready"_s));
    }
    void TearDown() override {
        // After a skipped SetUp the program was never started, and there is nothing to kill.
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }
    // Matches a whole line anywhere in the output so far, old lines included.
    bool heard(const QString& line) {
        return qvtest::waitUntil([&] { return m_lines.contains(line); }, 10s);
    }
    // Takes the first line of the form "name x y": "stop 612 240" gives (612, 240). Without a
    // match the point is null, which the test checks for "stop".
    QPoint place(const QString& name) const {
        for (const QString& line : m_lines) {
            const QStringList parts = line.split(u' ');
            if (parts.size() == 3 && parts[0] == name)
                return {parts[1].toInt(), parts[2].toInt()};
        }
        return {};
    }
    void xdotool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_server.display());
        tool.setProcessEnvironment(environment);
        tool.start(u"xdotool"_s, arguments);
        tool.waitForFinished(10000);
    }
    void pointAt(QPoint point) { xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y())}); }
    void saveScreen(const QString& name, const QRect& area) {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        qvtest::grabScreen(m_server.display()).copy(area).save(QDir(folder).filePath(name));
    }

    // Declared before m_program, so the server is destroyed after the process object.
    qvtest::PrivateXServer m_server;
    QProcess m_program;
    QStringList m_lines;
};

TEST_F(DownloadsViewsX11Test, PointerOverStopReadsCancel) {
    const QPoint stop = place(u"stop"_s);
    ASSERT_FALSE(stop.isNull());
    pointAt(stop);
    ASSERT_TRUE(heard(u"text Cancel"_s));
    // Saved before the pointer moves off the button, while the row still reads "Cancel".
    saveScreen(u"downloads-active-list-cancel.png"_s, QRect(340, 150, 340, 260));
    pointAt(place(u"name"_s));
    // Looks at the last line, not with heard(): the same progress text may already have been
    // printed before the pointer reached the button, and that old line would pass.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return m_lines.last().startsWith(u"text 1.2 MB of 4 MB"_s); }, 5s))
        << m_lines.last().toStdString();
    // Without a window manager the window stands at the screen's origin.
    saveScreen(u"downloads-views.png"_s, QRect(0, 0, 760, 520));
    // These areas are cut from the screen in window coordinates, so they follow the positions set
    // in DownloadsViewsWindow.cpp: the offers list at (20, 20), for instance, falls inside the
    // area starting at (0, 10).
    saveScreen(u"downloads-offers-list.png"_s, QRect(0, 10, 340, 270));
    saveScreen(u"downloads-cloud-button-looks.png"_s, QRect(360, 20, 380, 70));
    saveScreen(u"downloads-toolbar-button-looks.png"_s, QRect(390, 125, 150, 30));
    saveScreen(u"downloads-active-list.png"_s, QRect(340, 150, 340, 260));
}

} // namespace
