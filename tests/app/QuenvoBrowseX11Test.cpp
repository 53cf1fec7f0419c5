// The real program browsing its video folders on a private X server, driven with real X
// input (xdotool): "video-folders" holds three one-colour films made by ffmpeg; the grid
// shows their frames under the sections bar; the arrows move the focus ring and Return
// opens the focused film in a player window that plays it; the library button's list
// takes Down and Return, and closes. Pictures of each step go to $QV_SCREENSHOTS_DIR (the
// documentation's folder when run by bench/browse-screenshots.sh), else to the build folder.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::xdotool;

namespace {

// Which of the three film colours show inside `area` of the screen.
struct Colours {
    bool red = false, green = false, blue = false;
    bool all() const { return red && green && blue; }
};
Colours coloursIn(const QImage& screen, const QRect& area) {
    Colours seen;
    for (int y = area.top(); y <= area.bottom(); y += 3) {
        for (int x = area.left(); x <= area.right(); x += 3) {
            const QColor c = screen.pixelColor(x, y);
            seen.red |= c.red() > 200 && c.green() < 60 && c.blue() < 60;
            seen.green |= c.green() > 90 && c.red() < 60 && c.blue() < 60;
            seen.blue |= c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    }
    return seen;
}

// The bundle information with every outside endpoint on a closed loopback port: the
// program's other services fail at once and nothing leaves the machine.
QJsonObject loopbackOnly(QJsonObject object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isObject())
            *it = loopbackOnly(it->toObject());
        else if (it->isString() && it->toString().startsWith(u"http"_s))
            *it = u"http://127.0.0.1:9"_s;
    }
    return object;
}

class QuenvoBrowseX11 : public ::testing::Test {
protected:
    explicit QuenvoBrowseX11(QSize screen = {800, 600}) : m_server(screen) {}
    void SetUp() override {
        if (m_server.display().isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        makeFilms();
        // The program reads the same defaults file: the films' folder, small videos shown.
        platform::UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                        u"/com.quenvo.Quenvo.defaults"_s);
        defaults.setObject(u"video-folders"_s, QStringList{m_films.path()});
        defaults.setObject(u"ignore-small-videos"_s, false);
        // The product service is the fake: nothing leaves the machine.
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

    void makeFilms() {
        for (const auto& [colour, name] : {std::pair{"red", "Arrival"}, {"green", "Harbour"}, {"blue", "Winter"}}) {
            QProcess ffmpeg;
            ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                       u"color=%1:s=320x240:d=4:r=10"_s.arg(QLatin1StringView(colour)), u"-c:v"_s,
                                       u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                                       m_films.filePath(QLatin1StringView(name) + u".mkv"_s)});
            ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
        }
    }
    void startQuenvo() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server.display());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QV_BUNDLE_INFO"_s, m_films.filePath(u"Info.json"_s));
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quenvo-test-no-session-bus"_s);
        env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
        // What the grid was told and where it scrolled, in the output of a test that fails.
        if (!env.contains(u"QV_DEBUG"_s))
            env.insert(u"QV_DEBUG"_s, u"grid"_s);
        m_quenvo.setProcessEnvironment(env);
        m_quenvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A program that could not reach the display at once (a display number that a
        // server of another test left behind) is started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
            ASSERT_TRUE(m_quenvo.waitForStarted(5000));
            (void)qvtest::waitUntil([&] { return mainWindow().width() > 300 || m_quenvo.state() == QProcess::NotRunning; }, 60s);
            if (m_quenvo.state() != QProcess::NotRunning)
                break;
        }
        ASSERT_TRUE(mainWindow().width() > 300) << "no main window on " << m_server.display().toStdString();
    }
    QRect mainWindow() const { return mainShownWindow().frame; }
    qvtest::ShownWindow mainShownWindow() const {
        qvtest::ShownWindow largest;
        for (const auto& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame.width() * shown.frame.height() > largest.frame.width() * largest.frame.height())
                largest = shown;
        return largest;
    }
    // The windows other than the main one.
    QList<QRect> otherWindows() const {
        QList<QRect> others;
        const QRect main = mainWindow();
        for (const auto& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame != main)
                others << shown.frame;
        return others;
    }
    QImage screen() const { return qvtest::grabScreen(m_server.display()); }
    void save(const QString& name) const {
        const QString folder = qEnvironmentVariableIsSet("QV_SCREENSHOTS_DIR") ? qEnvironmentVariable("QV_SCREENSHOTS_DIR")
                                                                                : qvtest::path(QV_BROWSE_X11_SHOTS);
        QDir().mkpath(folder);
        screen().save(folder + u'/' + name + u".png"_s);
    }
    bool key(const QString& name) const { return xdotool(m_server.display(), {u"key"_s, name}); }
    // The library's folders, in the defaults file the program reads.
    static void setVideoFolders(const QStringList& folders) {
        platform::UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                        u"/com.quenvo.Quenvo.defaults"_s);
        defaults.setObject(u"video-folders"_s, folders);
        ASSERT_TRUE(defaults.synchronize());
    }
    // Starts the program and waits for the three films' frames in its grid.
    void startAndSeeTheFilms() {
        ASSERT_NO_FATAL_FAILURE(startQuenvo());
        const QRect window = mainWindow();
        const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
        ASSERT_TRUE(qvtest::waitUntil([&] { return coloursIn(screen(), grid).all(); }, 60s))
            << "the three films' frames in the grid";
    }

    qvtest::PrivateXServer m_server;
    qvtest::FakeProductService m_service;
    QTemporaryDir m_films;
    QProcess m_quenvo;
};

// A screen wide enough for every width the window is tried at.
class QuenvoBrowseX11Wide : public QuenvoBrowseX11 {
protected:
    QuenvoBrowseX11Wide() : QuenvoBrowseX11({1600, 900}) {}
};

bool near(QRgb pixel, QRgb colour, int tolerance) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// What the sections bar shows in `band` of the screen: the selected button's lit
// background and its title's pixels, and the titles of the others as runs of columns
// (first, last) holding their dark grey, left to right.
struct SectionsBarShown {
    QRect lit;
    QRect litTitle;
    QList<std::pair<int, int>> titles;
    bool operator==(const SectionsBarShown&) const = default;
};
SectionsBarShown sectionsBarIn(const QImage& screen, const QRect& band) {
    SectionsBarShown shown;
    QList<int> darkColumns;
    for (int x = band.left(); x <= band.right(); ++x) {
        bool dark = false;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            const QRgb pixel = screen.pixel(x, y);
            if (near(pixel, qRgb(201, 221, 246), 4))
                shown.lit |= QRect(x, y, 1, 1);
            else if (near(pixel, qRgb(26, 80, 162), 50))
                shown.litTitle |= QRect(x, y, 1, 1);
            else if (near(pixel, qRgb(49, 49, 49), 40))
                dark = true;
        }
        if (dark)
            darkColumns << x;
    }
    // Letters and the words of one title lie closer than two buttons' paddings.
    for (int x : darkColumns) {
        if (shown.lit.isValid() && x >= shown.lit.left() && x <= shown.lit.right())
            continue;
        if (!shown.titles.isEmpty() && x - shown.titles.last().second <= 10)
            shown.titles.last().second = x;
        else
            shown.titles.append({x, x});
    }
    return shown;
}

} // namespace

// The sections bar at 1440, 800, 600 and 460 pixels: the root page has no back button,
// so the bar has the navigation bar's width. Clicked from the first to the last, every
// section's button shows lit and whole (at least its 90 pixels, its title clear of both
// edges), scrolled into view where the row is wider than the bar; none is cut at the
// bar's edge or left out of reach.
TEST_F(QuenvoBrowseX11Wide, TheSectionsBarReachesEverySectionAtEveryWidth) {
    // A movie, a series and an unidentified film: All, Movies, TV Shows and Others.
    m_service.identifyByName(u"Arrival.mkv"_s, {{u"imdb_id"_s, u"tt0900002"_s}, {u"kind"_s, u"movie"_s},
                                                {u"title"_s, u"Arrival"_s}});
    m_service.identifyByName(u"Harbour.mkv"_s, {{u"imdb_id"_s, u"tt0900003"_s}, {u"kind"_s, u"series"_s},
                                                {u"title"_s, u"Harbour"_s}});
    m_service.setEpisodes(u"Harbour.mkv"_s, 1, {1});
    const int sections = 4;
    startQuenvo();
    for (int width : {1440, 800, 600, 460}) {
        const qvtest::ShownWindow main = mainShownWindow();
        ASSERT_TRUE(xdotool(m_server.display(), {u"windowsize"_s, QString::number(main.id), QString::number(width),
                                                 u"600"_s}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return mainWindow().width() == width; }, 10s)) << width;
        const QRect window = mainWindow();
        // Below the title strip and the menu bar, above the navigation bar's separator.
        const QRect band(window.left(), window.top() + 62, window.width(), 38);
        const auto shown = [&] { return sectionsBarIn(screen(), band); };
        // Each section's button in the tested state, once drawing has settled.
        SectionsBarShown bar;
        const auto settled = [&](const std::function<bool(const SectionsBarShown&)>& ready) {
            SectionsBarShown previous;
            return qvtest::waitUntil([&] {
                bar = shown();
                const bool done = ready(bar) && bar == previous;
                previous = bar;
                return done;
            }, 20s);
        };
        ASSERT_TRUE(settled([&](const SectionsBarShown& b) { return b.lit.isValid() || !b.titles.isEmpty(); }))
            << width << ": no sections bar";
        // The row's start: the wheel scrolls a crowded bar back to it.
        ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(band.center().x()),
                                                 QString::number(band.center().y()), u"click"_s, u"--repeat"_s,
                                                 u"10"_s, u"--delay"_s, u"20"_s, u"4"_s}));
        ASSERT_TRUE(settled([](const SectionsBarShown&) { return true; }));
        for (int section = 0; section < sections; ++section) {
            // The first button is the leftmost mark; each next one, the first title right of the lit one.
            std::optional<std::pair<int, int>> next;
            for (const auto& title : std::as_const(bar.titles))
                if (!next && (section == 0 || title.first > bar.lit.right()))
                    next = title;
            const bool firstIsLit = section == 0 && bar.lit.isValid() && (!next || bar.lit.left() < next->first);
            if (!firstIsLit) {
                ASSERT_TRUE(next.has_value()) << width << ": section " << section + 1 << " cannot be reached";
                const QRect before = bar.lit;
                ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number((next->first + next->second) / 2),
                                                         QString::number(band.center().y()), u"click"_s, u"1"_s}));
                ASSERT_TRUE(settled([&](const SectionsBarShown& b) { return b.lit.isValid() && b.lit != before; }))
                    << width << ": section " << section + 1 << " did not light";
            }
            EXPECT_GE(bar.lit.width(), 84) << width << ": section " << section + 1 << " is cut";
            EXPECT_TRUE(window.contains(bar.lit)) << width << ": section " << section + 1;
            EXPECT_TRUE(bar.lit.adjusted(4, 0, -4, 0).contains(bar.litTitle))
                << width << ": the title of section " << section + 1 << " runs to its button's edge";
        }
        // Nothing further to the right: every section was visited.
        for (const auto& title : std::as_const(bar.titles))
            EXPECT_LT(title.first, bar.lit.left()) << width << ": a section beyond the last";
        save(u"browse-x11-sections-%1"_s.arg(width));
    }
}

// The focus ring in `band` of the screen: the runs of the palette's highlight along its
// top and bottom edges (the antialiased edges of a lit title come close to that colour,
// but never in a long run).
QRect focusRingIn(const QImage& screen, const QRect& band) {
    QRect ring;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        int run = 0;
        for (int x = band.left(); x <= band.right(); ++x) {
            run = near(screen.pixel(x, y), qRgb(48, 140, 198), 30) ? run + 1 : 0;
            if (run >= 30)
                ring |= QRect(x - run + 1, y, run, 1);
        }
    }
    return ring;
}

// Tab reaches the sections bar, Right moves the ring to a section not chosen, and Return
// chooses it, as Space does (Return used to do nothing there).
TEST_F(QuenvoBrowseX11, TabReachesTheSectionsAndReturnChoosesOne) {
    m_service.identifyByName(u"Arrival.mkv"_s, {{u"imdb_id"_s, u"tt0900002"_s}, {u"kind"_s, u"movie"_s},
                                                {u"title"_s, u"Arrival"_s}});
    m_service.identifyByName(u"Harbour.mkv"_s, {{u"imdb_id"_s, u"tt0900003"_s}, {u"kind"_s, u"series"_s},
                                                {u"title"_s, u"Harbour"_s}});
    m_service.setEpisodes(u"Harbour.mkv"_s, 1, {1});
    startQuenvo();
    const QRect window = mainWindow();
    const QRect band(window.left(), window.top() + 62, window.width(), 38);
    SectionsBarShown bar;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (bar = sectionsBarIn(screen(), band)).lit.isValid() && bar.titles.size() >= 2; }, 30s))
        << "no sections bar with a chosen section";
    const QRect firstLit = bar.lit;
    // The keyboard starts in the grid; Tab goes round the window's controls to the bar.
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 40),
                                             QString::number(window.bottom() - 40), u"click"_s, u"1"_s}));
    QRect ring;
    for (int tabs = 0; tabs < 20 && !ring.isValid(); ++tabs) {
        ASSERT_TRUE(key(u"Tab"_s));
        (void)qvtest::waitUntil([&] { return (ring = focusRingIn(screen(), band)).isValid(); }, 500ms);
    }
    ASSERT_TRUE(ring.isValid()) << "Tab never reached the sections bar";
    if (ring.intersects(firstLit)) {
        ASSERT_TRUE(key(u"Right"_s));
        ASSERT_TRUE(qvtest::waitUntil([&] { return (ring = focusRingIn(screen(), band)).isValid() && !ring.intersects(firstLit); }, 5s))
            << "Right did not move the ring off the chosen section";
    }
    ASSERT_TRUE(key(u"Return"_s));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        bar = sectionsBarIn(screen(), band);
        return bar.lit.isValid() && bar.lit.intersects(ring) && !bar.lit.intersects(firstLit);
    }, 10s)) << "Return did not choose the focused section";
    save(u"browse-x11-sections-return"_s);
}

// A video folder on a share whose server went quiet, beside the films' folder: every
// look-up under the share waits for ever. The window still lists the other folder's films,
// and a SIGTERM ends the program while the share's look-ups wait.
TEST_F(QuenvoBrowseX11, AVideoFolderOnAShareThatNeverAnswersLeavesTheOtherFoldersFilmsListed) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(u"share"_s));
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(setVideoFolders({share.folder() + u"/Films"_s, m_films.path()}));
    ASSERT_NO_FATAL_FAILURE(startAndSeeTheFilms()) << "look-ups waiting on the share: " << share.stalledLookups();
    EXPECT_GT(share.stalledLookups(), 0) << "the program never looked in the share";
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);
}

// The films' folder is a share: listed while its server answers, then the server goes
// quiet, and Return on a film reaches for a file whose every look-up now waits. The
// program still answers: Ctrl+W closes the waiting player window, and a SIGTERM ends the
// program while the look-ups wait.
TEST_F(QuenvoBrowseX11, AFilmChosenAfterItsShareWentQuietLeavesTheProgramAnswering) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(u"share"_s), m_films.path());
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(setVideoFolders({share.folder()}));
    ASSERT_NO_FATAL_FAILURE(startAndSeeTheFilms());
    share.stall();
    const QRect window = mainWindow();
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 40),
                                             QString::number(window.bottom() - 40), u"click"_s, u"1"_s}));
    for (const QString& name : {u"Right"_s, u"Right"_s, u"Return"_s})
        ASSERT_TRUE(key(name));
    ASSERT_TRUE(qvtest::waitUntil([&] { return share.stalledLookups() > 0; }, 30s)) << "the film was never reached for";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !otherWindows().isEmpty(); }, 30s)) << "no player window";
    save(u"browse-x11-quiet-share"_s);
    // The player window waiting for its file closes at Ctrl+W, as any: the main thread is
    // not the one waiting.
    Window player = 0;
    for (const auto& shown : qvtest::viewableWindows(m_server.display()))
        if (shown.frame != mainWindow())
            player = shown.id;
    ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), player, 30s)) << "the player window never took the keyboard";
    ASSERT_TRUE(key(u"ctrl+w"_s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return otherWindows().isEmpty(); }, 30s)) << "Ctrl+W left the player window open";
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);
}

// A start whose films' folder is a share that went quiet since the last start listed it:
// the window shows and a SIGTERM ends the program while the share's look-ups wait.
TEST_F(QuenvoBrowseX11, AStartAfterTheFilmsShareWentQuietShowsTheWindowAndEnds) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(u"share"_s), m_films.path());
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(setVideoFolders({share.folder()}));
    ASSERT_NO_FATAL_FAILURE(startAndSeeTheFilms());
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000));

    share.stall();
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    ASSERT_TRUE(qvtest::waitUntil([&] { return share.stalledLookups() > 0; }, 30s)) << "the share was never reached for";
    // The window is drawn: its light title strip and menu bar, where an unpainted window is black.
    const auto drawn = [&] {
        const QImage shot = screen();
        const QRect top = mainWindow().adjusted(0, 0, 0, -(mainWindow().height() - 60));
        int light = 0;
        for (int y = top.top(); y <= top.bottom(); y += 2)
            for (int x = top.left(); x <= top.right(); x += 2)
                light += shot.rect().contains(x, y) && shot.pixelColor(x, y).lightness() > 200;
        return light > 2000;
    };
    const bool painted = qvtest::waitUntil(drawn, 30s);
    save(u"browse-x11-start-quiet-share"_s);
    EXPECT_TRUE(painted) << "the main window was never drawn";
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);
}

// The program's frame-grab threads that wait in an opening or a read of a file (x86-64's
// numbers of read, open and openat, as /proc shows the call a thread is in).
int grabsWaitingIn(qint64 pid) {
    int waiting = 0;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + u"/comm"_s);
        QFile syscall(tasks + u'/' + task + u"/syscall"_s);
        if (!comm.open(QIODevice::ReadOnly) || !syscall.open(QIODevice::ReadOnly))
            continue;
        const QByteArray call = syscall.readAll().split(' ').value(0);
        waiting += comm.readAll().trimmed() == "QVFrameGrab" && (call == "0" || call == "2" || call == "257");
    }
    return waiting;
}

// Films on a share whose server went quiet while its client still answers from its
// caches: their names list, but opening one waits for ever. Six of them, more than the
// grabs that run at once, take every grab's slot; a scroll then brings a film of another
// folder into view, whose frame still shows, the films are sent to be identified without
// waiting for the share, and a SIGTERM ends the program while the share's grabs wait.
TEST_F(QuenvoBrowseX11, FilmsThatCannotBeOpenedHoldUpNeitherTheOtherFramesNorTheEnd) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    QTemporaryDir served;
    for (const char* name : {"Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir"})
        ASSERT_TRUE(QFile::copy(m_films.filePath(u"Arrival.mkv"_s), served.filePath(QLatin1StringView(name) + u".mkv"_s)));
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(u"share"_s), served.path(),
                                qvtest::StallingMount::Answering::AllButContents);
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(setVideoFolders({share.folder(), m_films.path()}));
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    // Winter, the blue film, sorts last: below the rows in view.
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabsWaitingIn(m_quenvo.processId()) >= 5; }, 60s))
        << "the share's films never took every grab's slot; openings waiting on the share: " << share.stalledLookups();
    const QRect window = mainWindow();
    const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(grid.center().x()),
                                             QString::number(grid.center().y())}));
    for (int notch = 0; notch < 10; ++notch)
        ASSERT_TRUE(xdotool(m_server.display(), {u"click"_s, u"5"_s}));
    const bool framed = qvtest::waitUntil([&] { return coloursIn(screen(), grid).blue; }, 60s);
    save(u"browse-x11-unreadable-share"_s);
    EXPECT_TRUE(framed) << "the other folder's film never got its frame; grabs waiting on the share: "
                        << grabsWaitingIn(m_quenvo.processId());
    // The films are identified with the product service, the share's without their hashes.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !m_service.requestsTo(u"/identify"_s).isEmpty(); }, 60s))
        << "the films were never sent to be identified";
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000)) << "SIGTERM did not end the program; grabs waiting on the share: "
                                                 << grabsWaitingIn(m_quenvo.processId());
    EXPECT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_quenvo.exitCode(), 0);
}

// Qt's file panels open where the last one was left: a folder kept in the user's Qt
// settings (shared with every Qt program) and in the running program's memory. Here each
// is a share whose server went quiet: Ctrl+O still shows the Open panel, at a fresh start
// and after the panel was left on a share in the same run; the panel also closes while
// it reads a quiet share, and the program ends at SIGTERM.
TEST_F(QuenvoBrowseX11, TheOpenPanelShowsWhenTheFolderItWasLeftInWentQuiet) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    // Each in a folder of its own: Qt's panel reads one folder's entries at a time, and one
    // listing the quiet share beside the other would wait on it.
    const QDir root(qvtest::testRoot());
    ASSERT_TRUE(root.mkpath(u"left/remembered"_s) && root.mkpath(u"went/visited"_s));
    qvtest::StallingMount remembered(root.filePath(u"left/remembered"_s), m_films.path());
    qvtest::StallingMount visited(root.filePath(u"went/visited"_s), m_films.path());
    if (!remembered.isMounted() || !visited.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << remembered.error().toStdString();
    {
        // As another Qt program leaves it.
        QSettings qt(QSettings::UserScope, u"QtProject"_s);
        qt.setValue(u"FileDialog/lastVisited"_s, QUrl::fromLocalFile(remembered.folder()).toString());
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    remembered.stall();
    ASSERT_NO_FATAL_FAILURE(startQuenvo());
    const QRect window = mainWindow();
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 40),
                                             QString::number(window.bottom() - 40), u"click"_s, u"1"_s}));
    const auto openThePanel = [&](const char* when) {
        ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), mainShownWindow().id, 30s)) << when;
        ASSERT_TRUE(key(u"ctrl+o"_s));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !otherWindows().isEmpty(); }, 30s))
            << "Ctrl+O showed no Open panel " << when << "; look-ups waiting: " << remembered.stalledLookups() << " and "
            << visited.stalledLookups();
        Window panel = 0;
        for (const auto& shown : qvtest::viewableWindows(m_server.display()))
            if (shown.frame != mainWindow())
                panel = shown.id;
        ASSERT_TRUE(qvtest::waitForFocus(m_server.display(), panel, 30s)) << "the Open panel never took the keyboard " << when;
    };
    const auto leaveThePanel = [&](const char* when) {
        // Escape first closes the name field's list of completions, where one shows.
        for (int presses = 0; presses < 3 && !otherWindows().isEmpty(); ++presses) {
            ASSERT_TRUE(key(u"Escape"_s));
            (void)qvtest::waitUntil([&] { return otherWindows().isEmpty(); }, 3s);
        }
        ASSERT_TRUE(qvtest::waitUntil([&] { return otherWindows().isEmpty(); }, 30s))
            << "Escape left the Open panel open " << when;
    };
    ASSERT_NO_FATAL_FAILURE(openThePanel("at the start"));
    save(u"browse-x11-open-panel-quiet-share"_s);
    // Typed into the name field, a folder's path and Return go to that folder.
    ASSERT_TRUE(xdotool(m_server.display(), {u"type"_s, u"--delay"_s, u"20"_s, visited.folder() + u'/'}));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return visited.listings() > 0; }, 30s)) << "the panel never listed the share";
    ASSERT_NO_FATAL_FAILURE(leaveThePanel("on the share"));
    visited.stall();
    ASSERT_NO_FATAL_FAILURE(openThePanel("after the share it was left in went quiet"));
    // Left while its reading thread waits on the quiet share, in the folder that holds
    // it: the panel closes and shows again (deleting one would wait for that thread).
    const int waiting = remembered.stalledLookups();
    ASSERT_TRUE(xdotool(m_server.display(), {u"type"_s, u"--delay"_s, u"20"_s, root.filePath(u"left"_s) + u'/'}));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return remembered.stalledLookups() > waiting; }, 30s))
        << "the panel never read the folder holding the quiet share";
    ASSERT_NO_FATAL_FAILURE(leaveThePanel("while it read the quiet share"));
    ASSERT_NO_FATAL_FAILURE(openThePanel("after it was left reading the quiet share"));
    ASSERT_NO_FATAL_FAILURE(leaveThePanel("the last time"));
    m_quenvo.terminate();
    ASSERT_TRUE(m_quenvo.waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(m_quenvo.exitStatus(), QProcess::NormalExit);
}

TEST_F(QuenvoBrowseX11, TheGridTakesTheKeyboardAndReturnPlaysTheFocusedFilm) {
    startQuenvo();
    const QRect window = mainWindow();
    // Below the title strip, the menu bar and the sections bar: the grid.
    const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
    ASSERT_TRUE(qvtest::waitUntil([&] { return coloursIn(screen(), grid).all(); }, 60s))
        << "the three films' frames in the grid";
    save(u"browse-x11-grid"_s);

    // Arrows move the ring from the first cell; Return opens the third film (sorted by title).
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 40),
                                             QString::number(window.bottom() - 40), u"click"_s, u"1"_s}));
    for (const QString& name : {u"Right"_s, u"Right"_s, u"Return"_s})
        ASSERT_TRUE(key(name));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !otherWindows().isEmpty(); }, 60s)) << "no player window";
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage shot = screen();
            for (const QRect& player : otherWindows()) {
                const Colours seen = coloursIn(shot, player.adjusted(0, 30, 0, -30));
                if (seen.blue && !seen.red && !seen.green)
                    return true;
            }
            return false;
        },
        30s))
        << "the player plays the blue film";
    save(u"browse-x11-playing"_s);
}

TEST_F(QuenvoBrowseX11, TheLibraryListTakesTheKeyboard) {
    startQuenvo();
    const QRect window = mainWindow();
    const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
    ASSERT_TRUE(qvtest::waitUntil([&] { return coloursIn(screen(), grid).all(); }, 60s));
    // The library button: at the right of the title strip.
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 100),
                                             QString::number(window.top() + 20), u"click"_s, u"1"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !otherWindows().isEmpty(); }, 10s)) << "no library list";
    qvtest::spinEventLoop(300ms);
    save(u"browse-x11-library-list"_s);
    const QList<QRect> list = otherWindows();
    // Down passes over the "Live TV" title to its library; Return chooses it and closes the list.
    ASSERT_TRUE(key(u"Down"_s));
    ASSERT_TRUE(key(u"Return"_s));
    // Every outside address is a closed port here: the live-TV service is out of reach, and
    // an alert says so where the page once stood empty without a word.
    QList<QRect> alert;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            alert = otherWindows();
            return !alert.isEmpty() && !alert.contains(list.first());
        },
        30s))
        << "no alert that the live-TV service could not be reached";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !coloursIn(screen(), grid).red; }, 10s)) << "the films' page stays";
    save(u"browse-x11-live-tv-unreachable"_s);
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return otherWindows().isEmpty(); }, 10s))
        << "Return did not answer the alert";
    // The films' page fades out, leaving the library's page empty.
    const auto blank = [&] {
        const QImage shot = screen();
        for (int y = grid.top(); y <= grid.bottom(); y += 6)
            for (int x = grid.left(); x <= grid.right(); x += 6)
                if (const QColor c = shot.pixelColor(x, y); std::min({c.red(), c.green(), c.blue()}) < 250)
                    return false;
        return true;
    };
    ASSERT_TRUE(qvtest::waitUntil(blank, 10s)) << "the films' page stays under the empty one";
    save(u"browse-x11-empty-library"_s);
}

// Scrolled down with the wheel, the grid keeps its place under the keyboard: focus given
// with a click on the empty end of the last row lands on a cell in view, the first arrow
// moves it there instead of throwing the grid back to its top row (the red and green
// films), and Return plays a film of the rows in view (blue). The extra films have dotted
// names, as unidentified files do: their titles read from their start.
TEST_F(QuenvoBrowseX11, TheKeyboardStartsFromTheRowsInViewAfterAWheelScroll) {
    // 31 more blue films after the three: several rows, the last one never full.
    const QString blue = m_films.filePath(u"Winter.mkv"_s);
    for (int i = 1; i <= 31; ++i)
        ASSERT_TRUE(QFile::copy(blue, m_films.filePath(u"Zone.Of.Silence.S01E%1.720p.mkv"_s.arg(i, 2, 10, QChar(u'0')))));
    startQuenvo();
    const QRect window = mainWindow();
    const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const Colours seen = coloursIn(screen(), grid);
        return seen.red && seen.green && seen.blue;
    }, 60s)) << "the top row's frames";

    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(grid.center().x()),
                                             QString::number(grid.center().y())}));
    ASSERT_TRUE(xdotool(m_server.display(), {u"click"_s, u"--repeat"_s, u"40"_s, u"--delay"_s, u"20"_s, u"5"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const Colours seen = coloursIn(screen(), grid);
        return seen.blue && !seen.red && !seen.green;
    }, 20s)) << "the wheel did not scroll past the top row";
    save(u"browse-x11-dotted-names"_s);

    // The empty end of the last row takes the focus without choosing a film.
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(window.right() - 40),
                                             QString::number(window.bottom() - 40), u"click"_s, u"1"_s}));
    ASSERT_TRUE(key(u"Right"_s));
    qvtest::spinEventLoop(700ms);
    const Colours afterArrow = coloursIn(screen(), grid);
    EXPECT_FALSE(afterArrow.red || afterArrow.green) << "the arrow threw the grid back to its top";
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !otherWindows().isEmpty(); }, 60s)) << "no player window";
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage shot = screen();
            for (const QRect& player : otherWindows()) {
                const Colours seen = coloursIn(shot, player.adjusted(0, 30, 0, -30));
                if (seen.blue && !seen.red && !seen.green)
                    return true;
            }
            return false;
        },
        30s))
        << "the player plays a blue film";
}

// Runs of blue pixels along row `y` of `area`: the blue pictures side by side there.
int blueRunsAlong(const QImage& screen, const QRect& area, int y) {
    int runs = 0;
    bool inRun = false;
    for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = screen.pixelColor(x, y);
        // Strictly blue: a picture still fading in does not count yet.
        const bool blue = c.blue() > 200 && c.red() < 20 && c.green() < 20;
        runs += blue && !inRun;
        inRun = blue;
    }
    return runs;
}

// A film that arrives in the library's folder while a person is down the grid joins it
// there: the grid was emptied and thrown back to its top at every change of the library.
TEST_F(QuenvoBrowseX11, AFilmAddedWhileTheGridIsScrolledJoinsItWhereItStands) {
    const QString blue = m_films.filePath(u"Winter.mkv"_s);
    for (int i = 1; i <= 31; ++i)
        ASSERT_TRUE(QFile::copy(
            blue, m_films.filePath(u"Zone.Of.Silence.S01E%1.720p.mkv"_s.arg(i, 2, 10, QChar(u'0')))));
    startQuenvo();
    const QRect window = mainWindow();
    const QRect grid(window.left(), window.top() + 110, window.width(), window.height() - 110);
    ASSERT_TRUE(qvtest::waitUntil([&] { return coloursIn(screen(), grid).all(); }, 60s))
        << "the top row's frames";
    ASSERT_TRUE(xdotool(m_server.display(), {u"mousemove"_s, QString::number(grid.center().x()),
                                             QString::number(grid.center().y())}));
    ASSERT_TRUE(
        xdotool(m_server.display(), {u"click"_s, u"--repeat"_s, u"40"_s, u"--delay"_s, u"20"_s, u"5"_s}));
    // The last row, two films of 31: the lowest line of the grid with blue on it.
    int lastRow = -1;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage shot = screen();
            const Colours seen = coloursIn(shot, grid);
            lastRow = -1;
            if (!seen.blue || seen.red || seen.green)
                return false;
            for (int y = grid.bottom(); y > grid.center().y() && lastRow < 0; --y)
                if (blueRunsAlong(shot, grid, y) > 0)
                    lastRow = y - 20;
            return lastRow > 0 && blueRunsAlong(shot, grid, lastRow) == 2;
        },
        20s))
        << "the wheel did not bring the last row, of two films, into view";

    ASSERT_TRUE(QFile::copy(blue, m_films.filePath(u"Zone.Of.Silence.S01E32.720p.mkv"_s)));
    Colours seen;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage shot = screen();
            seen = coloursIn(shot, grid);
            return seen.red || seen.green || blueRunsAlong(shot, grid, lastRow) == 3;
        },
        30s))
        << "the new film was not listed";
    save(u"browse-x11-film-added-down-the-grid"_s);
    EXPECT_FALSE(seen.red || seen.green) << "the grid went back to its top";
}
