// Starts the real `qvwidgets gallery` on a private X server and drives it with real X
// input (xdotool, through XTest): hover, Tab and Space, the back button, a question
// dialog answered with Return and Escape, the popover's anchor clicked twice, a drag of
// the title strip and the close button.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class Gallery {
public:
    explicit Gallery(const QString& display) : m_display(display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qvtest::path(QV_QVWIDGETS_EXECUTABLE), {u"gallery"_s, u"--print-geometry"_s});
    }
    ~Gallery() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits for a line equal to `line`, consuming the lines before it.
    bool waitFor(const QString& line, std::chrono::milliseconds timeout = 10s) {
        return qvtest::waitUntil(
            [&] {
                readLines();
                while (!m_lines.isEmpty())
                    if (m_lines.takeFirst() == line)
                        return true;
                return false;
            },
            timeout);
    }
    // The lines printed since the last wait.
    QStringList pending() {
        readLines();
        return m_lines;
    }
    QRect geometry(const QString& name) const { return m_geometry.value(name); }
    QProcess& process() { return m_process; }

    // Runs xdotool on the gallery's display.
    bool xdotool(const QStringList& arguments) { return qvtest::xdotool(m_display, arguments); }
    bool moveTo(const QPoint& point) {
        return xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y())});
    }
    bool clickAt(const QPoint& point) {
        return moveTo(point) && xdotool({u"click"_s, u"1"_s});
    }
    bool key(const QString& name) { return xdotool({u"key"_s, name}); }

private:
    void readLines() {
        static const QRegularExpression geometryLine(u"^geometry (\\S+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)$"_s);
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (const auto match = geometryLine.match(line); match.hasMatch())
                m_geometry.insert(match.captured(1), QRect(match.captured(2).toInt(), match.captured(3).toInt(),
                                                           match.captured(4).toInt(), match.captured(5).toInt()));
            m_lines << line;
        }
    }

    QString m_display;
    QProcess m_process;
    QStringList m_lines;
    QMap<QString, QRect> m_geometry;
};

// Where the window stands, from xwininfo: "Absolute upper-left X/Y".
QPoint windowPosition(const QString& display, const QString& title) {
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    info.setProcessEnvironment(env);
    info.start(u"xwininfo"_s, {u"-name"_s, title});
    if (!info.waitForFinished(10000))
        return {};
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const auto x = QRegularExpression(u"Absolute upper-left X:\\s+(-?\\d+)"_s).match(out);
    const auto y = QRegularExpression(u"Absolute upper-left Y:\\s+(-?\\d+)"_s).match(out);
    return x.hasMatch() && y.hasMatch() ? QPoint(x.captured(1).toInt(), y.captured(1).toInt()) : QPoint(-1, -1);
}

class GalleryX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        gallery = std::make_unique<Gallery>(server.display());
        ASSERT_TRUE(gallery->waitFor(u"ready"_s, 20s)) << gallery->pending().join(u'\n').toStdString();
    }
    qvtest::PrivateXServer server;
    std::unique_ptr<Gallery> gallery;
};

TEST_F(GalleryX11Test, HoverKeyboardBackButtonDialogAndPopover) {
    // Hovering a button says so and paints the highlight over it.
    const QRect question = gallery->geometry(u"question"_s);
    ASSERT_TRUE(question.isValid());
    const QPoint corner = question.topLeft() + QPoint(3, 3);
    const QColor before = qvtest::grabScreen(server.display()).pixelColor(corner);
    ASSERT_TRUE(gallery->moveTo(question.center()));
    EXPECT_TRUE(gallery->waitFor(u"hover question on"_s));
    QColor after;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        after = qvtest::grabScreen(server.display()).pixelColor(corner);
        return after != before;
    })) << "the corner stays " << before.name().toStdString();
    EXPECT_GT(after.blue(), after.red()) << after.name().toStdString(); // the selection colour is a blue
    ASSERT_TRUE(gallery->moveTo({5, 590}));
    EXPECT_TRUE(gallery->waitFor(u"hover question off"_s));

    // Tab reaches the push button; Space presses it; the back button pops.
    bool focused = false;
    for (int tab = 0; tab < 20 && !focused; ++tab) {
        ASSERT_TRUE(gallery->key(u"Tab"_s));
        focused = gallery->waitFor(u"focus push"_s, 400ms);
    }
    ASSERT_TRUE(focused);
    ASSERT_TRUE(gallery->key(u"space"_s));
    EXPECT_TRUE(gallery->waitFor(u"push Details 1"_s));
    ASSERT_TRUE(gallery->clickAt(gallery->geometry(u"back"_s).center()));
    EXPECT_TRUE(gallery->waitFor(u"pop Details 1"_s));

    // Return and Escape answer the question dialog.
    const struct {
        QString key;
        QString answer;
    } answers[] = {{u"Return"_s, u"dialog positive=true suppressed=false"_s},
                   {u"Escape"_s, u"dialog positive=false suppressed=false"_s}};
    for (const auto& a : answers) {
        ASSERT_TRUE(gallery->clickAt(question.center()));
        ASSERT_TRUE(gallery->waitFor(u"dialog shown"_s));
        qvtest::spinEventLoop(300ms); // let the dialog take the keyboard
        ASSERT_TRUE(gallery->key(a.key));
        EXPECT_TRUE(gallery->waitFor(a.answer)) << gallery->pending().join(u'\n').toStdString();
    }

    // A second click on the anchor closes the popover and leaves it closed.
    const QPoint anchor = gallery->geometry(u"popover"_s).center();
    ASSERT_TRUE(gallery->clickAt(anchor));
    ASSERT_TRUE(gallery->waitFor(u"popover open"_s));
    qvtest::spinEventLoop(300ms);
    ASSERT_TRUE(gallery->clickAt(anchor));
    EXPECT_TRUE(gallery->waitFor(u"popover closed"_s));
    qvtest::spinEventLoop(700ms);
    EXPECT_FALSE(gallery->pending().contains(u"popover open"_s));
}

TEST_F(GalleryX11Test, DraggingTheStripMovesTheWindowAndCloseEndsTheProgram) {
    const QString title = u"Quenvo controls"_s;
    const QPoint start = windowPosition(server.display(), title);
    const QRect strip = gallery->geometry(u"strip"_s);
    ASSERT_TRUE(strip.isValid());
    const QPoint grip(strip.center().x(), strip.top() + strip.height() / 2);
    ASSERT_TRUE(gallery->moveTo(grip));
    ASSERT_TRUE(gallery->xdotool({u"mousedown"_s, u"1"_s}));
    for (int step = 1; step <= 5; ++step)
        ASSERT_TRUE(gallery->moveTo(grip + QPoint(20 * step, 12 * step)));
    ASSERT_TRUE(gallery->xdotool({u"mouseup"_s, u"1"_s}));
    QPoint moved;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        moved = windowPosition(server.display(), title);
        return moved == start + QPoint(100, 60);
    })) << "from " << start.x() << "," << start.y() << " to " << moved.x() << "," << moved.y();

    // The close button, where the window now stands.
    const QPoint close = gallery->geometry(u"close"_s).center() + (moved - start);
    ASSERT_TRUE(gallery->clickAt(close));
    ASSERT_TRUE(gallery->process().waitForFinished(10000));
    EXPECT_EQ(gallery->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gallery->process().exitCode(), 0);
}

} // namespace
