// The real program's picture goes into its player window and nowhere else: an interlaced
// 1080-line H.264 MPEG-TS, which libvlc starts while the file is still probed, played
// with the program pinned to one core (where libvlc's output comes up long before the
// probe answers) must leave exactly one window on the screen, showing the film as it
// moves on.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <algorithm>

#include <sched.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/X11Clients.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The last processor this test may run on; -1 when it cannot tell.
int lastAllowedCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    return -1;
}

// 8 s of red then 12 s of green, 1920x1080 interlaced H.264 with AAC sound in MPEG-TS.
QString makeInterlacedTransportStream(const QString& name) {
    const QString path = QDir(qvtest::testRoot()).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-filter_complex"_s,
                               u"color=c=red:s=1920x1080:r=25:d=8[a];color=c=0x00ff00:s=1920x1080:r=25:d=12[b];"
                               u"[a][b]concat=n=2:v=1:a=0[v];sine=frequency=440:duration=20[s]"_s,
                               u"-map"_s, u"[v]"_s, u"-map"_s, u"[s]"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                               u"ultrafast"_s, u"-flags"_s, u"+ildct+ilme"_s, u"-x264-params"_s, u"interlaced=1:tff=1"_s,
                               u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-f"_s, u"mpegts"_s, path});
    const bool made = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(made) << ffmpeg.readAllStandardError().constData();
    return made ? path : QString();
}

int countPixels(const QImage& image, bool (*matches)(const QColor&)) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            count += matches(image.pixelColor(x, y));
    return count;
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isGreen(const QColor& c) { return c.green() > 200 && c.red() < 60 && c.blue() < 60; }

TEST(QuenvoVideoOutputX11, AnInterlacedTransportStreamOnOneCorePlaysInThePlayerWindowAlone) {
    const QString film = makeInterlacedTransportStream(u"Live.Concert.2020.1080i.HDTV.ts"_s);
    ASSERT_FALSE(film.isEmpty());
    const int cpu = lastAllowedCpu();
    ASSERT_GE(cpu, 0);

    qvtest::PrivateXServer server({1280, 800});
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, server.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
    quenvo.setProcessEnvironment(env);
    quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The whole program on one processor, as `taskset -c N quenvo FILE` runs it.
    quenvo.setChildProcessModifier([cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    });
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {film});
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    // Every look at the screen also notes the windows shown: one, the player's, all along.
    QStringList seenTogether;
    const QString title = QFileInfo(film).fileName();
    const auto look = [&](bool (*colour)(const QColor&)) {
        const auto shown = qvtest::viewableClients(server.display());
        if (shown.size() > 1 && seenTogether.isEmpty())
            for (const qvtest::ClientWindow& client : shown)
                seenTogether << u'"' + client.title + u'"';
        const auto player = std::find_if(shown.begin(), shown.end(),
                                         [&](const qvtest::ClientWindow& client) { return client.title == title; });
        if (player == shown.end())
            return 0;
        return countPixels(qvtest::grabScreen(server.display()).copy(player->frame), colour);
    };
    // The player window's picture shows the film (at least a third of its first 720x405),
    // and then the film's next part: the time moves on there.
    int red = 0, green = 0;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (red = look(isRed)) > 720 * 405 / 3 / 16; }, 90s))
        << "red pixels " << red;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (green = look(isGreen)) > 720 * 405 / 3 / 16; }, 60s))
        << "green pixels " << green;
    EXPECT_TRUE(seenTogether.isEmpty()) << "windows shown together: " << seenTogether.join(u", "_s).toStdString();
    const auto shown = qvtest::viewableClients(server.display());
    EXPECT_EQ(shown.size(), 1);
    qvtest::grabScreen(server.display()).save(qvtest::path(QV_VIDEO_OUTPUT_SCREENSHOT));
    quenvo.terminate();
    EXPECT_TRUE(quenvo.waitForFinished(20000));
}

} // namespace
