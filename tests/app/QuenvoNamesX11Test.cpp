// The real program on a private X server with files whose names are not UTF-8 ("Café" in
// Latin-1, byte 0xE9): given on the command line, or handed over by a second start through
// D-Bus, such a file plays in the engine the window chooses, with no alert, and its
// position is kept for the next start.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;

namespace {

using qvtest::PrivateXServer;

// A clip red for its first 3 s and blue for 17 more, made by ffmpeg under the test's
// folder and then given `latin1Name` (bytes); the path's bytes, empty on failure. A
// Matroska clip embeds a subtitle track, which sends it to libvlc.
QByteArray makeClip(const QByteArray& latin1Name, const QString& extension) {
    const QDir folder(qvtest::testRoot());
    const QString made = folder.filePath(QStringLiteral("clip.") + extension);
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=320x240:rate=25:duration=3"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("color=c=blue:size=320x240:rate=25:duration=17")};
    QStringList maps{QStringLiteral("-map"), QStringLiteral("[v]")};
    if (extension == QStringLiteral("mkv")) {
        QFile srt(folder.filePath(QStringLiteral("embedded.srt")));
        EXPECT_TRUE(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:19,000 --> 00:00:19,500\nend\n\n");
        srt.close();
        arguments << QStringLiteral("-i") << srt.fileName();
        maps << QStringLiteral("-map") << QStringLiteral("2:s") << QStringLiteral("-c:s") << QStringLiteral("srt");
    }
    arguments << QStringLiteral("-filter_complex") << QStringLiteral("[0][1]concat=n=2:v=1:a=0[v]") << maps
              << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
              << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << made;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    const bool done = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(done) << ffmpeg.readAllStandardError().constData();
    const QByteArray path = QFile::encodeName(qvtest::testRoot()) + '/' + latin1Name;
    if (!done || std::rename(QFile::encodeName(made).constData(), path.constData()) != 0)
        return {};
    return path;
}

// The real program's environment on `display`; `bus` is the session bus address, or none.
QProcessEnvironment programEnvironment(const QString& display, const QString& bus = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("QV_DEBUG"), QStringLiteral("player")); // the window names the engine it chose
    if (bus.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    return env;
}

// Starts the real program with one argument of exactly these bytes. QProcess would hand
// it over as UTF-8, so a shell's printf writes the bytes (`\0NNN` octal escapes).
void startQuenvoWithBytes(QProcess& quenvo, const QProcessEnvironment& env, const QByteArray& argument) {
    QString escaped;
    for (const char byte : argument) {
        const auto value = static_cast<unsigned char>(byte);
        escaped += value < 0x80 && byte != '\\' ? QString(QLatin1Char(byte))
                                                : QStringLiteral("\\0%1").arg(value, 3, 8, QLatin1Char('0'));
    }
    quenvo.setProcessEnvironment(env);
    quenvo.setProcessChannelMode(QProcess::MergedChannels);
    quenvo.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '%b' \"$1\")\""),
                                        qvtest::path(QV_QUENVO_EXECUTABLE), escaped});
}

// The seconds played the product database keeps, by position key.
QMap<QString, double> savedPlayedIntervals() {
    QMap<QString, double> saved;
    QDirIterator files(qvtest::testRoot(), {QStringLiteral("qv.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return saved;
    const QByteArray path = QFile::encodeName(files.next());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT filename, played_interval FROM position", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                saved.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                             sqlite3_column_double(statement, 1));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return saved;
}

// How much of the screen is the clip's red and its blue.
struct Colours {
    int red = 0, blue = 0;
};

Colours coloursOf(const QImage& image) {
    Colours counts;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            counts.red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            counts.blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    return counts;
}

// Waits until the screen shows the clip in `colour` ("red", "blue" or "any"), keeping the
// program's output in `log`; the last screen is saved in `shot`.
bool waitForPicture(const PrivateXServer& server, QProcess& quenvo, QByteArray& log, const char* colour, QImage& shot,
                    std::chrono::milliseconds timeout = 60s) {
    const QByteArray wanted(colour);
    return qvtest::waitUntil(
        [&] {
            log += quenvo.readAll();
            shot = qvtest::grabScreen(server.display());
            const Colours counts = coloursOf(shot);
            const bool red = counts.red > 15000, blue = counts.blue > 15000;
            return wanted == "red" ? red : wanted == "blue" ? blue : red || blue;
        },
        timeout);
}

const QByteArray LatinName = "Caf\xE9.Society.2016.720p";
// The key the database keeps such a name under: its text with the byte kept apart.
const QString LatinKey = QStringLiteral("Caf\uFFFDE9.Society.2016.720p");

} // namespace

// `quenvo Caf\xE9...mkv` (with an embedded subtitle track): libvlc plays it with no alert;
// the position is kept under the name's own key as it plays, and the next start goes on
// from there.
TEST(QuenvoX11Names, ALatin1NamePlaysAndTheNextStartGoesOnFromItsPosition) {
    const QByteArray clip = makeClip(LatinName + ".mkv", QStringLiteral("mkv"));
    ASSERT_FALSE(clip.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    const QProcessEnvironment env = programEnvironment(server.display());

    QProcess first;
    startQuenvoWithBytes(first, env, clip);
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray log;
    QImage shot;
    // First the picture (how soon depends on the machine), then the picture moving on to the
    // clip's blue part, 3 s of playing later: each wait ends on what the screen shows, and its
    // bound only ends a run that would never get there.
    const bool shown = waitForPicture(server, first, log, "any", shot, 90s);
    const bool blue = shown && waitForPicture(server, first, log, "blue", shot, 60s);
    shot.save(qvtest::path(QV_X11_LATIN1_SCREENSHOT));
    ASSERT_TRUE(shown) << "no picture; screen saved to " << qvtest::nativePath(QV_X11_LATIN1_SCREENSHOT) << "\n"
                       << log.constData();
    ASSERT_TRUE(blue) << "the picture did not move on past the clip's first 3 s; screen saved to "
                      << qvtest::nativePath(QV_X11_LATIN1_SCREENSHOT) << "\n"
                      << log.constData();
    EXPECT_TRUE(log.contains("Using VLC based player")) << log.constData();
    EXPECT_FALSE(log.contains("Using AVFoundation based player")) << log.constData();
    const QString key = LatinKey + QStringLiteral(".mkv");
    // Kept while it plays (the database is written as the position moves).
    ASSERT_TRUE(qvtest::waitUntil([&] { return savedPlayedIntervals().value(key) > 6; }, 30s))
        << QStringList(savedPlayedIntervals().keys()).join(u'|').toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    log += first.readAll();
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(log.contains("Error opening")) << log.constData();
    const double played = savedPlayedIntervals().value(key);
    EXPECT_GT(played, 6);

    // From where it stopped: the position moves on past it within 5 s of the picture
    // (from the start it would take more than the 6 s the first start played).
    QProcess second;
    startQuenvoWithBytes(second, env, clip);
    ASSERT_TRUE(second.waitForStarted(5000));
    log.clear();
    ASSERT_TRUE(waitForPicture(server, second, log, "any", shot)) << log.constData();
    EXPECT_TRUE(qvtest::waitUntil([&] { return savedPlayedIntervals().value(key) > played + 0.5; }, 5s))
        << "saved " << savedPlayedIntervals().value(key) << " after " << played;
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(20000));
    log += second.readAll();
    EXPECT_FALSE(log.contains("Error opening")) << log.constData();
    ::unlink(clip.constData()); // the test folder's removal reads names as UTF-8
}

// With a session bus: a running program (its main window shown) is handed the name by a
// second start, as a file URL with the byte escaped, and plays it in the GStreamer engine.
TEST(QuenvoX11Names, ALatin1NameHandedOverByASecondStartPlays) {
    const QByteArray clip = makeClip(LatinName + ".mp4", QStringLiteral("mp4"));
    ASSERT_FALSE(clip.isEmpty());
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
    const QProcessEnvironment env = programEnvironment(server.display(), bus.address());

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray log;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            log += first.readAll();
            return !qvtest::viewableWindows(server.display()).isEmpty();
        },
        60s))
        << "no main window\n"
        << log.constData();

    QProcess second;
    startQuenvoWithBytes(second, env, clip);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    QImage shot;
    const bool seen = waitForPicture(server, first, log, "any", shot);
    shot.save(qvtest::path(QV_X11_LATIN1_HANDED_SCREENSHOT));
    EXPECT_TRUE(seen) << "no picture; screen saved to " << qvtest::nativePath(QV_X11_LATIN1_HANDED_SCREENSHOT) << "\n"
                      << log.constData();
    EXPECT_TRUE(log.contains("Using AVFoundation based player")) << log.constData();
    // SIGTERM after a hand-over ends the program cleanly, as after a start with the name.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    log += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "signal " << first.exitCode() << "\n" << log.constData();
    EXPECT_EQ(first.exitCode(), 0) << log.constData();
    EXPECT_FALSE(log.contains("Error opening")) << log.constData();
    ::unlink(clip.constData());
}
