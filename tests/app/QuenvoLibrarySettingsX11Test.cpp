// The real program on a private X server, driven with real X input (xdotool): the start-up
// volume's folder holds one small red clip; Preferences > General "Ignore small videos"
// unticked with Tab and Space shows it in the grid at once, and Space again takes it
// away, without a new start.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/StoredDefaults.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Every outside endpoint of the bundle information on a closed loopback port.
QJsonObject loopbackOnly(QJsonObject object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isObject())
            *it = loopbackOnly(it->toObject());
        else if (it->isString() && it->toString().startsWith(u"http"_s))
            *it = u"http://127.0.0.1:9"_s;
    }
    return object;
}

class QuenvoLibrarySettingsX11 : public ::testing::Test {
protected:
    QuenvoLibrarySettingsX11() : m_server({1600, 800}) {}
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=red:s=320x240:d=4:r=10"_s,
                                   u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                                   m_films.filePath(u"Sample.mkv"_s)});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
        platform::UserDefaults defaults(defaultsFile());
        defaults.setObject(u"video-folders"_s, QStringList{m_films.path()});
        defaults.setObject(u"ignore-small-videos"_s, true);
        QFile appInfo(qvtest::path(QV_APP_INFO));
        ASSERT_TRUE(appInfo.open(QIODevice::ReadOnly));
        QJsonObject info = loopbackOnly(QJsonDocument::fromJson(appInfo.readAll()).object());
        info.insert(u"QVServiceURL"_s, m_service.server().baseUrl().toString());
        QFile infoFile(m_films.filePath(u"Info.json"_s));
        ASSERT_TRUE(infoFile.open(QIODevice::WriteOnly));
        infoFile.write(QJsonDocument(info).toJson());
    }
    void TearDown() override {
        if (m_quenvo.state() != QProcess::NotRunning) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }
    static QString defaultsFile() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/com.quenvo.Quenvo.defaults"_s;
    }
    static QVariant storedSetting(const QString& key) { return qvtest::storedDefault(defaultsFile(), key); }

    void startQuenvo() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QV_BUNDLE_INFO"_s, m_films.filePath(u"Info.json"_s));
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quenvo-test-no-session-bus"_s);
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
            ASSERT_TRUE(m_quenvo.waitForStarted(5000));
            (void)qvtest::waitUntil(
                [&] { return !(m_main = windowNamed(u"Quenvo"_s)).isEmpty() || m_quenvo.state() == QProcess::NotRunning; },
                60s);
            if (m_quenvo.state() != QProcess::NotRunning)
                break;
        }
        ASSERT_FALSE(m_main.isEmpty()) << "no main window";
    }
    QString xdotool(const QStringList& arguments) const {
        return QString::fromUtf8(qvtest::xdotoolOutput(m_server.display(), arguments).value_or(QByteArray())).trimmed();
    }
    QString windowNamed(const QString& title) const {
        return xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'}).section(u'\n', 0, 0);
    }
    void key(const QString& window, const QString& keys) const { qvtest::keyToWindow(m_server.display(), window, keys); }
    QRect geometryOf(const QString& window) const { return qvtest::windowGeometry(m_server.display(), window); }
    // Whether the clip's red shows in the main window (its cell's picture).
    bool gridShowsTheClip() const {
        const QRect frame = geometryOf(m_main);
        const QImage shot = qvtest::grabScreen(m_server.display()).copy(frame);
        int red = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return red > 100;
    }
    // Ctrl+, opens Preferences on General, moved clear of the main window (there is no
    // window manager to place it); Tab takes the focus to its second control.
    void openGeneralPreferences() {
        key(m_main, u"ctrl+comma"_s);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !(m_preferences = windowNamed(u"General"_s)).isEmpty(); }, 20s));
        // The keys wait for the program to give its new window the keyboard itself: then it
        // has handled the window's mapping, and the focus change comes to it ahead of any key.
        // Focused by this test instead, the window can hold the X focus while the program,
        // busy, has not yet seen it shown.
        ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), m_preferences.toULong()))
            << "Preferences never took the keyboard";
        const QRect main = geometryOf(m_main);
        const QPoint clear(main.right() + 20, 0);
        xdotool({u"windowmove"_s, u"--sync"_s, m_preferences, QString::number(clear.x()), u"0"_s});
        ASSERT_TRUE(qvtest::waitUntil([&] { return geometryOf(m_preferences).topLeft() == clear; }, 10s))
            << "Preferences stays over the main window";
        key(m_preferences, u"Tab"_s);
    }
    // Space on the focused "Ignore small videos"; the stored setting must follow.
    void pressSpaceStoring(bool expected) {
        key(m_preferences, u"space"_s);
        ASSERT_TRUE(qvtest::waitUntil([&] { return storedSetting(u"ignore-small-videos"_s) == QVariant(expected); }, 10s))
            << "Space did not reach \"Ignore small videos\"";
    }

    qvtest::PrivateXServer m_server;
    qvtest::FakeProductService m_service;
    QTemporaryDir m_films;
    QProcess m_quenvo;
    QString m_main;
    QString m_preferences;
};

} // namespace

TEST_F(QuenvoLibrarySettingsX11, IgnoringSmallVideosTakesEffectWithoutANewStart) {
    startQuenvo();
    openGeneralPreferences();
    ASSERT_FALSE(gridShowsTheClip()) << "the small clip shows while small videos are ignored";
    pressSpaceStoring(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return gridShowsTheClip(); }, 30s))
        << "the small clip is still left out with the setting off";
    pressSpaceStoring(true);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !gridShowsTheClip(); }, 30s))
        << "the small clip still shows with the setting on again";
}
