// The shared controls under a private X server, driven with real X input (xdotool):
// hovering, Tab and Space, dragging the title-bar strip and a corner, the close button. The screen is
// saved to QV_SCREENSHOT_DIR when set (bench/controls-screenshots.sh), else beside the test.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

// Last: Xlib's macros (Status, None, ...) clash with the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace std::chrono_literals;

class ControlsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_server.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_program, &QProcess::readyReadStandardOutput, [this] {
            while (m_program.canReadLine())
                m_lines.append(QString::fromUtf8(m_program.readLine()).trimmed());
        });
        m_program.start(qvtest::path(QV_CONTROLS_WINDOW));
        ASSERT_TRUE(heard(QStringLiteral("ready ")));
        // Painting and mapping settle.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !windowFrame().isNull(); }, 10s));
    }
    void TearDown() override {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    // Waits for a line that starts with `prefix`.
    bool heard(const QString& prefix) {
        return qvtest::waitUntil([&] {
            return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString& line) { return line.startsWith(prefix); });
        }, 10s);
    }
    QString run(const QString& program, const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_server.display());
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }
    void xdotool(const QStringList& arguments) { run(QStringLiteral("xdotool"), arguments); }
    // Moves the pointer to a point of the window (window coordinates).
    void pointAt(QPoint inWindow) {
        const QRect frame = windowFrame();
        xdotool({QStringLiteral("mousemove"), QString::number(frame.x() + inWindow.x()),
                 QString::number(frame.y() + inWindow.y())});
    }
    // The window's frame as xwininfo reports it.
    QRect windowFrame() {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("Controls")});
        auto field = [&](const char* name) {
            const QRegularExpression pattern(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1StringView(name)));
            const auto match = pattern.match(info);
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        const int width = field("Width"), height = field("Height");
        if (width <= 0 || height <= 0)
            return {};
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), width, height);
    }
    void saveScreen(const QString& name) {
        QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (folder.isEmpty())
            folder = qvtest::path(QV_SCREENSHOT_FALLBACK_DIR);
        QDir().mkpath(folder);
        const QImage screen = qvtest::grabScreen(m_server.display());
        const QRect frame = windowFrame();
        screen.copy(frame.adjusted(-20, -20, 20, 20)).save(QDir(folder).filePath(name));
    }

    qvtest::PrivateXServer m_server;
    QProcess m_program;
    QStringList m_lines;
};

// The content view starts below the 40-point strip.
constexpr int Strip = 40;

TEST_F(ControlsX11Test, HoverTabSpaceDragResizeAndClose) {
    // Hovering the hover button reports it and paints the highlight.
    pointAt(QPoint(80, Strip + 34));
    ASSERT_TRUE(heard(QStringLiteral("hover hover on")));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const QRect frame = windowFrame();
        const QColor pixel = qvtest::grabScreen(m_server.display()).pixelColor(frame.x() + 30, frame.y() + Strip + 24);
        return pixel == QColor(0x2a, 0x6f, 0xdb);
    }, 5s));
    saveScreen(QStringLiteral("widgets-controls-hover.png"));
    pointAt(QPoint(300, Strip + 150));
    ASSERT_TRUE(heard(QStringLiteral("hover hover off")));

    // Focus starts on the hover button: Tab moves to the round button, Space presses it.
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(heard(QStringLiteral("click round")));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(heard(QStringLiteral("click back")));

    // Dragging the strip moves the window.
    const QRect before = windowFrame();
    pointAt(QPoint(300, 20));
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 5; ++step)
        xdotool({QStringLiteral("mousemove"), QString::number(before.x() + 300 + 20 * step),
                 QString::number(before.y() + 20 + 10 * step)});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowFrame().topLeft() == before.topLeft() + QPoint(100, 50); }, 5s))
        << "now at " << windowFrame().x() << "," << windowFrame().y();
    EXPECT_EQ(windowFrame().size(), before.size());

    // Dragging the bottom-right corner resizes it, the top-left corner staying.
    const QRect moved = windowFrame();
    xdotool({QStringLiteral("mousemove"), QString::number(moved.right() - 1), QString::number(moved.bottom() - 1)});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step)
        xdotool({QStringLiteral("mousemove"), QString::number(moved.right() - 1 + 10 * step),
                 QString::number(moved.bottom() - 1 + 5 * step)});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowFrame().size() == moved.size() + QSize(40, 20); }, 5s))
        << "now " << windowFrame().width() << "x" << windowFrame().height();
    EXPECT_EQ(windowFrame().topLeft(), moved.topLeft());

    // The close button ends the program with status 0.
    pointAt(QPoint(7 + 6, 14 + 6));
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(m_program.waitForFinished(10000));
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program.exitCode(), 0);
}

} // namespace
