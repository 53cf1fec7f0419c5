// The real program on a private X server, driven with xdotool: a library folder of three
// ffmpeg-made episodes that the fake product service identifies as one series. A click on
// the series opens its page (artwork at the right, the navigation bar in its colours, the
// information panel, the episodes with frame thumbnails, the downloads button showing
// that no torrent site is set, and its sheet); an episode's menu marks it played, which
// the panel's "Last Watched" follows; the keyboard moves through the episodes and Return
// plays one in a player window, whose up-next box offers the next episode in light text;
// "Move to Trash" asks first, and Escape keeps the file.
// With a torrent site set, the downloads button counts the site's offers for the aired
// episodes missing from the folder and opens their list. With a second season of one
// episode, trashing that episode leaves the first season under its own header.
// Screenshots go to QV_SCREENSHOT_DIR when it is set.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/BundleInfoFile.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/FakeTorrentSite.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <climits>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/X11Clients.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString SeriesID = u"tt0900001"_s;

struct Episode {
    int number;
    QString colour; // ffmpeg's name
    QRgb rgb;
};
const Episode Episodes[] = {{1, u"red"_s, qRgb(255, 0, 0)}, {2, u"lime"_s, qRgb(0, 255, 0)}, {3, u"blue"_s, qRgb(0, 0, 255)}};

QString episodeName(int number, int season = 1) {
    return u"Harbour.Lights.S%1E%2.mp4"_s.arg(season, 2, 10, QLatin1Char('0')).arg(number, 2, 10, QLatin1Char('0'));
}
// The one episode of a second season, in some fixtures.
const Episode SecondSeason = {1, u"yellow"_s, qRgb(255, 255, 0)};
QString episodeName(const Episode& episode) {
    return episodeName(episode.number, episode.rgb == SecondSeason.rgb ? 2 : 1);
}

bool makeClip(const QString& path, const QString& colour) {
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"color=c=%1:size=320x240:rate=25:duration=10"_s.arg(colour), u"-c:v"_s, u"libx264"_s,
                               u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"25"_s, u"-pix_fmt"_s, u"yuv420p"_s, path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A picture of one colour, or of `inner` framed by `colour`.
QByteArray png(QSize size, const QColor& colour, const QColor& inner = {}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    if (inner.isValid()) {
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(0, 0), size).adjusted(size.width() / 5, size.height() / 5, -size.width() / 5,
                                                            -size.height() / 5),
                         inner);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pixels of `image` within `tolerance` of `colour` in every channel, and where they lie.
struct Found {
    int count = 0;
    QRect bounds;
};
Found findColour(const QImage& image, QRgb colour, const QRect& area, int tolerance = 40) {
    Found found;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance) {
                ++found.count;
                found.bounds |= QRect(x, y, 1, 1);
            }
        }
    return found;
}

// The first row of `window` where the navigation bar's colour `background` begins at the
// window's left edge (under the menu bar), or -1.
int barTop(const QImage& image, const QRect& window, QRgb background) {
    for (int y = window.top(); y < window.top() + 150; ++y)
        if (findColour(image, background, QRect(window.left() + 5, y, 1, 1), 30).count)
            return y;
    return -1;
}

// Where the item page's information panel draws its first `count` lines, from the
// panel's own layout: the panel stands under the bar (46 px high), its lines 15 px in
// from its corner and 5 px apart, first the air status as a badge (bold 12 pt text grown
// 1 px above and below), then the episode lines (13 pt), one text line each.
QList<QRect> panelLineSlots(const QImage& image, const QRect& window, QRgb background, int count) {
    const int top = barTop(image, window, background);
    if (top < 0)
        return {};
    QFont badge;
    badge.setPointSizeF(12);
    badge.setBold(true);
    QFont episode;
    episode.setPointSizeF(13);
    QList<QRect> places;
    int y = top + 46 + 15;
    for (int line = 0; line < count; ++line) {
        const QRect place = line == 0 ? QRect(window.left() + 15, y - 1, 300, QFontMetrics(badge).height() + 2)
                                      : QRect(window.left() + 15, y, 300, QFontMetrics(episode).height());
        places.append(place);
        y += place.height() + 5;
    }
    return places;
}

class QuenvoItemPageX11 : public ::testing::Test {
protected:
    explicit QuenvoItemPageX11(QSize screen = {800, 600}) : m_server(screen) {}
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(m_bus.isReady());
        QDir root(qvtest::testRoot());
        ASSERT_TRUE(root.mkpath(u"home/Videos"_s));
        m_home = root.filePath(u"home"_s);
        for (const Episode& episode : Episodes) {
            const QString name = episodeName(episode.number);
            ASSERT_TRUE(makeClip(QDir(m_home).filePath(u"Videos/"_s + name), episode.colour));
            m_service.identifyByName(name, {{u"imdb_id"_s, SeriesID}, {u"kind"_s, u"series"_s},
                                            {u"title"_s, m_seriesTitle}});
            m_service.setEpisodes(name, 1, {episode.number});
        }
        m_service.setTitle(SeriesID, {{u"imdb_id"_s, SeriesID}, {u"title"_s, m_seriesTitle},
                                      {u"kind"_s, u"series"_s}, {u"year"_s, 2025}});
        if (m_withSecondSeason) {
            const QString name = episodeName(SecondSeason);
            ASSERT_TRUE(makeClip(QDir(m_home).filePath(u"Videos/"_s + name), SecondSeason.colour));
            m_service.identifyByName(name, {{u"imdb_id"_s, SeriesID}, {u"kind"_s, u"series"_s},
                                            {u"title"_s, m_seriesTitle}});
            m_service.setEpisodes(name, 2, {SecondSeason.number});
            m_service.airEpisode(SeriesID, 2, 1, u"20250301"_s);
        }
        m_service.airEpisode(SeriesID, 1, 1, u"20250105"_s);
        m_service.airEpisode(SeriesID, 1, 2, u"20250112"_s);
        m_service.airEpisode(SeriesID, 1, 3, u"20250119"_s);
        // With a torrent site, two more episodes have aired that the folder lacks.
        if (m_withSite) {
            m_service.airEpisode(SeriesID, 1, 4, u"20250126"_s);
            m_service.airEpisode(SeriesID, 1, 5, u"20250202"_s);
            m_service.airEpisode(SeriesID, 1, 6, u"20990101"_s);
            offerMissingEpisodes();
        } else {
            m_service.airEpisode(SeriesID, 1, 4, u"20990101"_s);
        }
        // The poster in the library grid is magenta; the page's artwork orange framed in dark teal.
        m_service.setImageFile(u"poster.png"_s, png({300, 450}, QColor(255, 0, 255)));
        m_service.setImageFile(u"background.png"_s, png({1000, 1500}, QColor(0, 70, 90), QColor(255, 140, 0)));
        QJsonObject images;
        images.insert(u"poster"_s, m_service.imageFileURL(u"poster.png"_s).toString());
        images.insert(u"background"_s, m_service.imageFileURL(u"background.png"_s).toString());
        m_service.setImageList(SeriesID, QJsonDocument(images).toJson());
        // Test clips are small; the library must not pass them over.
        platform::UserDefaults::standard().setObject(u"ignore-small-videos"_s, false);
        ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
        QUrl service = m_service.baseURL();
        service.setPath(QString());
        m_bundleInfo = root.filePath(u"Info.json"_s);
        // The program's own bundle information with the service here and the live endpoints closed.
        QFile installed(QFileInfo(qvtest::path(QV_QUENVO_EXECUTABLE)).dir().filePath(u"Info.json"_s));
        ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
        QVariantMap info = QJsonDocument::fromJson(installed.readAll()).toVariant().toMap();
        info.insert(qvtest::closedLiveEndpoints());
        info.insert(u"QVServiceURL"_s, service.toString());
        ASSERT_TRUE(qvtest::writeBundleInfo(m_bundleInfo, info));
    }
    // The site's search template comes from its OpenSearch description; its feed offers
    // one release of each missing episode, which the product service identifies.
    void offerMissingEpisodes() {
        const auto fixture = [](const QString& name) {
            QFile file(qvtest::path(QV_TORRENTS_FIXTURES "/") + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        m_site.setPage("/", qvtest::FakeTorrentSite::html(fixture(u"home-opensearch.html"_s)));
        m_site.setPage("/opensearch.xml", qvtest::FakeTorrentSite::xml(fixture(u"opensearch-rss.xml"_s)));
        // The releases' names are read against the title catalogue.
        m_service.setCatalogueResults(u"harbour lights"_s, R"([{"id":900001,"type":"series","title":"Harbour Lights"}])");
        for (int episode : {4, 5}) {
            const QString release = u"Harbour.Lights.S01E%1.720p.HDTV"_s.arg(episode, 2, 10, QLatin1Char('0'));
            m_site.setPage("/search?q=Harbour+Lights+S01E0" + QByteArray::number(episode) + "&rss=1&field=seeders&sorder=desc",
                           qvtest::FakeTorrentSite::xml(
                               "<rss xmlns:t='http://xmlns.example.org/torrent/'><channel><item><title>" +
                               release.toUtf8() + "</title><t:magnetURI>magnet:?xt=urn:btih:" +
                               QByteArray(40, char('a' + episode)) + "</t:magnetURI><t:seeds>12</t:seeds></item>"
                                                                     "</channel></rss>"));
        }
        platform::UserDefaults::standard().setObject(u"torrent-search-sites"_s, QStringList{m_site.bareSite()});
    }
    void TearDown() override {
        if (m_quenvo.state() != QProcess::NotRunning) {
            m_quenvo.kill();
            m_quenvo.waitForFinished(5000);
        }
    }

    void startQuenvo() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        env.insert(u"HOME"_s, m_home);
        env.insert(u"QV_BUNDLE_INFO"_s, m_bundleInfo);
        // The players' opening steps and the grid's reloads on standard error: a failing
        // run's output shows how far an episode got, and whether a click met a reload.
        env.insert(u"QV_DEBUG"_s, u"playerscontroller,player,grid"_s);
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A program that could not reach the display at once is started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (m_readOnlyFolder.isEmpty()) {
                m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
            } else {
                // In a mount namespace of its own, the folder is a read-only file system
                // holding copies of the clips: no trash can take them there.
                m_quenvo.start(u"unshare"_s, {u"--mount"_s, u"--propagation"_s, u"private"_s, u"sh"_s, u"-ec"_s,
                                              u"mount -t tmpfs -o size=64m tmpfs \"$1\"; cp \"$2\"/* \"$1\"/; "
                                              "mount -o remount,ro \"$1\"; exec \"$3\""_s,
                                              u"sh"_s, m_readOnlyFolder, m_readOnlySource,
                                              qvtest::path(QV_QUENVO_EXECUTABLE)});
            }
            ASSERT_TRUE(m_quenvo.waitForStarted(5000));
            (void)qvtest::waitUntil([&] { return mainWindow().width() > 300 || m_quenvo.state() == QProcess::NotRunning; }, 60s);
            if (m_quenvo.state() != QProcess::NotRunning)
                break;
        }
        ASSERT_GT(mainWindow().width(), 300) << "no main window";
    }
    QRect mainWindow() const {
        QRect largest;
        for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame.width() * shown.frame.height() > largest.width() * largest.height())
                largest = shown.frame;
        return largest;
    }
    QImage screen() const { return qvtest::grabScreen(m_server.display()); }
    void xdotool(const QStringList& arguments) const { ASSERT_TRUE(qvtest::xdotool(m_server.display(), arguments)); }
    void clickAt(QPoint point, int button = 1) const {
        xdotool({u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s,
                 QString::number(button)});
    }
    void key(const QString& name) const { xdotool({u"key"_s, name}); }
    void saveScreen(const QString& name) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            screen().save(QDir(folder).filePath(name));
    }
    void saveWindow(const QString& name) const {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            screen().copy(mainWindow()).save(QDir(folder).filePath(name));
    }
    // A right click on `episode`'s cell opens its menu; Down three times (past the
    // separator after the first entry) and Return take its third entry. Gives the frames
    // of the windows the menu added.
    QList<QRect> takeThirdMenuEntry(const Episode& episode, qsizetype windowsWithoutMenu) {
        const QRect window = mainWindow();
        // The page is drawn again after what covered it closed: on a loaded machine, a moment later.
        Found cell;
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return (cell = findColour(screen(), episode.rgb, window.adjusted(0, 230, 0, 0), 30)).count > 5000; }, 15s))
            << "episode " << episode.number << " is not in view";
        clickAt(cell.bounds.center(), 3);
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return qvtest::viewableWindows(m_server.display()).size() > windowsWithoutMenu; }, 15s))
            << "no menu on episode " << episode.number;
        QList<QRect> menu;
        for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame != window)
                menu.append(shown.frame);
        // The keys go to the menu once it has drawn its entries: it is the open popup by then,
        // with or without a keyboard grab of its own. (Probing for that grab by grabbing
        // the keyboard could itself take it from the menu as it opens.)
        const auto darkPixels = [&] {
            int dark = 0;
            const QImage shot = screen();
            for (const QRect& frame : menu)
                for (int y = frame.top(); y <= frame.bottom(); ++y)
                    for (int x = frame.left(); x <= frame.right(); ++x)
                        dark += shot.rect().contains(x, y) && shot.pixelColor(x, y).lightness() < 100;
            return dark;
        };
        EXPECT_TRUE(qvtest::waitUntil([&] { return darkPixels() > 100; }, 15s))
            << "the menu on episode " << episode.number << " never drew its entries";
        key(u"Down"_s);
        key(u"Down"_s);
        key(u"Down"_s);
        key(u"Return"_s);
        return menu;
    }
    // `episode`'s cell once the page has settled: the title record has filled the panel
    // (its air status badge drawn), and the cell stands where two grabs in a row find it,
    // so that a click meant for it cannot land where it was a moment before.
    Found settledCell(const Episode& episode) {
        const QRect window = mainWindow();
        const QRect panel(window.x(), window.y() + 110, 200, 80);
        EXPECT_TRUE(qvtest::waitUntil([&] { return findColour(screen(), qRgb(255, 140, 0), panel, 60).count > 200; }, 60s))
            << "the page's panel never filled";
        Found previous;
        Found cell;
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                previous = std::exchange(cell, findColour(screen(), episode.rgb, window.adjusted(0, 150, 0, 0), 30));
                return cell.count > 5000 && cell.bounds == previous.bounds;
            },
            60s))
            << "episode " << episode.number << "'s cell never stood still";
        return cell;
    }
    // The series' poster in the library grid.
    Found poster() const { return findColour(screen(), qRgb(255, 0, 255), mainWindow(), 30); }
    // The page's artwork, right of x = 200 in the window, below the strip.
    Found artwork() const {
        const QRect window = mainWindow();
        return findColour(screen(), qRgb(255, 140, 0), window.adjusted(200, 40, 0, 0), 50);
    }

    qvtest::PrivateXServer m_server;
    PrivateSessionBus m_bus;
    qvtest::FakeProductService m_service;
    qvtest::FakeTorrentSite m_site;
    bool m_withSite = false;
    bool m_withSecondSeason = false;
    QString m_seriesTitle = u"Harbour Lights"_s;
    QString m_readOnlyFolder; // the program sees it as a read-only mount of m_readOnlySource's files
    QString m_readOnlySource;
    QProcess m_quenvo;
    QString m_home;
    QString m_bundleInfo;
};

// The downloads list, and the question before a deletion: the library folder is a mount
// without a usable trash, so an episode's menu offers "Delete", which asks first. Mounts
// need a mount namespace (root); without one the folder stays as it was.
class QuenvoItemPageX11WithSite : public QuenvoItemPageX11 {
protected:
    void SetUp() override {
        m_withSite = true;
        QuenvoItemPageX11::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        QProcess probe;
        probe.start(u"unshare"_s, {u"--mount"_s, u"true"_s});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            return;
        m_readOnlyFolder = QDir(m_home).filePath(u"Videos"_s);
        m_readOnlySource = QDir(qvtest::testRoot()).filePath(u"clips"_s);
        ASSERT_TRUE(QDir(m_readOnlySource).removeRecursively());
        ASSERT_TRUE(QDir().rename(m_readOnlyFolder, m_readOnlySource));
        ASSERT_TRUE(QDir().mkpath(m_readOnlyFolder));
    }
};

// The series has a second season of one episode.
class QuenvoItemPageX11TwoSeasons : public QuenvoItemPageX11 {
protected:
    void SetUp() override {
        m_withSecondSeason = true;
        QuenvoItemPageX11::SetUp();
    }
};

// How many pixels of `a` and `b` (of one size) differ by more than a faint edge does.
int differingPixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                         std::abs(qBlue(p) - qBlue(q)) > 40;
        }
    return differing;
}

} // namespace

// A season's header follows a trash: the second season's only episode goes to the trash
// through its menu, and the header over the first season's episodes, which move up to
// its place, reads "Season 1" (the very pixels that header showed before), not the title
// of the season that went.
TEST_F(QuenvoItemPageX11TwoSeasons, TheSeasonHeadersFollowATrash) {
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    const QRect window = mainWindow();
    clickAt(poster().bounds.center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return artwork().count > 2000; }, 30s)) << "no page with its artwork";
    const QRect grid = window.adjusted(0, 200, 0, 0);
    const auto cellOf = [&](const Episode& episode) { return findColour(screen(), episode.rgb, grid, 30); };
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const Episode& episode : {Episodes[0], Episodes[1], Episodes[2], SecondSeason})
            if (cellOf(episode).count < 5000)
                return false;
        return true;
    }, 60s)) << "the four episodes' thumbnails never showed";
    // The colour art and the page settle before the headers are read.
    (void)settledCell(Episodes[0]);
    (void)settledCell(SecondSeason);
    ASSERT_FALSE(HasFailure());
    saveScreen(u"quenvo-item-page-two-seasons.png"_s);
    // A header's title: the strip at the left just above its season's first row of cells.
    const auto headerAbove = [&](const QImage& shot, int cellsTop) {
        return shot.copy(QRect(window.x(), cellsTop - 32, 160, 24));
    };
    // A cell's top by its own colour closely matched: the focus ring's edge blends with a
    // cell into a colour near the cell's own.
    const auto topOf = [&](const QImage& shot, const Episode& episode) {
        const Found cell = findColour(shot, episode.rgb, grid, 8);
        return cell.count > 5000 ? cell.bounds.top() : INT_MAX;
    };
    const auto firstSeasonTop = [&](const QImage& shot) {
        int top = INT_MAX;
        for (const Episode& episode : Episodes)
            top = std::min(top, topOf(shot, episode));
        return top;
    };
    // How far the header over cells at `cellsTop` is from `header`, give or take a few
    // pixels up or down: its words are what counts, not its exact place.
    const auto distanceFrom = [&](const QImage& shot, int cellsTop, const QImage& header) {
        int nearest = INT_MAX;
        if (cellsTop == INT_MAX) // no cell of the season found: no header to read
            return nearest;
        for (int dy = -3; dy <= 3; ++dy)
            nearest = std::min(nearest, differingPixels(headerAbove(shot, cellsTop + dy), header));
        return nearest;
    };
    // A cell under the pointer may grow (its hover magnification), and a reload fades in over
    // a snapshot of the page before it: the headers are read with the pointer resting on the
    // page's panel, once every cell in view is drawn in its own colour over its area (mid-fade
    // cells and headers are blends of two pictures) and all the cells are of one size.
    const QPoint rest(window.x() + 450, window.y() + 160);
    const auto settled = [&](const QImage& shot) {
        int shortest = INT_MAX, tallest = 0;
        for (const Episode& episode : {Episodes[0], Episodes[1], Episodes[2], SecondSeason}) {
            const Found loose = findColour(shot, episode.rgb, grid, 30);
            if (loose.count <= 5000)
                continue;
            if (findColour(shot, episode.rgb, grid, 8).count * 20 < loose.count * 19) // edges blend a little
                return false;
            shortest = std::min(shortest, loose.bounds.height());
            tallest = std::max(tallest, loose.bounds.height());
        }
        return tallest - shortest <= 1;
    };
    xdotool({u"mousemove"_s, QString::number(rest.x()), QString::number(rest.y())});
    // A reload (the title's record or the library's answer coming in) fades in over a
    // snapshot of the page before it for 250 ms. The cells may stand just where they stand
    // under it, so they look settled, while a header's words are a blend of two: the
    // headers the trash is compared with are read once the grid has not changed for
    // longer than a fade.
    QImage page;
    QImage steadyGrid;
    QElapsedTimer steady;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            page = screen();
            if (!settled(page)) {
                steady.invalidate();
                return false;
            }
            const QImage shown = page.copy(grid);
            if (!steady.isValid() || shown != steadyGrid) {
                steadyGrid = shown;
                steady.start();
                return false;
            }
            return steady.elapsed() > 500;
        },
        30s))
        << "the page's cells never settled in their own colours and size";
    const int secondTop = topOf(page, SecondSeason);
    const int firstTop = firstSeasonTop(page);
    ASSERT_TRUE(firstTop != INT_MAX && secondTop != INT_MAX) << "a season's cells are not on the page";
    ASSERT_NE(firstTop, secondTop) << "the two seasons share a row";
    const QImage seasonOne = headerAbove(page, firstTop);
    const QImage seasonTwo = headerAbove(page, secondTop);
    ASSERT_GT(differingPixels(seasonOne, seasonTwo), 10) << "the two headers read the same";

    const QString path = QDir::cleanPath(QDir(m_home).filePath(u"Videos/"_s + episodeName(SecondSeason)));
    ASSERT_NO_FATAL_FAILURE(takeThirdMenuEntry(SecondSeason, qvtest::viewableWindows(m_server.display()).size()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(path); }, 15s)) << "the episode stayed";
    ASSERT_TRUE(qvtest::waitUntil([&] { return cellOf(SecondSeason).count < 500; }, 15s))
        << "the trashed episode stays on the page";
    // One season left, its header over its cells wherever they now stand.
    xdotool({u"mousemove"_s, QString::number(rest.x()), QString::number(rest.y())});
    int fromOne = -1, fromTwo = -1;
    QImage last;
    const bool readsSeasonOne = qvtest::waitUntil([&] {
        const QImage shot = screen();
        if (!settled(shot))
            return false;
        last = shot;
        const int top = firstSeasonTop(shot);
        fromOne = distanceFrom(shot, top, seasonOne);
        fromTwo = distanceFrom(shot, top, seasonTwo);
        return fromOne <= 10;
    }, 15s);
    if (!readsSeasonOne) {
        // What the page showed, to tell a header in another place from one with other words.
        QString cells;
        for (const Episode& episode : Episodes) {
            const QRect bounds = findColour(last, episode.rgb, grid, 8).bounds;
            cells += u" E%1 at (%2, %3) %4x%5;"_s.arg(episode.number).arg(bounds.x()).arg(bounds.y()).arg(bounds.width()).arg(bounds.height());
        }
        // The colours down one column right of the headers' words, as runs of rows: where
        // each header's band and lines lie, before the trash and now.
        const auto bands = [&](const QImage& shot) {
            QString runs;
            const int x = window.x() + 450;
            for (int y = window.y() + 190, start = y; y <= std::min(shot.height() - 1, window.y() + 500); ++y) {
                const QRgb colour = shot.pixel(x, y);
                if (y + 1 <= window.y() + 500 && y + 1 < shot.height() && shot.pixel(x, y + 1) == colour)
                    continue;
                runs += u" %1-%2 #%3;"_s.arg(start).arg(y).arg(colour & 0xffffff, 6, 16, QLatin1Char('0'));
                start = y + 1;
            }
            return runs;
        };
        ADD_FAILURE() << "the header over the first season does not read \"Season 1\" (" << fromOne
                      << " pixels from \"Season 1\", " << fromTwo << " from \"Season 2\"); before the trash the"
                      << " first season's cells stood at y " << firstTop << " and the second's at " << secondTop
                      << "; now" << qPrintable(cells) << "\nrows before:" << qPrintable(bands(page))
                      << "\nrows now:" << qPrintable(bands(last));
        saveScreen(u"quenvo-item-page-season-after-trash-failed.png"_s);
        return;
    }
    saveScreen(u"quenvo-item-page-season-after-trash.png"_s);
}

TEST_F(QuenvoItemPageX11, ClickingASeriesOpensItsPageAndTheKeyboardPlaysAnEpisode) {
    // The title record comes late, so the page is seen loading first.
    m_service.delayPath(u"/info"_s, 4s);
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    saveScreen(u"quenvo-item-grid.png"_s);
    const QRect window = mainWindow();

    clickAt(poster().bounds.center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return artwork().count > 2000; }, 30s)) << "no page with its artwork";
    EXPECT_GE(artwork().bounds.left(), window.left() + 200) << "the artwork starts left of 200";
    // Frame thumbnails of the three episodes in the grid.
    const auto thumbnailsShow = [&]() -> bool {
        const QImage shown = screen();
        for (const Episode& episode : Episodes)
            if (findColour(shown, episode.rgb, window.adjusted(0, 150, 0, 0), 60).count < 500)
                return false;
        return true;
    };
    ASSERT_TRUE(qvtest::waitUntil(thumbnailsShow, 60s)) << "no frame thumbnails";
    saveScreen(u"quenvo-item-page-loading.png"_s);

    // The record arrives: the panel's lines and the search's end (no torrent site is set).
    ASSERT_TRUE(qvtest::waitUntil([&] { return !m_service.requestsTo(u"/info"_s).isEmpty(); }, 10s));
    // The navigation bar and the panel take the artwork's frame colour; the panel's air
    // status badge is drawn in the art's text colour.
    const QRect bar(window.x() + 100, window.y() + 62, 200, 30);
    ASSERT_TRUE(qvtest::waitUntil([&] { return findColour(screen(), qRgb(0, 70, 90), bar, 30).count > 5000; }, 10s))
        << "the navigation bar kept its own colours";
    // The title too, which once kept its dark grey over the new background.
    const QRect title(window.x() + 300, window.y() + 68, 200, 26);
    EXPECT_GT(findColour(screen(), qRgb(255, 140, 0), title, 70).count, 30) << "the title kept its own colour";
    const QRect panel(window.x(), window.y() + 110, 200, 80);
    EXPECT_TRUE(qvtest::waitUntil([&] { return findColour(screen(), qRgb(255, 140, 0), panel, 60).count > 200; }, 15s))
        << "no air status in the panel";

    // The downloads button shows that no torrent site is set; a click offers the preferences.
    const auto badge = findColour(screen(), qRgb(230, 40, 40), QRect(window.x() + 400, window.y() + 60, 400, 50), 60);
    ASSERT_GT(badge.count, 3) << "no error badge on the downloads button";
    const qsizetype windowsBefore = qvtest::viewableWindows(m_server.display()).size();
    clickAt(badge.bounds.center() - QPoint(0, 10));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableWindows(m_server.display()).size() > windowsBefore; }, 10s))
        << "no sheet";
    qvtest::spinEventLoop(500ms);
    saveScreen(u"quenvo-item-page-error.png"_s);
    key(u"Escape"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableWindows(m_server.display()).size() == windowsBefore; }, 10s))
        << "Escape left the sheet";

    // A right click on the first episode offers "Mark as Played" first; taking it adds the
    // "Last Watched" line to the panel, whose three lines grow to four, below the others.
    // Where each line goes comes from the panel's layout, checked against the three lines
    // it shows first: the badge fills most of its place, and the episode lines have text.
    const QList<QRect> places = panelLineSlots(screen(), window, qRgb(0, 70, 90), 4);
    ASSERT_EQ(places.size(), 4) << "no navigation bar";
    const auto textIn = [&](const QRect& place) { return findColour(screen(), qRgb(255, 140, 0), place, 70).count; };
    // The badge's rows: those filled with its colour across its first 40 px.
    QRect airStatus;
    for (int y = places[0].top() - 8; y <= places[0].bottom() + 8; ++y)
        if (findColour(screen(), qRgb(255, 140, 0), QRect(places[0].left(), y, 40, 1), 40).count >= 30)
            airStatus |= QRect(places[0].left(), y, 40, 1);
    EXPECT_EQ(airStatus.top(), places[0].top()) << "the air status badge is not where the panel puts it";
    EXPECT_EQ(airStatus.bottom(), places[0].bottom()) << "the air status badge is not where the panel puts it";
    EXPECT_GT(textIn(places[1]), 100) << "no \"Next\" line in its place";
    EXPECT_GT(textIn(places[2]), 100) << "no \"Previous\" line in its place";
    const auto panelText = [&] { return textIn(places[3]); };
    EXPECT_LT(panelText(), 20) << "a last watched line before anything was played";
    const Found first = findColour(screen(), Episodes[0].rgb, window.adjusted(0, 230, 0, 0), 30);
    ASSERT_GT(first.count, 5000) << "the first episode's cell is not in view";
    const qsizetype withoutMenu = qvtest::viewableWindows(m_server.display()).size();
    clickAt(first.bounds.center(), 3);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableWindows(m_server.display()).size() > withoutMenu; }, 15s))
        << "no menu";
    qvtest::spinEventLoop(300ms);
    saveScreen(u"quenvo-item-page-cell-menu.png"_s);
    key(u"Down"_s);
    key(u"Return"_s);
    EXPECT_TRUE(qvtest::waitUntil([&] { return panelText() > 100; }, 15s)) << "\"Last Watched\" never showed";
    saveScreen(u"quenvo-item-page.png"_s);

    // "Move to Trash" from the played first episode's menu ("Mark as New", then past the
    // separator "Show in Folder" and "Move to Trash"): the trash can give it back, so
    // nothing asks; the file is in the home trash with where it came from.
    const QString firstPath = QDir::cleanPath(QDir(m_home).filePath(u"Videos/"_s + episodeName(1)));
    ASSERT_NO_FATAL_FAILURE(takeThirdMenuEntry(Episodes[0], withoutMenu));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(firstPath); }, 15s)) << "the episode stayed";
    const QDir trash(qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash"_s);
    EXPECT_TRUE(trash.exists(u"files/"_s + episodeName(1)));
    // The information is written once the file has moved.
    QByteArray written;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        QFile info(trash.filePath(u"info/"_s + episodeName(1) + u".trashinfo"_s));
        written = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
        return written.contains("Path=" + QUrl::toPercentEncoding(firstPath, "/"));
    }, 5s)) << "the trash does not know where it came from: " << written.constData();
    // It leaves the page: the red cell goes.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return findColour(screen(), Episodes[0].rgb, window.adjusted(0, 230, 0, 0), 30).count < 500; }, 15s))
        << "the trashed episode stays on the page";

    // The keyboard: a click on the grid's empty space brings the window back to the
    // front (there is no window manager to do it); Right moves the focus from the third
    // episode (blue) to the second (green), and Return plays that one in a player window.
    clickAt(QPoint(window.x() + 100, window.bottom() - 40));
    key(u"Right"_s);
    key(u"Return"_s);
    const auto greenWindow = [&]() -> bool {
        const QImage shown = screen();
        for (const qvtest::ShownWindow& player : qvtest::viewableWindows(m_server.display()))
            if (player.frame != window && findColour(shown, qRgb(0, 255, 0), player.frame, 60).count > 50000)
                return true;
        return false;
    };
    EXPECT_TRUE(qvtest::waitUntil(greenWindow, 60s)) << "the second episode never played";
    saveScreen(u"quenvo-item-page-playing.png"_s);
}

TEST_F(QuenvoItemPageX11WithSite, TheDownloadsButtonCountsTheSitesOffersAndOpensTheirList) {
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    const QRect window = mainWindow();
    clickAt(poster().bounds.center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return artwork().count > 2000; }, 30s)) << "no page with its artwork";

    // The site is searched for the two aired episodes missing from the folder, and only those.
    const auto searched = [&] {
        QStringList targets;
        for (const auto& request : m_site.requests())
            if (request.target.startsWith("/search"))
                targets.append(QString::fromUtf8(request.target));
        targets.sort();
        return targets;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return searched().size() >= 2; }, 30s)) << "the site was not searched";
    EXPECT_EQ(searched().join(u' ').toStdString(),
              "/search?q=Harbour+Lights+S01E04&rss=1&field=seeders&sorder=desc "
              "/search?q=Harbour+Lights+S01E05&rss=1&field=seeders&sorder=desc");
    // No error badge once the search is over.
    qvtest::spinEventLoop(1s);
    const QRect buttons(window.x() + 400, window.y() + 60, 400, 50);
    EXPECT_LE(findColour(screen(), qRgb(230, 40, 40), buttons, 60).count, 3) << "an error badge with offers";

    // The button is the cloud drawn in the art's text colour just left of the subscribe
    // button: of the marks of that colour along the bar (the title, the cloud, the
    // subscribe button), separated by plain columns, the second from the right.
    const QImage shown = screen();
    const QRect bar(window.x(), window.y() + 62, window.width(), 36);
    QList<std::pair<int, int>> runs; // columns holding the colour, first and last
    for (int x = bar.left(); x <= bar.right(); ++x) {
        if (findColour(shown, qRgb(255, 140, 0), QRect(x, bar.top(), 1, bar.height()), 60).count == 0)
            continue;
        if (!runs.isEmpty() && x - runs.last().second <= 6)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    ASSERT_GE(runs.size(), 3) << "no cloud between the title and the subscribe button";
    const QPoint cloud((runs[runs.size() - 2].first + runs[runs.size() - 2].second) / 2, bar.center().y());
    const qsizetype before = qvtest::viewableWindows(m_server.display()).size();
    QRect list;
    const auto listShows = [&] {
        for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame != window && shown.frame.width() >= 300)
                list = shown.frame;
        return list.isValid();
    };
    clickAt(cloud);
    ASSERT_TRUE(qvtest::waitUntil(listShows, 10s)) << "the downloads list never opened";
    // Two offer rows of 80: more than one row, at most the five a list shows.
    EXPECT_GE(list.height(), 160) << "fewer rows than offers";
    EXPECT_LT(list.height(), 240) << "more rows than offers";
    qvtest::spinEventLoop(500ms);
    saveScreen(u"quenvo-item-page-downloads.png"_s);
    key(u"Escape"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableWindows(m_server.display()).size() == before; }, 10s))
        << "Escape left the list";

    if (m_readOnlyFolder.isEmpty())
        return; // no mount namespace: no mount without a trash
    // The third episode's menu: "Mark as Played", then past the separator "Show in
    // Folder" and "Delete", which asks; Escape answers no and the episode stays.
    const QList<QRect> menu = takeThirdMenuEntry(Episodes[2], before);
    ASSERT_FALSE(HasFailure());
    // The menu closes, then the question comes: a window the menu did not have.
    const auto question = [&] {
        for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame != window && !menu.contains(shown.frame))
                return true;
        return false;
    };
    ASSERT_TRUE(qvtest::waitUntil(question, 15s)) << "no question before the deletion";
    qvtest::spinEventLoop(500ms);
    saveScreen(u"quenvo-item-page-delete-question.png"_s);
    key(u"Escape"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::viewableWindows(m_server.display()).size() == before; }, 10s))
        << "Escape left the question";
    int seen = 0;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return (seen = findColour(screen(), Episodes[2].rgb, window.adjusted(0, 230, 0, 0), 30).count) > 5000; }, 10s))
        << "the episode went although the question was answered no (" << seen << " pixels of it)";
}

namespace {

// The series' title is far too long for one line of the navigation bar at any width.
class QuenvoItemPageX11LongTitle : public QuenvoItemPageX11 {
protected:
    QuenvoItemPageX11LongTitle() : QuenvoItemPageX11({1100, 700}) {}
    void SetUp() override {
        m_seriesTitle = u"The Extraordinarily Long and Winding Adventures of Captain Harbour Across the Seven Seas"_s;
        QuenvoItemPageX11::SetUp();
    }
};

// What the navigation bar shows in the art's text colour (the artwork's orange), read off
// the screen, in screen coordinates.
struct BarMarks {
    int subscribeLeft = -1;   // the left of the subscribe button's drawing
    int inkBeforeButtons = 0; // marked columns in the gap the title must leave before the buttons
    QRect title;              // the rightmost mark between the back button and that gap
};

// Columns of `image` within [from, to) that hold `colour` in rows [top, bottom).
QList<bool> markedColumns(const QImage& image, int from, int to, int top, int bottom, QRgb colour) {
    QList<bool> marked(std::max(0, to - from));
    for (int x = from; x < to; ++x)
        for (int y = top; y < bottom && !marked[x - from]; ++y)
            marked[x - from] = findColour(image, colour, QRect(x, y, 1, 1), 70).count > 0;
    return marked;
}

// Runs [first, last] of marked entries, those fewer than `gap` apart joined.
QList<std::pair<int, int>> markedRuns(const QList<bool>& marked, int gap) {
    QList<std::pair<int, int>> runs;
    for (int i = 0; i < marked.size(); ++i) {
        if (!marked[i])
            continue;
        if (!runs.isEmpty() && i - runs.last().second <= gap)
            runs.last().second = i;
        else
            runs.append({i, i});
    }
    return runs;
}

// The bar of the page in `window`, whose buttons (the downloads cloud, then "0 |
// Subscribe" 40 px right of it) start at `buttonsLeft`: the navigation controller's own
// colour begins at the window's left edge under the menu bar, and its row of controls is
// 5 to 40 px below.
BarMarks readBar(const QImage& image, const QRect& window, int buttonsLeft, QRgb background, QRgb text) {
    BarMarks marks;
    const int bar = barTop(image, window, background);
    if (bar < 0)
        return marks;
    const int top = bar + 5, bottom = bar + 40;
    // The subscribe button is the one wide mark (its outline and fill).
    const auto all = markedRuns(markedColumns(image, window.left(), window.right() + 1, top, bottom, text), 1);
    for (const auto& [first, last] : all)
        if (last - first >= 100)
            marks.subscribeLeft = window.left() + first;
    // The title keeps 8 px clear of the buttons.
    const int gapStart = buttonsLeft - 8;
    for (bool marked : markedColumns(image, gapStart, buttonsLeft, top, bottom, text))
        marks.inkBeforeButtons += marked;
    // The back button ("‹ All", or its arrow alone) and the title: marks at least 9 px
    // apart (more than a space between words).
    const int from = window.left() + 12;
    const auto runs = markedRuns(markedColumns(image, from, gapStart, top, bottom, text), 9);
    if (runs.isEmpty())
        return marks;
    const auto [first, last] = runs.last();
    int inkTop = bottom, inkBottom = top;
    for (int y = top; y < bottom; ++y)
        if (findColour(image, text, QRect(from + first, y, last - first + 1, 1), 70).count) {
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
        }
    marks.title = QRect(QPoint(from + first, inkTop), QPoint(from + last, inkBottom));
    return marks;
}

} // namespace

// The long title at 1024, 600, 460 and 405 px (the window's narrowest): it shows on two
// lines, and always ends at least 8 px before the page's buttons (the downloads cloud and
// "0 | Subscribe"), never under them.
TEST_F(QuenvoItemPageX11LongTitle, TheTitleKeepsClearOfThePagesButtonsAtEveryWidth) {
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    clickAt(poster().bounds.center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return artwork().count > 2000; }, 30s)) << "no page with its artwork";
    Window id = 0;
    for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
        if (shown.frame == mainWindow())
            id = shown.id;
    ASSERT_NE(id, 0u);
    const QRgb background = qRgb(0, 70, 90), text = qRgb(255, 140, 0);
    for (const int width : {1024, 600, 460, 405}) {
        SCOPED_TRACE(width);
        xdotool({u"windowsize"_s, QString::number(id), QString::number(width), u"600"_s});
        // The buttons' row (200 px) ends 12 px from the window's right edge. Laid out for
        // the width once the subscribe button is drawn there, and painted once two grabs in
        // a row agree.
        const int buttonsLeft = mainWindow().left() + width - 212;
        BarMarks marks;
        QImage previous;
        const bool settled = qvtest::waitUntil([&] {
            const QRect window = mainWindow();
            const QImage shown = screen();
            marks = readBar(shown, window, buttonsLeft, background, text);
            const bool same = shown == previous;
            previous = shown;
            return window.width() == width && std::abs(marks.subscribeLeft - (buttonsLeft + 40)) <= 5 && same;
        }, 20s);
        if (!settled)
            saveScreen(u"quenvo-item-page-long-title-unsettled.png"_s);
        ASSERT_TRUE(settled) << "the subscribe button never stood at the right edge; its left at "
                             << marks.subscribeLeft;
        if (width == 1024 || width == 600 || width == 405) {
            // The picture shows the episodes' frames once the resized grid has them again.
            (void)qvtest::waitUntil(
                [&] { return findColour(screen(), Episodes[2].rgb, mainWindow(), 30).count > 5000; }, 10s);
            saveWindow(u"quenvo-item-page-long-title-%1.png"_s.arg(width));
        }
        EXPECT_EQ(marks.inkBeforeButtons, 0) << "the title runs up to or under the buttons at x = " << buttonsLeft;
        EXPECT_GE(marks.title.height(), 24) << "no title on two lines; the last mark before the buttons spans "
                                            << marks.title.left() << ".." << marks.title.right() << " x "
                                            << marks.title.top() << ".." << marks.title.bottom();
        EXPECT_LT(marks.title.right(), buttonsLeft - 8);
    }
}

// A click on the first episode plays it; near its end its window offers the next one in
// its up-next box, whose texts read light on the box's dark ground.
TEST_F(QuenvoItemPageX11, TheUpNextBoxOfAPlayingEpisodeReadsLightOnDark) {
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    const QRect window = mainWindow();
    clickAt(poster().bounds.center());
    const Found firstEpisode = settledCell(Episodes[0]);
    ASSERT_FALSE(HasFailure());
    clickAt(firstEpisode.bounds.center());
    // The player: the window that is not the main one.
    QRect player;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(m_server.display()))
                if (shown.frame != window && findColour(screen(), Episodes[0].rgb, shown.frame, 60).count > 50000)
                    player = shown.frame;
            return player.isValid();
        },
        60s))
        << "the first episode never played" << (saveScreen(u"quenvo-player-never-played.png"_s), "");
    // The box: the dark square at the player's top right, once its slide has ended.
    const QRect corner(player.right() - 200, player.top(), 200, 220);
    Found box;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            box = findColour(screen(), qRgb(20, 20, 20), corner, 8);
            return box.count > 8000 && box.bounds.right() < player.right() - 10;
        },
        30s))
        << "no up-next box";
    saveScreen(u"quenvo-player-up-next.png"_s);
    // "Up Next:" in its top strip, and the next episode's title below its picture: light
    // pixels, where dark text on the dark ground would leave none.
    const QImage shot = screen();
    const auto lightPixels = [&](const QRect& strip) {
        int light = 0;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                light += shot.pixelColor(x, y).lightness() > 200;
        return light;
    };
    const QRect bounds = box.bounds;
    EXPECT_GT(lightPixels(QRect(bounds.left() + 10, bounds.top() + 2, bounds.width() - 20, 20)), 20)
        << "\"Up Next:\" does not read light";
    EXPECT_GT(lightPixels(QRect(bounds.left() + 10, bounds.top() + 95, bounds.width() - 20, 30)), 20)
        << "the next episode's title does not read light";
}

// A folder added in the preferences makes the library take every file in again, with a new
// object for the series: the open page follows it (the fourth episode, in the new folder,
// joins its grid) and keeps the colours taken from its artwork. The panel's air status
// badge stays in the art's orange on the dark teal; it turned the page's dark default, and
// the panel's text was unreadable for the rest of the page's life.
TEST_F(QuenvoItemPageX11, APageKeepsItsArtColoursWhenAFolderIsAdded) {
    const Episode fourth{4, u"yellow"_s, qRgb(255, 255, 0)};
    const QDir more(QDir(m_home).filePath(u"More"_s));
    ASSERT_TRUE(more.mkpath(u"."_s));
    ASSERT_TRUE(makeClip(more.filePath(episodeName(fourth.number)), fourth.colour));
    m_service.identifyByName(episodeName(fourth.number),
                             {{u"imdb_id"_s, SeriesID}, {u"kind"_s, u"series"_s}, {u"title"_s, m_seriesTitle}});
    m_service.setEpisodes(episodeName(fourth.number), 1, {fourth.number});
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return poster().count > 2000; }, 60s)) << "the series never showed in the grid";
    const QRect window = mainWindow();
    clickAt(poster().bounds.center());
    (void)settledCell(Episodes[0]); // the page with its panel in the art's colours
    ASSERT_FALSE(HasFailure());
    const QRect panel(window.x(), window.y() + 110, 200, 80);
    const auto badgeInArtColour = [&] { return findColour(screen(), qRgb(255, 140, 0), panel, 60).count > 200; };
    const QString& d = m_server.display();
    const auto windowTitled = [&](const QString& title) {
        for (const qvtest::ClientWindow& shown : qvtest::viewableClients(d))
            if (shown.title == title)
                return shown;
        return qvtest::ClientWindow{};
    };
    // Ctrl+, and Ctrl+Page Down: the Folders pane, its list first; Tab, Space: "+" opens
    // the folder panel, where the folder's path and Return add it.
    Window main = 0;
    for (const qvtest::ShownWindow& shown : qvtest::viewableWindows(d))
        if (shown.frame == window)
            main = shown.id;
    ASSERT_NE(main, 0u);
    qvtest::keyToWindow(d, QString::number(main), u"ctrl+comma"_s);
    qvtest::ClientWindow preferences;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (preferences = windowTitled(u"General"_s)).id != 0; }, 20s))
        << "no preferences";
    qvtest::keyToWindow(d, QString::number(preferences.id), u"ctrl+Next"_s);
    // The pane takes the keyboard once the window has its height.
    QRect last;
    QElapsedTimer unchanged;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const qvtest::ClientWindow shown = windowTitled(u"Folders"_s);
            if (shown.id != preferences.id || shown.frame != last) {
                last = shown.frame;
                unchanged.start();
                return false;
            }
            return unchanged.elapsed() > 500;
        },
        20s))
        << "no Folders pane";
    qvtest::keyToWindow(d, QString::number(preferences.id), u"Tab"_s);
    key(u"space"_s);
    qvtest::ClientWindow chooser;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (chooser = windowTitled(u"Choose a Folder"_s)).id != 0; }, 10s))
        << "no folder panel";
    xdotool({u"windowfocus"_s, u"--sync"_s, QString::number(chooser.id)});
    ASSERT_TRUE(qvtest::waitForFocus(d, chooser.id));
    ASSERT_TRUE(qvtest::typeIntoField(d, more.path() + u'/'));
    key(u"Return"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowTitled(u"Choose a Folder"_s).id == 0; }, 10s));
    qvtest::keyToWindow(d, QString::number(preferences.id), u"ctrl+w"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowTitled(u"Folders"_s).id == 0; }, 10s)) << "the preferences stay";

    // The page shows the new object once the fourth episode's cell is in its grid; the
    // badge is read then, in two grabs half a second apart.
    const auto followed = [&] { return findColour(screen(), fourth.rgb, window.adjusted(0, 150, 0, 0), 30).count > 5000; };
    ASSERT_TRUE(qvtest::waitUntil(followed, 60s)) << "the page never showed the fourth episode";
    bool keeps = false;
    QElapsedTimer held;
    const bool read = qvtest::waitUntil(
        [&] {
            keeps = badgeInArtColour();
            if (!keeps || !followed()) {
                held.invalidate();
                return false;
            }
            if (!held.isValid())
                held.start();
            return held.elapsed() >= 500;
        },
        10s);
    saveWindow(u"quenvo-item-page-after-folder-added.png"_s);
    EXPECT_TRUE(read) << "the panel's air status is no longer in the art's orange";
}
