// The real program's player window on a private X server under openbox, driven with real
// X input: Float on Top keeps the picture in each engine (the window keeps its X window,
// into which libvlc draws). Screenshots go to QV_SCREENSHOT_DIR when it is set.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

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

    // Starts the program on `arguments` with a home and XDG folders of its own.
    void startQuenvo(const QStringList& arguments) {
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
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
        ASSERT_TRUE(m_quenvo.waitForStarted(5000));
    }
    // The one window the program shows, once it does.
    ClientWindow player() const {
        QList<ClientWindow> shown;
        (void)qvtest::waitUntil([&] { return (shown = qvtest::viewableClients(m_server.display())).size() == 1; }, 30s);
        return shown.size() == 1 ? shown.first() : ClientWindow{};
    }
    QColor centre(const ClientWindow& window) const {
        return qvtest::grabScreen(m_server.display()).pixelColor(window.frame.center());
    }
    bool showsColour(const ClientWindow& window, QRgb colour, std::chrono::milliseconds timeout) const {
        return qvtest::waitUntil([&] { return near(centre(window), qRed(colour), qGreen(colour), qBlue(colour)); },
                                 timeout);
    }
    bool floats(Window window) const {
        return qvtest::hasNetWMState(m_server.display(), window, "_NET_WM_STATE_ABOVE");
    }
    // Ctrl+T in the focused player until its floating is `wanted` (a key that came before
    // the program took the focus is pressed again).
    bool pressControlTUntil(Window window, bool wanted) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!qvtest::xdotool(m_server.display(), {u"key"_s, u"ctrl+t"_s}))
                return false;
            if (qvtest::waitUntil([&] { return floats(window) == wanted; }, 3s))
                return true;
        }
        return false;
    }
    void saveScreen(const QString& name) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            qvtest::grabScreen(m_server.display()).save(QDir(folder).filePath(name));
    }

    qvtest::PrivateXServer m_server;
    QProcess m_quenvo;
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
        ASSERT_TRUE(showsColour(shown, row.colour, 30s)) << "the clip never showed";
        ASSERT_FALSE(floats(shown.id));
        ASSERT_TRUE(qvtest::xdotool(m_server.display(), {u"windowfocus"_s, u"--sync"_s, QString::number(shown.id)}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(m_server.display()) == shown.id; }, 10s));

        EXPECT_TRUE(pressControlTUntil(shown.id, true)) << "Ctrl+T did not float the window";
        EXPECT_EQ(player().id, shown.id) << "the window was made again";
        EXPECT_TRUE(showsColour(shown, row.colour, 10s)) << "floating, the picture went: " << centre(shown).name().toStdString();
        saveScreen(u"quenvo-float-on-top-%1.png"_s.arg(QString::fromLatin1(row.engine)));

        EXPECT_TRUE(pressControlTUntil(shown.id, false)) << "a second Ctrl+T did not return the window";
        EXPECT_EQ(player().id, shown.id) << "the window was made again";
        EXPECT_TRUE(showsColour(shown, row.colour, 10s)) << "returned, the picture went: " << centre(shown).name().toStdString();

        m_quenvo.terminate();
        ASSERT_TRUE(m_quenvo.waitForFinished(20000));
    }
}
