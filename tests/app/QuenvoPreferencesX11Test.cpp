// The real program's preferences on a private X server, driven with xdotool: Ctrl+,
// opens the window on General; a click on the BitTorrent toolbar item shows that pane (its
// title), and Ctrl+Page Down and Page Up step away and back; Space unticks the torrent
// question, which is stored as false once the program has quit; a site typed into the
// new-site sheet (Return) is tested against a fake torrent site and listed with a green
// light.

#include "platform/foundation/UserDefaults.h"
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
    void type(const QString& text) const { xdotool({u"type"_s, u"--delay"_s, u"20"_s, text}); }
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

    qvtest::PrivateXServer m_server;
    PrivateSessionBus m_bus;
    qvtest::FakeTorrentSite m_site;
    qvtest::FakeProductService m_service;
    QTemporaryDir m_bundle;
    QProcess m_quenvo;
};

TEST_F(QuenvoPreferencesX11, ClickAndKeysReachThePanesAndASiteIsAddedWithAGreenLight) {
    m_quenvo.setProcessEnvironment(environment());
    m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString main;
    // A program that could not reach the display at once (a display number that a
    // server of another test left behind) is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
        ASSERT_TRUE(m_quenvo.waitForStarted(5000));
        (void)qvtest::waitUntil(
            [&] {
                return !(main = windowNamed(u"Quenvo"_s)).isEmpty() || m_quenvo.state() == QProcess::NotRunning;
            },
            30s);
        if (m_quenvo.state() != QProcess::NotRunning)
            break;
    }
    ASSERT_FALSE(main.isEmpty()) << "no main window; the program "
                                 << (m_quenvo.state() == QProcess::NotRunning ? "ended" : "still runs");

    key(main, u"ctrl+comma"_s);
    QString preferences;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(preferences = windowNamed(u"General"_s)).isEmpty(); }, 20s));
    // Five items, BitTorrent the last.
    QList<QRect> icons;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (icons = toolbarIcons(geometryOf(preferences))).size() == 5; }, 10s))
        << icons.size() << " toolbar icons found";
    clickAt(icons.last().center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"BitTorrent"_s) == preferences; }, 10s));
    // The keyboard steps round: from the last pane on to the first, and back.
    key(preferences, u"ctrl+Next"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"General"_s) == preferences; }, 10s));
    key(preferences, u"ctrl+Prior"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowNamed(u"BitTorrent"_s) == preferences; }, 10s));
    qvtest::spinEventLoop(600ms); // the pane fades in and takes the keyboard
    key(preferences, u"space"_s); // the torrent question, the pane's first control

    // Tab to the add-site button: question, maximum, stepper, clear, table, add.
    for (int i = 0; i < 5; ++i)
        key(preferences, u"Tab"_s);
    key(preferences, u"space"_s);
    qvtest::spinEventLoop(500ms);
    type(m_site.bareSite());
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
