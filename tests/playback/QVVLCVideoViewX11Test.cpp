// Plays colour bars through the VLC engine into its video view on a private X server
// (Xvfb) and checks the screen: the picture must reach the native window.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;

namespace {

using qvtest::PrivateXServer;
using qvtest::grabScreen;

bool near(QColor actual, QColor expected) {
    return std::abs(actual.red() - expected.red()) < 45 && std::abs(actual.green() - expected.green()) < 45 &&
           std::abs(actual.blue() - expected.blue()) < 45;
}

TEST(QVVLCVideoViewX11, ColourBarsReachTheNativeWindow) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The player is a program of its own: under the sanitizers its leak report (libvlc's
    // unloaded plugins) is not this test's, and slow unwinding would starve its output.
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    player.setProcessEnvironment(env);
    player.start(qvtest::path(QV_QVPLAY),
                 {QStringLiteral("--window"), QStringLiteral("--seconds"), QStringLiteral("15"),
                  QStringLiteral("--vlc-arg"), QStringLiteral("--aout=dummy"),
                  qvtest::path(QV_PLAYBACK_FIXTURES "/bars.mp4")});
    QByteArray output;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            output += player.readAllStandardOutput();
            return output.contains("state 3") && output.contains("size 320x240");
        },
        20s))
        << output.constData();

    // The window takes the picture's size at the origin: 320x240, its top two thirds
    // the seven bars.
    const QColor bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                           {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    QImage screen;
    const bool seen = qvtest::waitUntil(
        [&] {
            screen = grabScreen(server.display());
            if (screen.isNull())
                return false;
            for (int i = 0; i < 7; ++i) {
                const int x = 320 * (2 * i + 1) / 14;
                if (!near(screen.pixelColor(x, 80), bars[i]))
                    return false;
            }
            return true;
        },
        15s);
    screen.save(qvtest::path(QV_SCREENSHOT));
    EXPECT_TRUE(seen) << "screen saved to " << qvtest::nativePath(QV_SCREENSHOT);
    EXPECT_TRUE(near(screen.pixelColor(700, 500), Qt::black)); // outside the window
    player.kill();
    player.waitForFinished(5000);
}

} // namespace
