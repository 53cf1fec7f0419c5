// The real program on a private X server, driven with xdotool as a user would, against
// the fake product service: a long address's alert keeps its text inside its frame; the
// account popover's pushed page takes the keyboard and gives it back when popped; a site
// whose test fails leaves the preferences in front; the preferences keep a minimum size;
// F1 says so, in one alert, when no browser opens the help; and without a window manager
// the keyboard goes back to the window below when a player window, the new-site sheet or
// an alert closes.

#include "tests/support/StoredDefaults.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/X11Clients.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::ClientWindow;

namespace {

// Puts `text` on the clipboard of `display` (xclip keeps it until killed), once xclip
// serves it whole.
class Clipboard {
public:
    Clipboard(const QString& display, const QByteArray& text) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        m_xclip.setProcessEnvironment(env);
        m_xclip.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s});
        m_xclip.waitForStarted(5000);
        m_xclip.write(text);
        m_xclip.waitForBytesWritten(5000);
        m_xclip.closeWriteChannel();
        m_serves = qvtest::waitUntil(
            [&] {
                QProcess read;
                read.setProcessEnvironment(env);
                read.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
                return read.waitForFinished(5000) && read.readAllStandardOutput() == text;
            },
            10s);
    }
    ~Clipboard() {
        m_xclip.kill();
        m_xclip.waitForFinished(5000);
    }
    bool serves() const { return m_serves; }

private:
    QProcess m_xclip;
    bool m_serves = false;
};

class QuenvoWindowsKeyboardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(m_home.isValid());
        QFile info(qvtest::path(QV_APP_INFO));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        QJsonObject values = QJsonDocument::fromJson(info.readAll()).object();
        values.insert(u"QVServiceURL"_s, m_service.baseURL().adjusted(QUrl::RemovePath).toString());
        QFile written(m_home.filePath(u"Info.json"_s));
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(QJsonDocument(values).toJson());
    }
    void TearDown() override { stopQuenvo(); }

    const QString& display() const { return m_server.display(); }

    // The program's environment: folders of its own, no session bus (so that no other
    // test's program takes its start), the product service at the fake.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QV_BUNDLE_INFO"_s, m_home.filePath(u"Info.json"_s));
        env.insert(u"HOME"_s, m_home.path());
        for (const QString& name : {u"XDG_CONFIG_HOME"_s, u"XDG_DATA_HOME"_s, u"XDG_CACHE_HOME"_s}) {
            QDir().mkpath(m_home.filePath(name.toLower()));
            env.insert(name, m_home.filePath(name.toLower()));
        }
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quenvo-test-no-session-bus"_s);
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        return env;
    }
    // Starts the program; true once its main window shows, which is then m_main.
    bool startQuenvo(const QProcessEnvironment& env, const QStringList& arguments = {}) {
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), arguments);
        if (!m_quenvo.waitForStarted(5000))
            return false;
        return qvtest::waitUntil([&] { return (m_main = windowTitled(u"Quenvo"_s)).id != 0; }, 60s);
    }
    void stopQuenvo() {
        if (m_quenvo.state() == QProcess::NotRunning)
            return;
        m_quenvo.terminate();
        if (!m_quenvo.waitForFinished(qvtest::scaledMs(20s))) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }

    bool xdotool(const QStringList& arguments) const { return qvtest::xdotool(display(), arguments); }
    bool key(const QString& keys) const { return xdotool({u"key"_s, u"--clearmodifiers"_s, keys}); }
    // Gives `window` the keyboard: through the window manager when one runs.
    bool focus(Window window, bool managed = false) const {
        return xdotool({managed ? u"windowactivate"_s : u"windowfocus"_s, u"--sync"_s, QString::number(window)});
    }
    // Whether `window` holds the X input focus within a few seconds.
    bool takesTheKeyboard(Window window) const { return qvtest::waitForFocus(display(), window); }
    ClientWindow windowTitled(const QString& title) const {
        for (const ClientWindow& window : qvtest::viewableClients(display()))
            if (window.title == title)
                return window;
        return {};
    }
    // The shown window that is none of `known`.
    ClientWindow otherWindow(const QList<Window>& known) const {
        for (const ClientWindow& window : qvtest::viewableClients(display()))
            if (!known.contains(window.id))
                return window;
        return {};
    }
    // The frame of `find()` once it has stopped changing: the same for 300 ms of reading
    // (windows are sized to their contents after they show; panes and popover pages
    // switch with animations of 0.2 to 0.3 s that change it every frame).
    bool settledFrame(const std::function<ClientWindow()>& find, ClientWindow& found,
                      std::chrono::milliseconds timeout = 20s) const {
        QRect last;
        QElapsedTimer unchanged;
        return qvtest::waitUntil(
            [&] {
                found = find();
                if (found.id == 0 || found.frame != last) {
                    last = found.frame;
                    unchanged.start();
                    return false;
                }
                return unchanged.elapsed() >= 300;
            },
            timeout);
    }
    void saveShot(const QString& name, const QRect& area) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            qvtest::grabScreen(display()).copy(area).save(QDir(folder).filePath(name));
    }
    // The stored defaults while the program runs (it writes them as they change).
    QVariant storedSetting(const QString& key) const {
        QDirIterator it(m_home.filePath(u"xdg_config_home"_s), {u"com.quenvo.Quenvo.defaults"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? qvtest::storedDefault(it.next(), key) : QVariant();
    }

    qvtest::PrivateXServer m_server;
    qvtest::FakeProductService m_service;
    QTemporaryDir m_home;
    QProcess m_quenvo;
    ClientWindow m_main;
};

// The darkest ink (text) in the `columns` rightmost columns of `area` of the screen.
int inkAtRightEdge(const QImage& screen, const QRect& area, int columns) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.right() - columns + 1; x <= area.right(); ++x)
            ink += qGray(screen.pixel(x, y)) < 110 ? 1 : 0;
    return ink;
}

} // namespace

// Ctrl+L, an address of 319 characters with no space in it, Return: the alert that the
// player's failure brings wraps the address within its frame; no line of text runs to the
// frame's right edge (it ran past it, hiding the "…" and what followed).
TEST_F(QuenvoWindowsKeyboardX11, ALongAddressAlertKeepsItsTextInsideItsFrame) {
    ASSERT_TRUE(startQuenvo(environment())) << "no main window";
    const QByteArray address = "http://127.0.0.1:9/" + QByteArray(300, 'a');
    Clipboard clipboard(display(), address);
    ASSERT_TRUE(clipboard.serves());
    ASSERT_TRUE(focus(m_main.id));
    ASSERT_TRUE(key(u"ctrl+l"_s));
    ClientWindow dialog;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (dialog = otherWindow({m_main.id})).id != 0; }, 10s)) << "no Open URL";
    ASSERT_TRUE(key(u"ctrl+v"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ClientWindow alert;
    ASSERT_TRUE(settledFrame(
        [&] {
            const auto shown = qvtest::viewableClients(display());
            const ClientWindow other = otherWindow({m_main.id, dialog.id});
            return shown.size() == 2 ? other : ClientWindow{};
        },
        alert, 30s))
        << "no alert";
    // Painted: text on its light background.
    QImage screen;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            screen = qvtest::grabScreen(display());
            int dark = 0;
            for (int y = alert.frame.top(); y <= alert.frame.bottom(); y += 2)
                for (int x = alert.frame.left(); x <= alert.frame.right(); x += 2)
                    dark += qGray(screen.pixel(x, y)) < 80 ? 1 : 0;
            return dark > 100 && qGray(screen.pixel(alert.frame.right() - 2, alert.frame.top() + 2)) > 200;
        },
        10s));
    saveShot(u"long-address-alert.png"_s, alert.frame.adjusted(-20, -20, 20, 20).intersected(QRect(0, 0, 800, 600)));
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(alert.frame));
    EXPECT_EQ(inkAtRightEdge(screen, alert.frame, 6), 0)
        << "text reaches the right edge of the " << alert.frame.width() << "x" << alert.frame.height() << " alert";
    ASSERT_TRUE(key(u"Return"_s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableClients(display()).size() == 1; }, 10s));
}

namespace {

// The rows' subscribe buttons are dark grey (white 0.33 over the list's light grey).
bool buttonIn(const QImage& screen, const QRect& area) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            found += c.red() > 70 && c.red() < 110 && std::abs(c.red() - c.green()) < 6 &&
                     std::abs(c.red() - c.blue()) < 6;
        }
    return found > 50;
}

// The shown window other than the main window: the popover.
QRect popoverFrame(const QString& display, Window main) {
    for (const auto& window : qvtest::viewableWindows(display))
        if (window.id != main)
            return window.frame;
    return {};
}

} // namespace

// Signed in, Subscriptions, Return on a title: its settings page takes the keyboard. Tab
// and Space switch on automatic downloads; Tab reaches "‹", whose Space goes back to the
// list at once (the Return pressed meanwhile pushed nothing more); Return there opens the
// settings again, whose Space unsubscribes. (The keyboard stayed on the hidden list.)
TEST_F(QuenvoWindowsKeyboardX11, APushedPopoverPageTakesTheKeyboardAndGivesItBack) {
    m_service.addAccount(u"alice"_s, u"alice-password"_s, u"alice@example.org"_s);
    m_service.setTitle(u"tt0000001"_s, {{u"imdb_id"_s, u"tt0000001"_s}, {u"id"_s, 1}, {u"title"_s, u"Harbour Lights"_s},
                                        {u"kind"_s, u"series"_s}, {u"subscriptions"_s, 12}});
    m_service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s});
    ASSERT_TRUE(startQuenvo(environment())) << "no main window";
    const QString& d = display();
    const auto popover = [&] { return popoverFrame(d, m_main.id); };
    const auto settled = [&] {
        ClientWindow found;
        return settledFrame(
            [&] {
                ClientWindow w;
                w.id = 1;
                w.frame = popover();
                return w.frame.isValid() ? w : ClientWindow{};
            },
            found);
    };
    // The user button: sign in with a name, Return, a password, Return. The name is read back
    // from its field before its Return (the popover grabs the keyboard rather than taking the
    // focus, so the read-back is what shows that its keys arrive). A password field copies
    // nothing to read back, but one window reads its keys in order, and the name's Return
    // moves the keyboard to the password field as it is read: the password typed after it is
    // in that field before its own Return.
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"110"_s, u"20"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(settled()) << "no sign-in popover";
    ASSERT_TRUE(qvtest::typeIntoField(d, u"alice"_s, 30s)) << "the name field never held the typed name";
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"alice-password"_s}));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto requests = m_service.requestsTo(u"/sign-in"_s);
            return !requests.isEmpty() && requests.last().target.contains("username=alice");
        },
        30s))
        << "the name did not arrive";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popover().isValid(); }, 10s)) << "not signed in";
    // The panel, then its "Subscriptions" list with the title's row.
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"105"_s, u"20"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(settled()) << "no panel";
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"60"_s, u"134"_s, u"click"_s, u"1"_s}));
    const QRect row(20, 95, 320, 45);
    const auto listShown = [&] { return buttonIn(qvtest::grabScreen(d), row); };
    ASSERT_TRUE(qvtest::waitUntil(listShown, 10s)) << "no list row";
    ASSERT_TRUE(settled());
    const QRect list = popover();
    // A click on the row's title selects it; Return opens its settings.
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"100"_s, QString::number(list.top() + 76), u"click"_s, u"1"_s}));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !listShown(); }, 10s)) << "no settings page";
    ASSERT_TRUE(settled());

    ASSERT_TRUE(key(u"Return"_s)); // a key for the hidden list, if it still had the keyboard
    ASSERT_TRUE(key(u"Tab"_s));    // from "Subscribed"
    // The focus ring (the highlight's blue) round the control under the page's title.
    const QRect page = popover().adjusted(2, 150, -2, -2);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage screen = qvtest::grabScreen(d);
            int blue = 0;
            for (int y = page.top(); y <= page.bottom(); ++y)
                for (int x = page.left(); x <= page.right(); ++x) {
                    const QColor c = screen.pixelColor(x, y);
                    blue += c.blue() > 150 && c.blue() - c.red() > 60;
                }
            return blue > 20;
        },
        10s))
        << "no focus ring on the settings page";
    saveShot(u"popover-pushed-page-focus.png"_s, popover().adjusted(-10, -10, 10, 10) | QRect(0, 0, 10, 10));
    ASSERT_TRUE(key(u"space"_s));
    const bool automatic = qvtest::waitUntil(
        // Stored from a worker once the libraries have told the title's newest episode: on a
        // loaded machine, a while after the box shows its tick.
        [&] { return storedSetting(u"automatically-downloaded-subscriptions"_s).toList().contains(QVariant(1)); }, 30s);
    EXPECT_TRUE(automatic) << "Tab and Space did not reach \"Download new episodes automatically\"";
    ASSERT_TRUE(key(u"Tab"_s));
    ASSERT_TRUE(key(u"space"_s));
    EXPECT_TRUE(qvtest::waitUntil(listShown, 10s)) << "Tab and Space did not go back to the list";
    ASSERT_TRUE(settled());
    ASSERT_TRUE(key(u"Return"_s)); // the list has the keyboard again
    EXPECT_TRUE(qvtest::waitUntil([&] { return !listShown(); }, 10s)) << "Return did not reach the list";
    ASSERT_TRUE(settled());
    ASSERT_TRUE(key(u"space"_s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !m_service.requestsTo(u"/unsubscribe"_s).isEmpty(); }, 10s))
        << "Space did not reach \"Subscribed\"";
}

namespace {

// `window`'s position among the shown client windows, bottom first; -1 when not shown.
qsizetype stackingIndex(const QString& display, Window window) {
    const auto shown = qvtest::viewableClients(display);
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (shown[i].id == window)
            return i;
    return -1;
}

// The least size `window` asks its window manager for (WM_NORMAL_HINTS); empty when none.
QSize minimumSizeHint(const QString& display, Window window) {
    Display* connection = qvtest::openDisplay(display);
    if (!connection)
        return {};
    XSizeHints hints{};
    long supplied = 0;
    QSize minimum;
    if (XGetWMNormalHints(connection, window, &hints, &supplied) && (hints.flags & PMinSize))
        minimum = QSize(hints.min_width, hints.min_height);
    XCloseDisplay(connection);
    return minimum;
}

} // namespace

class QuenvoWindowsKeyboardManagedX11 : public QuenvoWindowsKeyboardX11 {
protected:
    void SetUp() override {
        QuenvoWindowsKeyboardX11::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_openbox.emplace(display());
        if (!m_openbox->runs())
            GTEST_SKIP() << "openbox did not start";
    }
    void TearDown() override {
        stopQuenvo();
        m_openbox.reset();
    }
    // Ctrl+, opens the preferences on General, in front: its window once it settles.
    ClientWindow openPreferences() {
        EXPECT_TRUE(focus(m_main.id, true));
        EXPECT_TRUE(key(u"ctrl+comma"_s));
        ClientWindow preferences;
        EXPECT_TRUE(settledFrame([&] { return windowTitled(u"General"_s); }, preferences)) << "no preferences";
        return preferences;
    }
    // Ctrl+Page Up or Down to the pane titled `title`: the window once its height settles
    // (the pane's first control then has the keyboard).
    ClientWindow stepToPane(const ClientWindow& preferences, const QString& keys, const QString& title) {
        EXPECT_TRUE(key(keys));
        ClientWindow shown;
        EXPECT_TRUE(settledFrame(
            [&] {
                const ClientWindow w = windowTitled(title);
                return w.id == preferences.id ? w : ClientWindow{};
            },
            shown))
            << "no pane " << title.toStdString();
        return shown;
    }

    std::optional<qvtest::Openbox> m_openbox;
};

// BitTorrent "+", "127.0.0.1:9" (a closed port), Return: the failure's alert belongs to
// the preferences' sheet, and after its OK the preferences stand above the main window
// (they went behind it, with the alert made for the main window).
TEST_F(QuenvoWindowsKeyboardManagedX11, AFailedSiteTestLeavesThePreferencesInFront) {
    ASSERT_TRUE(startQuenvo(environment())) << "no main window";
    const ClientWindow general = openPreferences();
    ASSERT_NE(general.id, 0u);
    const ClientWindow torrent = stepToPane(general, u"ctrl+Prior"_s, u"BitTorrent"_s);
    // The torrent question, the maximum, its stepper, clear, the sites, then "+".
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(key(u"Tab"_s));
    ASSERT_TRUE(key(u"space"_s));
    ClientWindow sheet;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (sheet = otherWindow({m_main.id, torrent.id})).id != 0; }, 10s))
        << "no new-site sheet";
    const QString site = u"127.0.0.1:9"_s;
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"30"_s, site}));
    // Each change of the text asks for suggestions: the last asks for the whole text.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto reports = m_service.reports();
            return !reports.isEmpty() && reports.last().value(u"k"_s) == u"sg"_s &&
                   reports.last().value(u"s"_s) == site;
        },
        10s))
        << "the site did not arrive";
    ASSERT_TRUE(key(u"Return"_s));
    ClientWindow alert;
    ASSERT_TRUE(settledFrame([&] { return otherWindow({m_main.id, torrent.id, sheet.id}); }, alert, 30s))
        << "no alert";
    EXPECT_GT(stackingIndex(display(), torrent.id), stackingIndex(display(), m_main.id))
        << "the preferences went behind the main window while the alert shows";
    ASSERT_TRUE(key(u"Return"_s)); // OK
    ASSERT_TRUE(qvtest::waitUntil([&] { return stackingIndex(display(), alert.id) < 0; }, 10s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow(display()) != alert.id; }, 10s));
    EXPECT_GT(stackingIndex(display(), torrent.id), stackingIndex(display(), m_main.id))
        << "the preferences are behind the main window after OK";
    EXPECT_NE(qvtest::activeWindow(display()), m_main.id);
}

// Each pane in turn asked to be 100 x 100: the window keeps a minimum (its width holds the
// widest pane, its height the pane shown) where it shrank to 100 x 100 and cut every pane.
TEST_F(QuenvoWindowsKeyboardManagedX11, ThePreferencesKeepAMinimumSize) {
    ASSERT_TRUE(startQuenvo(environment())) << "no main window";
    ClientWindow preferences = openPreferences();
    ASSERT_NE(preferences.id, 0u);
    const QStringList panes = {u"Folders"_s, u"TV Shows"_s, u"Subtitles"_s, u"BitTorrent"_s, u"General"_s};
    for (const QString& pane : panes) {
        SCOPED_TRACE(pane.toStdString());
        preferences = stepToPane(preferences, u"ctrl+Next"_s, pane);
        ASSERT_TRUE(xdotool({u"windowsize"_s, QString::number(preferences.id), u"100"_s, u"100"_s}));
        ClientWindow resized;
        ASSERT_TRUE(settledFrame([&] { return windowTitled(pane); }, resized));
        // As wide as the panes' controls (520 and the margins), and higher than asked.
        const QSize minimum = minimumSizeHint(display(), preferences.id);
        EXPECT_GE(minimum.width(), 520) << "asks for no minimum width";
        EXPECT_GT(minimum.height(), 100) << "asks for no minimum height";
        EXPECT_GE(resized.frame.width(), std::max(minimum.width(), 520));
        EXPECT_GE(resized.frame.height(), std::max(minimum.height(), 101));
        saveShot(u"preferences-minimum-size-%1.png"_s.arg(pane.toLower().remove(u' ')),
                 resized.frame.adjusted(-10, -30, 10, 10).intersected(QRect(0, 0, 800, 600)));
    }
}

// F1 with an xdg-open that fails (exit status 1) first on PATH, and with none on PATH:
// an alert says so, where nothing showed.
TEST_F(QuenvoWindowsKeyboardX11, HelpThatNoBrowserOpensBringsAnAlert) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QDir(bin.path()).mkpath(u"failing"_s);
    QDir(bin.path()).mkpath(u"empty"_s);
    QFile opener(bin.filePath(u"failing/xdg-open"_s));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 1\n");
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"an xdg-open that fails", bin.filePath(u"failing"_s) + u':' + qEnvironmentVariable("PATH")},
        {"no xdg-open", bin.filePath(u"empty"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = environment();
        env.insert(u"PATH"_s, c.path);
        ASSERT_TRUE(startQuenvo(env)) << "no main window";
        ASSERT_TRUE(focus(m_main.id));
        ASSERT_TRUE(key(u"F1"_s));
        ClientWindow alert;
        EXPECT_TRUE(settledFrame([&] { return otherWindow({m_main.id}); }, alert, 15s)) << "F1 showed nothing";
        stopQuenvo();
        ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableClients(display()).isEmpty(); }, 10s));
    }
}

// The help, F1 three times in a row, with an xdg-open that fails: one alert says so (there
// were three, all sheets on the main window), it holds the keyboard, and once its OK is
// clicked the keyboard is the main window's again, where Ctrl+L opens Open URL. (After the
// first of three OKs the keyboard sat on the main window that the other two still blocked.)
TEST_F(QuenvoWindowsKeyboardX11, HelpPressedThreeTimesGivesOneAlertAndTheKeyboardBack) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile opener(bin.filePath(u"xdg-open"_s));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 1\n");
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = environment();
    env.insert(u"PATH"_s, bin.path() + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(startQuenvo(env)) << "no main window";
    ASSERT_TRUE(focus(m_main.id));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"F1"_s, u"F1"_s, u"F1"_s}));
    ClientWindow alert;
    ASSERT_TRUE(settledFrame([&] { return otherWindow({m_main.id}); }, alert, 15s)) << "F1 showed nothing";
    // Every F1 was sent before the alert showed, so was read before it is answered.
    EXPECT_TRUE(takesTheKeyboard(alert.id)) << "the alert does not hold the keyboard";
    // OK: the button framed in the highlight's blue in the alert's lowest 60 rows, clicked.
    const QRect button = qvtest::defaultAlertButton(qvtest::grabScreen(display()), alert.frame);
    ASSERT_FALSE(button.isEmpty()) << "no default button in the alert's lowest rows";
    ASSERT_TRUE(xdotool({u"mousemove"_s, QString::number(button.center().x()), QString::number(button.center().y()),
                         u"click"_s, u"1"_s}));
    const bool answered = qvtest::waitUntil([&] { return qvtest::viewableClients(display()).size() == 1; }, 10s);
    EXPECT_TRUE(answered) << qvtest::viewableClients(display()).size() - 1 << " alerts left after one was answered";
    if (!answered)
        return;
    EXPECT_TRUE(takesTheKeyboard(m_main.id)) << "the main window did not get the keyboard back";
    ASSERT_TRUE(key(u"ctrl+l"_s));
    ClientWindow openURL;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (openURL = otherWindow({m_main.id})).id != 0; }, 10s))
        << "Ctrl+L did not reach the main window";
}

// Without a window manager, the keyboard goes back to the window below when a window of
// the program closes: after a player window (Ctrl+W), Ctrl+L reaches the main window;
// after the new-site sheet (Escape), Ctrl+Page Up reaches the preferences. (Nothing held
// the keyboard until a click.)
TEST_F(QuenvoWindowsKeyboardX11, WithoutAWindowManagerTheWindowBelowGetsTheKeyboardWhenOneCloses) {
    const QString film = m_home.filePath(u"Harbour.mkv"_s);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=red:s=160x120:d=30:r=5"_s,
                               u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, film});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    ASSERT_TRUE(startQuenvo(environment())) << "no main window";
    // Opened from File > Open's panel (a film given at the start shows no main window).
    ASSERT_TRUE(focus(m_main.id));
    ASSERT_TRUE(key(u"ctrl+o"_s));
    ClientWindow dialog;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (dialog = otherWindow({m_main.id})).id != 0; }, 10s)) << "no panel";
    ASSERT_TRUE(takesTheKeyboard(dialog.id));
    ASSERT_TRUE(qvtest::typeIntoField(display(), film));
    ASSERT_TRUE(key(u"Return"_s));
    ClientWindow player;
    ASSERT_TRUE(settledFrame(
        [&] {
            const ClientWindow other = otherWindow({m_main.id, dialog.id});
            return qvtest::viewableClients(display()).size() == 2 ? other : ClientWindow{};
        },
        player, 30s))
        << "no player window" << (saveShot(u"keyboard-no-player.png"_s, QRect(0, 0, 800, 600)), "");
    // (A list of completions that the closed panel's name field showed late would stand here.)
    ASSERT_FALSE(player.overrideRedirect) << "a popup showed after the Open panel had closed";
    ASSERT_TRUE(takesTheKeyboard(player.id)) << "the player window did not take the keyboard";
    ASSERT_TRUE(key(u"ctrl+w"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableClients(display()).size() == 1; }, 10s))
        << "the player window stays";
    EXPECT_TRUE(takesTheKeyboard(m_main.id)) << "the main window did not get the keyboard back from the player";
    ASSERT_TRUE(key(u"ctrl+l"_s));
    ClientWindow openURL;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (openURL = otherWindow({m_main.id})).id != 0; }, 10s))
        << "Ctrl+L did not reach the main window after the player closed";
    if (openURL.id == 0) {
        ASSERT_TRUE(focus(m_main.id));
    } else {
        // (An Escape pressed before the dialog holds the keyboard goes to the main window.)
        ASSERT_TRUE(takesTheKeyboard(openURL.id)) << "the Open URL dialog did not take the keyboard";
        ASSERT_TRUE(key(u"Escape"_s));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableClients(display()).size() == 1; }, 10s));

    // BitTorrent (Ctrl+Page Up from General), then "+" after the pane's five other controls,
    // typed at once as a person who knows the way does: the keys that come while the
    // window changes to the pane reach the pane.
    ASSERT_TRUE(takesTheKeyboard(m_main.id));
    ASSERT_TRUE(key(u"ctrl+comma"_s));
    ClientWindow preferences;
    ASSERT_TRUE(settledFrame([&] { return windowTitled(u"General"_s); }, preferences)) << "no preferences";
    ASSERT_TRUE(takesTheKeyboard(preferences.id));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+Prior"_s, u"Tab"_s, u"Tab"_s, u"Tab"_s, u"Tab"_s,
                         u"Tab"_s, u"space"_s}));
    ClientWindow torrent;
    ASSERT_TRUE(settledFrame([&] { return windowTitled(u"BitTorrent"_s); }, torrent)) << "no BitTorrent pane";
    ClientWindow sheet;
    ASSERT_TRUE(settledFrame([&] { return otherWindow({m_main.id, torrent.id}); }, sheet))
        << "no new-site sheet: keys typed while the pane came were lost"
        << (saveShot(u"keyboard-no-sheet.png"_s, QRect(0, 0, 800, 600)), "");
    ASSERT_TRUE(takesTheKeyboard(sheet.id)) << "the sheet did not take the keyboard";
    ASSERT_TRUE(key(u"Escape"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return otherWindow({m_main.id, torrent.id}).id == 0; }, 10s))
        << "the sheet stays";
    EXPECT_TRUE(takesTheKeyboard(torrent.id)) << "the preferences did not get the keyboard back from the sheet";
    ASSERT_TRUE(key(u"ctrl+Prior"_s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowTitled(u"Subtitles"_s).id == torrent.id; }, 10s))
        << "Ctrl+Page Up did not reach the preferences after the sheet closed";
}
