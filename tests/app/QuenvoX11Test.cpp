// Runs the real program on a private X server (Xvfb): `quenvo FILE` must show the
// picture with the side file's subtitle drawn by libvlc, and a SIGTERM must end it
// cleanly with the position saved.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <sqlite3.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"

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

// A 20 s red film made by ffmpeg.
void makeRedClip(const QString& clip) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=320x240:rate=25:duration=20"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
}

QProcessEnvironment programEnvironment(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

TEST(QuenvoX11, PlaysAFileWithItsSideSubtitlesAndSavesThePositionOnSigterm) {
    const QDir folder(qvtest::testRoot());
    const QString clip = folder.filePath(QStringLiteral("red.mp4"));
    makeRedClip(clip);
    QFile srt(folder.filePath(QStringLiteral("red.srt")));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,100 --> 00:00:19,000\nHELLO WORLD\n\n");
    srt.close();

    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcess quenvo;
    quenvo.setProcessEnvironment(programEnvironment(server.display()));
    quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quenvo.start(QStringLiteral(QV_QUENVO_EXECUTABLE), {clip});
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    QImage screen;
    Counts counts;
    const bool seen = qvtest::waitUntil(
        [&] {
            screen = grabScreen(server.display());
            counts = countColours(screen);
            return counts.red > 20000 && counts.white > 40;
        },
        30s);
    screen.save(QStringLiteral(QV_X11_SCREENSHOT));
    EXPECT_TRUE(seen) << "red " << counts.red << " white " << counts.white << "; screen saved to " QV_X11_SCREENSHOT;
    // Long enough into the file for a position worth keeping.
    qvtest::spinEventLoop(1500ms);

    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 0);
    // Saved while playing and again on leaving, each at least a second after the last.
    const auto played = savedPlayedInterval(QStringLiteral("red.mp4"));
    ASSERT_TRUE(played);
    EXPECT_GT(*played, 0.5);
    EXPECT_LT(*played, 19);
}

TEST(QuenvoX11, ASecondStartHandsItsFileToTheRunningInstance) {
    const QString clip = QDir(qvtest::testRoot()).filePath(QStringLiteral("red.mp4"));
    makeRedClip(clip);
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    QProcessEnvironment env = programEnvironment(server.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    const auto ownsTheName = [&] {
        QProcess query;
        query.setProcessEnvironment(env);
        query.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                              QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                              QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                              QStringLiteral("com.quenvo.Quenvo")});
        return query.waitForFinished(5000) && query.readAllStandardOutput().contains("true");
    };
    ASSERT_TRUE(qvtest::waitUntil(ownsTheName, 30s)) << "the first start never took the name";

    // The second start hands the file over and ends at once.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(QV_QUENVO_EXECUTABLE), {clip});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    // So does a call from the desktop.
    QProcess activate;
    activate.setProcessEnvironment(env);
    activate.start(QStringLiteral("gdbus"),
                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("com.quenvo.Quenvo"), QStringLiteral("--object-path"), QStringLiteral("/com/quenvo/Quenvo"),
                    QStringLiteral("--method"), QStringLiteral("org.freedesktop.Application.Activate"), QStringLiteral("{}")});
    ASSERT_TRUE(activate.waitForFinished(20000));
    EXPECT_EQ(activate.exitCode(), 0) << activate.readAllStandardError().constData();

    // The first instance plays it.
    Counts counts;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            counts = countColours(grabScreen(server.display()));
            return counts.red > 20000;
        },
        30s))
        << "red " << counts.red;
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
