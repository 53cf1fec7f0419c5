// The real program's preferences on a private X server, driven with xdotool: Ctrl+,
// opens the window on General; a click on the BitTorrent toolbar item shows that pane (its
// title), and Ctrl+Page Down and Page Up step away and back; Space unticks the torrent
// question, which is stored as false once the program has quit; a site typed into the
// new-site sheet (Return) is tested against a fake torrent site and listed with a green
// light; Return on the focused folders "+" opens the folder panel, as Space does.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/StoredDefaults.h"
#include "tests/support/BundleInfoFile.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/FakeTorrentSite.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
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

QByteArray fixture(const QString& name) {
    QFile file(qvtest::path(QV_TORRENTS_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The longest run of the lists' white base down the middle column of `area`.
int longestWhiteRun(const QImage& screen, const QRect& area) {
    int longest = 0, run = 0;
    const int x = area.center().x();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QColor c = screen.pixelColor(x, y);
        run = c.red() >= 250 && c.green() >= 250 && c.blue() >= 250 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class QuenvoPreferencesX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(m_bus.isReady());
        m_site.setPage("/", qvtest::FakeTorrentSite::html(fixture(u"home-opensearch.html"_s)));
        m_site.setPage("/opensearch.xml", qvtest::FakeTorrentSite::xml(fixture(u"opensearch-rss.xml"_s)));
        // The site test searches "xxx": the feed's titles carry it.
        m_site.setPage("/search",
                       qvtest::FakeTorrentSite::xml(fixture(u"feed-search.xml"_s).replace("Big Show", "xxx Big Show")));
        // The program's own information, with the product service pointed at the fake.
        QFile info(qvtest::path(QV_APP_INFO));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        QVariantMap values = QJsonDocument::fromJson(info.readAll()).object().toVariantMap();
        values.insert(u"QVServiceURL"_s, m_service.baseURL().adjusted(QUrl::RemovePath).toString());
        ASSERT_TRUE(qvtest::writeBundleInfo(m_bundle.filePath(u"Info.json"_s), values));
    }
    void TearDown() override {
        if (m_quenvo.state() != QProcess::NotRunning) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        env.insert(u"QV_BUNDLE_INFO"_s, m_bundle.filePath(u"Info.json"_s));
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        return env;
    }
    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        tool.setProcessEnvironment(env);
        tool.start(u"xdotool"_s, arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // The window whose title is exactly `title`, or nothing.
    QString windowNamed(const QString& title) const {
        return xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'}).section(u'\n', 0, 0);
    }
    void key(const QString& window, const QString& keys) const {
        xdotool({u"windowfocus"_s, u"--sync"_s, window}); // no window manager here: focus directly
        xdotool({u"key"_s, u"--clearmodifiers"_s, keys});
    }
    // Types `text` into the focused field of `window` once that window holds the keyboard,
    // and sees that it arrived whole.
    void typeInto(const QString& window, const QString& text) const {
        ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), window.toULong())) << "the window never took the keyboard";
        ASSERT_TRUE(qvtest::typeIntoField(m_server.display(), text)) << "the field never held " << text.toStdString();
    }
    QRect geometryOf(const QString& window) const {
        const QString shell = xdotool({u"getwindowgeometry"_s, u"--shell"_s, window});
        QVariantMap values;
        for (const QString& line : shell.split(u'\n'))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        return {values.value(u"X"_s).toInt(), values.value(u"Y"_s).toInt(), values.value(u"WIDTH"_s).toInt(),
                values.value(u"HEIGHT"_s).toInt()};
    }
    // Ranges [first, last] of the true entries, those fewer than `gap` apart joined.
    static QList<std::pair<int, int>> runs(const QList<bool>& inked, int gap) {
        QList<std::pair<int, int>> found;
        for (int i = 0; i < inked.size(); ++i) {
            if (!inked[i])
                continue;
            if (!found.isEmpty() && i - found.last().second <= gap)
                found.last().second = i;
            else
                found.append({i, i});
        }
        return found;
    }
    // The toolbar items' icons in screen coordinates, left to right: the toolbar is the
    // window's top, its icons the first band of dark rows (the labels lie below them),
    // an icon a band of dark columns across it. Nothing while the window is unpainted.
    QList<QRect> toolbarIcons(const QRect& frame) const {
        const QImage window = qvtest::grabScreen(m_server.display()).copy(frame);
        const auto dark = [&](int x, int y) { return qGray(window.pixel(x, y)) < 128; };
        QList<bool> rows(window.height());
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width() && !rows[y]; ++x)
                rows[y] = dark(x, y);
        const auto bands = runs(rows, 3);
        if (bands.size() < 2) // an unpainted window is dark all over
            return {};
        const auto [top, bottom] = bands.first();
        QList<bool> columns(window.width());
        for (int x = 0; x < window.width(); ++x)
            for (int y = top; y <= bottom && !columns[x]; ++y)
                columns[x] = dark(x, y);
        QList<QRect> icons;
        for (const auto& [left, right] : runs(columns, 3))
            icons.append(QRect(QPoint(left, top), QPoint(right, bottom)).translated(frame.topLeft()));
        return icons;
    }
    // The pane of `window` below the toolbar, as the window stands now.
    QRect paneOf(const QString& window, int toolbarBottom) const {
        const QRect frame = geometryOf(window);
        return {frame.left(), toolbarBottom, frame.width(), frame.bottom() - toolbarBottom};
    }
    // Waits until the pane's list shows its white base, 100 px of it down the pane's middle,
    // measured in the window's frame as it stands at the grab: the window grows or shrinks
    // to the pane's height after its title has changed (and the pane shows, and takes the
    // keyboard, once it has). `run` is the longest white run seen last.
    bool waitForPaneList(const QString& window, int toolbarBottom, int& run) const {
        return qvtest::waitUntil(
            [&] {
                const QRect pane = paneOf(window, toolbarBottom);
                run = longestWhiteRun(qvtest::grabScreen(m_server.display()), pane);
                return run >= 100 && paneOf(window, toolbarBottom) == pane;
            },
            20s);
    }
    // Waits until the window stands still: the same frame and the same picture in two looks
    // in a row (for a screenshot of a pane without a list, which has nothing else to wait for).
    void waitUntilStill(const QString& window) const {
        QImage last;
        (void)qvtest::waitUntil(
            [&] {
                const QImage now = qvtest::grabScreen(m_server.display()).copy(geometryOf(window));
                return !now.isNull() && now == std::exchange(last, now);
            },
            10s);
    }
    void clickAt(QPoint point) const {
        xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s, u"1"_s});
    }
    // Whether a greenish light shows in the window's area.
    bool showsGreenLight(const QRect& area) const {
        const QImage screen = qvtest::grabScreen(m_server.display()).copy(area);
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                if (c.green() > 150 && c.red() < 120 && c.blue() < 120)
                    return true;
            }
        return false;
    }
    void saveScreen(const QString& name, const QRect& area) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            qvtest::grabScreen(m_server.display()).copy(area).save(QDir(folder).filePath(name));
    }
    static QString defaultsFile() {
        QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                        {u"com.quenvo.Quenvo.defaults"_s}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    // Starts the program; m_main is its main window.
    void startQuenvo() {
        m_quenvo.setProcessEnvironment(environment());
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A program that could not reach the display at once (a display number that a
        // server of another test left behind) is started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
            ASSERT_TRUE(m_quenvo.waitForStarted(5000));
            (void)qvtest::waitUntil(
                [&] {
                    return !(m_main = windowNamed(u"Quenvo"_s)).isEmpty() || m_quenvo.state() == QProcess::NotRunning;
                },
                60s);
            if (m_quenvo.state() != QProcess::NotRunning)
                break;
        }
        ASSERT_FALSE(m_main.isEmpty()) << "no main window; the program "
                                       << (m_quenvo.state() == QProcess::NotRunning ? "ended" : "still runs");
    }
    // Ctrl+, opens the preferences on General; its five toolbar icons, left to right.
    void openPreferences(QString& preferences, QList<QRect>& icons) {
        key(m_main, u"ctrl+comma"_s);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !(preferences = windowNamed(u"General"_s)).isEmpty(); }, 20s));
        ASSERT_TRUE(qvtest::waitUntil([&] { return (icons = toolbarIcons(geometryOf(preferences))).size() == 5; }, 10s))
            << icons.size() << " toolbar icons found";
    }
    // The stored defaults while the program runs (it writes them as they change).
    static QVariant storedSetting(const QString& key) {
        const QString file = defaultsFile();
        return file.isEmpty() ? QVariant() : qvtest::storedDefault(file, key);
    }
    static void storeSettings(const QVariantMap& values) {
        platform::UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                        u"/com.quenvo.Quenvo.defaults"_s);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            defaults.setObject(it.key(), it.value());
    }

    qvtest::PrivateXServer m_server;
    PrivateSessionBus m_bus;
    qvtest::FakeTorrentSite m_site;
    qvtest::FakeProductService m_service;
    QTemporaryDir m_bundle;
    QProcess m_quenvo;
    QString m_main;
};

TEST_F(QuenvoPreferencesX11, ClickAndKeysReachThePanesAndASiteIsAddedWithAGreenLight) {
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    QString preferences;
    QList<QRect> icons;
    ASSERT_NO_FATAL_FAILURE(openPreferences(preferences, icons));
    clickAt(icons.last().center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"BitTorrent"_s) == preferences; }, 10s));
    // The keyboard steps round: from the last pane on to the first, and back.
    key(preferences, u"ctrl+Next"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"General"_s) == preferences; }, 10s));
    key(preferences, u"ctrl+Prior"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"BitTorrent"_s) == preferences; }, 10s));
    int run = 0;
    ASSERT_TRUE(waitForPaneList(preferences, icons.first().bottom() + 24, run)) << "the sites list shows " << run << " px";
    key(preferences, u"space"_s); // the torrent question, the pane's first control

    // Tab to the add-site button: question, maximum, stepper, clear, table, add.
    for (int i = 0; i < 5; ++i)
        key(preferences, u"Tab"_s);
    key(preferences, u"space"_s);
    QString sheet;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(sheet = windowNamed(u"New Torrent Site"_s)).isEmpty(); }, 10s))
        << "no new-site sheet";
    ASSERT_NO_FATAL_FAILURE(typeInto(sheet, m_site.bareSite()));
    xdotool({u"key"_s, u"Return"_s});
    const QRect frame = geometryOf(preferences);
    const bool lit = qvtest::waitUntil([&] { return showsGreenLight(frame); }, 30s);
    if (!lit)
        saveScreen(u"preferences-x11-no-light.png"_s, QRect(0, 0, 2000, 2000));
    ASSERT_TRUE(lit) << "no green light";
    saveScreen(u"preferences-x11-site-added.png"_s, frame);

    key(preferences, u"ctrl+q"_s);
    ASSERT_TRUE(m_quenvo.waitForFinished(30000));
    const QString file = defaultsFile();
    ASSERT_FALSE(file.isEmpty());
    const platform::UserDefaults stored(file);
    const QVariant asked = stored.objectForKey(u"ask-for-opening-torrent"_s);
    ASSERT_TRUE(asked.isValid());
    EXPECT_FALSE(asked.toBool());
    EXPECT_EQ(stored.objectForKey(u"torrent-search-sites"_s).toStringList().size(), 1);
}

} // namespace

namespace {

// Whether a red film frame shows in `area` of the screen (a run of it, not a stray pixel).
bool showsRed(const QImage& screen, const QRect& area, const QRect& except) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3) {
            if (except.contains(x, y))
                continue;
            const QColor c = screen.pixelColor(x, y);
            found += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    return found > 20;
}

// Whether the list that the middle column of `area` crosses (its first white run: the
// list's first row, as the window around it is grey) shows text in that row.
bool firstRowHasText(const QImage& screen, const QRect& area) {
    const int x = area.center().x();
    int top = -1;
    for (int y = area.top(), run = 0; y <= area.bottom() && top < 0; ++y) {
        const QColor c = screen.pixelColor(x, y);
        run = c.red() >= 250 && c.green() >= 250 && c.blue() >= 250 ? run + 1 : 0;
        if (run > 10)
            top = y - run;
    }
    if (top < 0)
        return false;
    int ink = 0;
    for (int y = top; y < top + 24; ++y)
        for (int xx = area.left() + 10; xx < x; ++xx)
            ink += qGray(screen.pixel(xx, y)) < 110 ? 1 : 0;
    return ink > 20;
}

// "+" under the folders list opens the folder panel; a path typed into it and Return lists
// the folder, stores it in "video-folders", and the main window's library shows its film.
TEST_F(QuenvoPreferencesX11, PlusAddsTheFolderTypedIntoThePanel) {
    QTemporaryDir videos;
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=red:s=160x120:d=2:r=5"_s,
                               u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, videos.filePath(u"Harbour.mkv"_s)});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    storeSettings({{u"video-folders"_s, QStringList()}, {u"ignore-small-videos"_s, false}});
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    QString preferences;
    QList<QRect> icons;
    ASSERT_NO_FATAL_FAILURE(openPreferences(preferences, icons));
    EXPECT_FALSE(showsRed(qvtest::grabScreen(m_server.display()), geometryOf(m_main), geometryOf(preferences)))
        << "red in the main window before the folder is added";
    clickAt(icons.at(1).center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Folders"_s) == preferences; }, 10s));
    int run = 0; // the pane shows and takes the keyboard (the list first) once it has its height
    ASSERT_TRUE(waitForPaneList(preferences, icons.first().bottom() + 24, run)) << "the folders list shows " << run << " px";
    key(preferences, u"Tab"_s); // to "+"
    key(preferences, u"space"_s);
    QString panel;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(panel = windowNamed(u"Choose a Folder"_s)).isEmpty(); }, 10s));
    xdotool({u"windowfocus"_s, u"--sync"_s, panel});
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, videos.path() + u'/'));
    xdotool({u"key"_s, u"Return"_s});
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Choose a Folder"_s).isEmpty(); }, 10s));

    const bool stored = qvtest::waitUntil(
        [&] { return storedSetting(u"video-folders"_s).toStringList() == QStringList{videos.path()}; }, 10s);
    saveScreen(u"preferences-x11-folder-added.png"_s, geometryOf(preferences));
    ASSERT_TRUE(stored) << "video-folders: "
                        << storedSetting(u"video-folders"_s).toStringList().join(u", "_s).toStdString();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return firstRowHasText(qvtest::grabScreen(m_server.display()), paneOf(preferences, icons.first().bottom() + 24)); },
        10s))
        << "the folder is not listed";
    // The start-up library now looks in that folder: its film shows in the main window.
    const QRect main = geometryOf(m_main);
    const QRect over = geometryOf(preferences);
    EXPECT_TRUE(qvtest::waitUntil([&] { return showsRed(qvtest::grabScreen(m_server.display()), main, over); }, 60s))
        << "the folder's film in the main window";
}

// Every pane chosen on the toolbar in turn shows its own controls: the lists of Folders,
// Subtitles and BitTorrent paint their white base, not black or what was there before.
TEST_F(QuenvoPreferencesX11, EveryPanePaintsItsListsAfterTheSwitch) {
    storeSettings({{u"video-folders"_s, QStringList()}, {u"subtitles-languages"_s, QStringList{u"en"_s}}});
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    QString preferences;
    QList<QRect> icons;
    ASSERT_NO_FATAL_FAILURE(openPreferences(preferences, icons));
    const int toolbarBottom = icons.first().bottom() + 24; // the icons' labels below them
    const struct {
        int index;
        const char* title;
        const char* shot;
        bool list;
    } panes[] = {
        {1, "Folders", "preferences-x11-folders", true},      {2, "TV Shows", "preferences-x11-tv-shows", false},
        {3, "Subtitles", "preferences-x11-subtitles", true},  {4, "BitTorrent", "preferences-x11-bittorrent", true},
        {0, "General", "preferences-x11-general", false},
    };
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane.title);
        clickAt(icons.at(pane.index).center());
        const QString title = QString::fromLatin1(pane.title);
        ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(title) == preferences; }, 10s));
        if (pane.list) {
            int run = 0;
            const bool painted = waitForPaneList(preferences, toolbarBottom, run);
            saveScreen(QString::fromLatin1(pane.shot) + u".png"_s, geometryOf(preferences));
            EXPECT_TRUE(painted) << "the longest white run down the pane is " << run << " px";
        } else {
            waitUntilStill(preferences); // the window has its height and the pane has faded in
            saveScreen(QString::fromLatin1(pane.shot) + u".png"_s, geometryOf(preferences));
        }
    }
}

// Return presses the focused tool button as Space does: Tab from the empty folders list to
// "+" and Return open the folder panel.
TEST_F(QuenvoPreferencesX11, ReturnOnTheFocusedPlusOpensTheFolderPanel) {
    storeSettings({{u"video-folders"_s, QStringList()}});
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    QString preferences;
    QList<QRect> icons;
    ASSERT_NO_FATAL_FAILURE(openPreferences(preferences, icons));
    clickAt(icons.at(1).center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Folders"_s) == preferences; }, 10s));
    // The pane takes the keyboard (the list first) as it fades in; its list's white base
    // shows once the fade is through.
    int run = 0;
    ASSERT_TRUE(waitForPaneList(preferences, icons.first().bottom() + 24, run)) << "the folders list shows " << run << " px";
    const QRect frame = geometryOf(preferences);
    key(preferences, u"Tab"_s); // to "+"
    key(preferences, u"Return"_s);
    QString panel;
    const bool opened = qvtest::waitUntil([&] { return !(panel = windowNamed(u"Choose a Folder"_s)).isEmpty(); }, 10s);
    if (!opened)
        saveScreen(u"preferences-x11-plus-return.png"_s, frame);
    ASSERT_TRUE(opened) << "Return on the focused + opened no folder panel";
    // Escape gives it up; nothing was added.
    key(panel, u"Escape"_s);
    EXPECT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"Choose a Folder"_s).isEmpty(); }, 10s));
    EXPECT_TRUE(storedSetting(u"video-folders"_s).toStringList().isEmpty());
}

} // namespace
