// The real program on a private X server, with a key held down as a person holds it: the
// X server's own autorepeat. One physical press of Return is one click, wherever its
// repeats land: Return held on the Folders pane's "+" opens one folder panel and chooses
// nothing in it.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/StoredDefaults.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Key presses that reach one window, as xev reports them: a client may listen to another
// client's keys on a window beside that client. Stopped by its owner.
class KeyPressCounter {
public:
    KeyPressCounter(const QString& display, const QString& window) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        m_xev.setProcessEnvironment(env);
        m_xev.start(u"xev"_s, {u"-id"_s, window, u"-event"_s, u"keyboard"_s});
    }
    ~KeyPressCounter() {
        m_xev.kill();
        m_xev.waitForFinished(5000);
    }
    int presses() {
        m_output += m_xev.readAllStandardOutput();
        return int(m_output.count("KeyPress event"));
    }

private:
    QProcess m_xev;
    QByteArray m_output;
};

class QuenvoHeldReturnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(m_bus.isReady());
    }
    void TearDown() override {
        xdotool({u"keyup"_s, u"Return"_s});
        if (m_quenvo.state() != QProcess::NotRunning) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }
    QString xdotool(const QStringList& arguments) const {
        return QString::fromUtf8(qvtest::xdotoolOutput(m_server.display(), arguments).value_or(QByteArray())).trimmed();
    }
    // The shown windows whose title is exactly `title`.
    QStringList windowsNamed(const QString& title) const {
        const QString found = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'});
        return found.isEmpty() ? QStringList() : found.split(u'\n');
    }
    QString windowNamed(const QString& title) const { return windowsNamed(title).value(0); }
    void key(const QString& window, const QString& keys) const { qvtest::keyToWindow(m_server.display(), window, keys); }
    QRect geometryOf(const QString& window) const { return qvtest::windowGeometry(m_server.display(), window); }
    static QString defaultsFile() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/com.quenvo.Quenvo.defaults"_s;
    }
    void startQuenvo() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
        ASSERT_TRUE(m_quenvo.waitForStarted(5000));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !(m_main = windowNamed(u"Quenvo"_s)).isEmpty(); }, 60s))
            << "no main window";
    }
    // The longest run of the lists' white base down the middle column of `area`.
    int longestWhiteRun(const QRect& area) const {
        const QImage screen = qvtest::grabScreen(m_server.display());
        int longest = 0, run = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = screen.pixelColor(area.center().x(), y);
            run = c.red() >= 250 && c.green() >= 250 && c.blue() >= 250 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
    static QStringList storedFolders() {
        return qvtest::storedDefault(defaultsFile(), u"video-folders"_s).toStringList();
    }

    // A held key repeats here, as on a person's desktop.
    qvtest::PrivateXServer m_server{{800, 600}, qvtest::PrivateXServer::KeyRepeat::On};
    PrivateSessionBus m_bus;
    QProcess m_quenvo;
    QString m_main;
};

// Tab from the empty folders list to "+", then Return held until the X server has repeated
// it many times, wherever the repeats went: one folder panel, and nothing added.
TEST_F(QuenvoHeldReturnX11, ReturnHeldOnPlusOpensOneFolderPanelAndAddsNothing) {
    platform::UserDefaults(defaultsFile()).setObject(u"video-folders"_s, QStringList());
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    key(m_main, u"ctrl+comma"_s);
    QString preferences;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(preferences = windowNamed(u"General"_s)).isEmpty(); }, 20s));
    // Keys once the program has given its new window the keyboard itself (it has then seen
    // the window shown), not as soon as the window is on the screen.
    ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), preferences.toULong())) << "Preferences never took the keyboard";
    key(preferences, u"ctrl+Next"_s); // General to Folders
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Folders"_s) == preferences; }, 10s));
    // The pane takes the keyboard (the list first) as it fades in; the list's white base
    // shows once the fade is through. The window takes the pane's size meanwhile, so its
    // frame is read again at each look, not once when its title changed.
    QRect frame;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            frame = geometryOf(preferences);
            return longestWhiteRun(frame.adjusted(0, 100, 0, 0)) >= 100;
        },
        10s))
        << "the folders list did not show in the window at (" << frame.x() << ", " << frame.y() << ") "
        << frame.width() << "x" << frame.height();
    key(preferences, u"Tab"_s); // to "+"

    auto atPreferences = std::make_unique<KeyPressCounter>(m_server.display(), preferences);
    std::unique_ptr<KeyPressCounter> atPanel;
    xdotool({u"keydown"_s, u"Return"_s});
    bool panelLeft = false;
    const bool repeated = qvtest::waitUntil(
        [&] {
            const QString panel = windowNamed(u"Choose a Folder"_s);
            if (!panel.isEmpty() && !atPanel)
                atPanel = std::make_unique<KeyPressCounter>(m_server.display(), panel);
            panelLeft = panelLeft || (atPanel && panel.isEmpty());
            return panelLeft || atPreferences->presses() >= 10 || (atPanel && atPanel->presses() >= 10);
        },
        20s);
    xdotool({u"keyup"_s, u"Return"_s});
    ASSERT_TRUE(repeated) << "the X server repeated no Return";
    const bool shown = qvtest::waitUntil([&] { return !windowNamed(u"Choose a Folder"_s).isEmpty(); }, 10s);
    EXPECT_TRUE(shown && !panelLeft) << "the folder panel did not stay open"
                                     << (panelLeft ? ": a repeat answered it" : "");
    EXPECT_EQ(windowsNamed(u"Choose a Folder"_s).size(), 1);
    EXPECT_EQ(storedFolders(), QStringList()) << "added: " << storedFolders().join(u", "_s).toStdString();
    if (shown) {
        key(windowNamed(u"Choose a Folder"_s), u"Escape"_s);
        EXPECT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Choose a Folder"_s).isEmpty(); }, 10s));
        EXPECT_EQ(storedFolders(), QStringList());
    }
}

} // namespace
