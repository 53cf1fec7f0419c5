// The real program on a private X server, driven with xdotool against the fake product
// service: the user button's popover signs in with a name, a password and Return; a
// second click shows the panel, whose "Subscriptions" lists the fake's titles. With
// every debug line on, the password reaches no output line and no file, and the
// user-defaults file is readable by its owner only.

#include "tests/support/FakeProductService.h"
#include "tests/support/StoredDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

// Last: Xlib's macros must not reach the headers above.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestPaths.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using qvtest::xdotool;

namespace {

const QByteArray Password = "x11-secret-password";

// The rows' subscribe buttons are dark grey (white 0.33 over the list's light grey).
bool isButtonGrey(const QImage& screen, int x, int y) {
    const QColor c = screen.pixelColor(x, y);
    return c.red() > 70 && c.red() < 110 && std::abs(c.red() - c.green()) < 6 && std::abs(c.red() - c.blue()) < 6;
}

// A run of button grey in the rectangle (more than text antialiasing would give).
bool buttonIn(const QImage& screen, const QRect& area) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            found += isButtonGrey(screen, x, y) ? 1 : 0;
    return found > 50;
}

// Starts the real program on `x` with its own folders in `home`, every debug line on, the
// product service pointed at `service`.
void startProgram(QProcess& quenvo, const qvtest::PrivateXServer& x, qvtest::FakeProductService& service,
                  const QTemporaryDir& home) {
    QFile appInfo(qvtest::path(QV_APP_INFO));
    ASSERT_TRUE(appInfo.open(QIODevice::ReadOnly));
    QJsonObject info = QJsonDocument::fromJson(appInfo.readAll()).object();
    info.insert(u"QVServiceURL"_s, service.server().baseUrl().toString());
    QFile infoFile(home.filePath(u"Info.json"_s));
    ASSERT_TRUE(infoFile.open(QIODevice::WriteOnly));
    infoFile.write(QJsonDocument(info).toJson());
    infoFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QV_BUNDLE_INFO"_s, infoFile.fileName());
    env.insert(u"QV_DEBUG"_s, u"all"_s);
    env.insert(u"HOME"_s, home.path());
    for (const QString& name : {u"XDG_CONFIG_HOME"_s, u"XDG_DATA_HOME"_s, u"XDG_CACHE_HOME"_s, u"XDG_RUNTIME_DIR"_s})
        env.insert(name, home.filePath(name.toLower()));
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quenvo-test-no-session-bus"_s);
    env.insert(u"LSAN_OPTIONS"_s, u"detect_leaks=0"_s);
    for (const QString& name : {u"xdg_config_home"_s, u"xdg_data_home"_s, u"xdg_cache_home"_s, u"xdg_runtime_dir"_s})
        QDir().mkpath(home.filePath(name));
    QFile::setPermissions(home.filePath(u"xdg_runtime_dir"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    quenvo.setProcessEnvironment(env);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
    ASSERT_TRUE(quenvo.waitForStarted(10000));
}

// The account popover from the user button, on its sign-in page (which takes the typing).
void openSignInPage(const QString& d) {
    ASSERT_TRUE(qvtest::waitUntil([&] { return xdotool(d, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"Quenvo"_s}); }, 30s));
    qvtest::spinEventLoop(1s);
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"110"_s, u"20"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::grabScreen(d).pixelColor(215, 150) != QColor(Qt::white); }, 10s));
    qvtest::spinEventLoop(500ms);
}

// Types a name and a password into the sign-in page, each ended by Return.
void typeSignIn(const QString& d, const QString& name, const QString& password) {
    for (const QString& text : {name, password}) {
        ASSERT_TRUE(xdotool(d, {u"type"_s, u"--delay"_s, u"20"_s, text}));
        ASSERT_TRUE(xdotool(d, {u"key"_s, u"Return"_s}));
    }
}

TEST(AccountsX11, SignInPanelAndSubscriptionsInTheRealProgram) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    service.addAccount(u"alice"_s, QString::fromLatin1(Password), u"alice@example.org"_s);
    for (const QString& id : {u"tt0000001"_s, u"tt0000002"_s}) {
        service.setTitle(id, {{u"imdb_id"_s, id}, {u"id"_s, id.right(1).toLongLong()}, {u"title"_s, u"Series "_s + id},
                              {u"kind"_s, u"series"_s}, {u"subscriptions"_s, 12}});
    }
    service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s, u"tt0000002"_s});

    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();

    // The user button: the sign-in page takes the typing at once.
    ASSERT_NO_FATAL_FAILURE(openSignInPage(d));
    ASSERT_NO_FATAL_FAILURE(typeSignIn(d, u"alice"_s, QString::fromLatin1(Password)));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !service.requestsTo(u"/sign-in"_s).isEmpty(); }, 10s));
    // The popover closes once the user is signed in.
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::grabScreen(d).pixelColor(215, 150) == QColor(Qt::white); }, 10s));
    EXPECT_TRUE(service.requestsTo(u"/sign-in"_s).first().target.contains("username=alice"));

    // A second click shows the panel; "Subscriptions" shows the fake's titles.
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"105"_s, u"20"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::grabScreen(d).pixelColor(215, 150) != QColor(Qt::white); }, 10s));
    qvtest::spinEventLoop(500ms);
    const int listsBefore = int(service.requestsTo(u"/subscriptions"_s).size());
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"60"_s, u"134"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/subscriptions"_s).size() > listsBefore; }, 10s));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QImage screen = qvtest::grabScreen(d);
            return buttonIn(screen, QRect(20, 95, 320, 45)) && buttonIn(screen, QRect(20, 177, 320, 45));
        },
        10s)) << "two rows with their subscribe buttons";
    // The popover is as wide as the list (340 px and its border), not Qt's default 640 that
    // it used to grow to, over the rows' 330: the main window stays in sight beside it.
    EXPECT_FALSE(qvtest::waitUntil([&] { return qvtest::grabScreen(d).pixelColor(400, 300) != QColor(Qt::white); }, 1500ms))
        << "the popover grew past x = 400";
    if (const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR"); !shots.isEmpty())
        qvtest::grabScreen(d).copy(QRect(0, 0, 520, 560)).save(QDir(shots).filePath(u"accounts-app-list.png"_s));

    quenvo.terminate();
    quenvo.waitForFinished(15000);
    const QByteArray output = quenvo.readAllStandardOutput() + quenvo.readAllStandardError();
    EXPECT_TRUE(output.contains("/sign-in")) << "the debug lines were written";
    EXPECT_FALSE(output.contains(Password));
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int defaultsFiles = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(Password)) << path.toStdString();
        }
        if (path.endsWith(u".defaults"_s)) {
            ++defaultsFiles;
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u) << path.toStdString();
        }
    }
    EXPECT_GE(defaultsFiles, 1);
}

// The sign-up message's red (#c0392b) ink on the screen below the title strip (whose close
// button is red too): its bounding box.
QRect messageInk(const QImage& screen) {
    QRect ink;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (y > 45 && c.red() > 150 && c.green() < 120 && c.blue() < 110 && c.red() - c.green() > 60)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

// The account popover from the user button, then its sign-up page through the keyboard
// from the sign-in page.
void openSignUpPage(const QString& d) {
    ASSERT_NO_FATAL_FAILURE(openSignInPage(d));
    // Name, password, then "Sign Up" (the disabled "Sign In" takes no focus).
    for (const char* key : {"Tab", "Tab", "space"})
        ASSERT_TRUE(xdotool(d, {u"key"_s, QString::fromLatin1(key)}));
    qvtest::spinEventLoop(500ms);
}

// Sign-up reached from the sign-in page with the keyboard; two different passwords show
// "Passwords don't match" whole in the page the program sizes: its ink is as wide, for
// its height, as the text set in a font (so "Passwor" fails).
TEST(AccountsX11, TheSignUpMismatchReadsWhole) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();
    ASSERT_NO_FATAL_FAILURE(openSignUpPage(d));
    for (const QString& text : {u"bob"_s, u"bob@example.org"_s, u"first-secret"_s, u"second-secret"_s}) {
        ASSERT_TRUE(xdotool(d, {u"type"_s, u"--delay"_s, u"20"_s, text}));
        ASSERT_TRUE(xdotool(d, {u"key"_s, u"Tab"_s}));
    }
    const QString message = u"Passwords don't match"_s;
    const QRect set = QFontMetrics(QFont(u"DejaVu Sans"_s, 10)).tightBoundingRect(message);
    const double whole = double(set.width()) / set.height();
    QRect ink;
    // The message fades in: its ink grows to its last width.
    const bool read = qvtest::waitUntil(
        [&] {
            ink = messageInk(qvtest::grabScreen(d));
            return ink.height() > 4 && double(ink.width()) / ink.height() > 0.85 * whole;
        },
        5s);
    const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR");
    if (!shots.isEmpty())
        qvtest::grabScreen(d).copy(QRect(0, 0, 420, 340)).save(QDir(shots).filePath(u"accounts-sign-up-mismatch-x11.png"_s));
    EXPECT_TRUE(read) << "ink " << ink.width() << "x" << ink.height() << ", the whole text " << set.width() << "x"
                      << set.height();
    quenvo.terminate();
    quenvo.waitForFinished(15000);
}

// The ids of the windows shown on `display`.
QSet<Window> windowIds(const QString& display) {
    QSet<Window> ids;
    for (const auto& shown : qvtest::viewableWindows(display))
        ids.insert(shown.id);
    return ids;
}

// A wrong password brings the service's message in an alert over the popover, which keeps
// its page: once the alert is answered, the right password typed over the wrong one signs
// in with the name typed before.
TEST(AccountsX11, AWrongPasswordKeepsThePageAndItsName) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    service.addAccount(u"alice"_s, QString::fromLatin1(Password), u"alice@example.org"_s);
    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();
    ASSERT_NO_FATAL_FAILURE(openSignInPage(d));
    const QSet<Window> before = windowIds(d); // the main window and the popover
    ASSERT_NO_FATAL_FAILURE(typeSignIn(d, u"alice"_s, u"wrong-password"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/sign-in"_s).size() == 1; }, 10s));
    // The alert comes (a window that was not there), and the popover stays under it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(windowIds(d) - before).isEmpty(); }, 10s)) << "no alert";
    qvtest::spinEventLoop(500ms);
    const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR");
    if (!shots.isEmpty())
        qvtest::grabScreen(d).copy(QRect(0, 0, 520, 400)).save(QDir(shots).filePath(u"accounts-sign-in-wrong-password-x11.png"_s));
    EXPECT_TRUE(windowIds(d).contains(before)) << "the popover closed";
    ASSERT_TRUE(xdotool(d, {u"key"_s, u"Return"_s})); // answers the alert
    ASSERT_TRUE(qvtest::waitUntil([&] { return (windowIds(d) - before).isEmpty(); }, 10s));
    ASSERT_TRUE(windowIds(d).contains(before)) << "the popover closed";
    // The password field has the keyboard again; the name field kept its text.
    ASSERT_TRUE(xdotool(d, {u"key"_s, u"ctrl+a"_s}));
    ASSERT_TRUE(xdotool(d, {u"type"_s, u"--delay"_s, u"20"_s, QString::fromLatin1(Password)}));
    ASSERT_TRUE(xdotool(d, {u"key"_s, u"Return"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/sign-in"_s).size() == 2; }, 10s));
    const QByteArray second = service.requestsTo(u"/sign-in"_s).at(1).target;
    EXPECT_TRUE(second.contains("username=alice")) << second.constData();
    quenvo.terminate();
    quenvo.waitForFinished(15000);
}

// Pixels of `area` on `screen` for which `is` holds, and where they lie.
QRect pixelsWhere(const QImage& screen, const QRect& area, const std::function<bool(const QColor&)>& is, int& count) {
    QRect found;
    count = 0;
    const QRect within = area.intersected(screen.rect());
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (is(screen.pixelColor(x, y))) {
                found |= QRect(x, y, 1, 1);
                ++count;
            }
    return found;
}

// Sign-up refused by the service (400) brings its alert over the popover, at the top left
// of the screen where the popover hangs from the user button: the alert stands wholly on
// the screen, its warning sign shown (it was placed at x = -20 and -38, the sign cut), and
// a click on its default button answers it, leaving the popover on its page.
TEST(AccountsX11, ARefusedSignUpsAlertStandsOnTheScreenAndAClickAnswersIt) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    service.failPath(u"/sign-up"_s, {400,
                                     R"({"error":{"message":"This e-mail address cannot be used to sign up, )"
                                     R"(because the service refuses it."}})",
                                     {}});
    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();
    ASSERT_NO_FATAL_FAILURE(openSignUpPage(d));
    const QSet<Window> before = windowIds(d); // the main window and the popover
    // Name, e-mail, password and its repetition; Return in the last sends them.
    for (const QString& text : {u"bob"_s, u"bob@example.org"_s, u"a-secret"_s, u"a-secret"_s}) {
        ASSERT_TRUE(xdotool(d, {u"type"_s, u"--delay"_s, u"20"_s, text}));
        ASSERT_TRUE(xdotool(d, {u"key"_s, text == u"a-secret"_s ? u"Return"_s : u"Tab"_s}));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/sign-up"_s).size() == 1; }, 10s))
        << "no sign-up sent";
    // The alert: a new window showing the warning sign's yellow, its frame read twice alike.
    const QRect screen(0, 0, 800, 600);
    QRect settled;
    Window alert = 0;
    const auto yellow = [](const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; };
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            QRect frame;
            for (const auto& shown : qvtest::viewableWindows(d))
                if (!before.contains(shown.id)) {
                    frame = shown.frame;
                    alert = shown.id;
                }
            const bool same = !frame.isEmpty() && frame == settled;
            settled = frame;
            int signs = 0;
            pixelsWhere(qvtest::grabScreen(d), frame, yellow, signs);
            return same && signs > 50;
        },
        15s))
        << "no alert with its warning sign; the last new window " << settled.width() << "x" << settled.height() << " at "
        << settled.x() << "," << settled.y();
    const QImage shot = qvtest::grabScreen(d);
    if (const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR"); !shots.isEmpty())
        shot.save(QDir(shots).filePath(u"accounts-sign-up-refused-x11.png"_s));
    EXPECT_TRUE(screen.contains(settled)) << settled.width() << "x" << settled.height() << " at " << settled.x() << ","
                                          << settled.y();
    // Its default button, framed in the highlight's blue, in its lowest 60 rows.
    int blues = 0;
    const QRect button = pixelsWhere(shot, settled.adjusted(0, settled.height() - 60, 0, 0), [](const QColor& c) {
        return c.blue() > 150 && c.red() < 120 && c.blue() - c.red() > 60;
    }, blues);
    ASSERT_GT(blues, 10) << "no default button in the alert's lowest rows";
    EXPECT_TRUE(screen.contains(button));
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, QString::number(button.center().x()), QString::number(button.center().y()),
                            u"click"_s, u"1"_s}));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !windowIds(d).contains(alert); }, 10s)) << "the click left the alert";
    EXPECT_TRUE(windowIds(d).contains(before)) << "the popover closed";
    quenvo.terminate();
    quenvo.waitForFinished(15000);
}

} // namespace

namespace {

// The shown window other than the largest (the main window): the popover.
QRect popoverFrame(const QString& display) {
    const auto shown = qvtest::viewableWindows(display);
    QRect largest, other;
    for (const auto& window : shown)
        if (window.frame.width() * window.frame.height() > largest.width() * largest.height())
            largest = window.frame;
    for (const auto& window : shown)
        if (window.frame != largest)
            other = window.frame;
    return other;
}

// The check boxes' boxes in `area`: each a run of rows holding field-white pixels (the
// popover's own background is a light grey), as the white's bounding box, with whether a
// border darker than the background runs round it and whether a tick lies in it.
struct ShownBox {
    QRect white;
    bool bordered = false;
    bool ticked = false;
};
QList<ShownBox> boxesIn(const QImage& screen, const QRect& area) {
    QList<ShownBox> boxes;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRect row;
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(screen.pixel(x, y)) >= 252)
                row |= QRect(x, y, 1, 1);
        if (!row.isValid())
            continue;
        if (!boxes.isEmpty() && boxes.last().white.bottom() == y - 1)
            boxes.last().white |= row;
        else
            boxes.append({row});
    }
    for (ShownBox& box : boxes) {
        // A line darker than the background within 3 px of the white on each side (the
        // style shades the box's top inside its border).
        const QPoint centre = box.white.center();
        const auto borderToward = [&](int dx, int dy) {
            QPoint p(dx < 0 ? box.white.left() : dx > 0 ? box.white.right() : centre.x(),
                     dy < 0 ? box.white.top() : dy > 0 ? box.white.bottom() : centre.y());
            for (int step = 0; step < 3; ++step) {
                p += QPoint(dx, dy);
                if (qGray(screen.pixel(p)) < 215)
                    return true;
            }
            return false;
        };
        box.bordered = borderToward(0, -1) && borderToward(0, 1) && borderToward(-1, 0) && borderToward(1, 0);
        int ink = 0;
        for (int y = box.white.top() + 1; y < box.white.bottom(); ++y)
            for (int x = box.white.left() + 1; x < box.white.right(); ++x)
                ink += qGray(screen.pixel(x, y)) < 160 ? 1 : 0;
        box.ticked = ink > 6;
    }
    return boxes;
}

// Signed in as alice, following "Harbour Lights": the panel's "Subscriptions", a click on
// the row's title (which gives the list the keyboard) and Return push the title's settings.
// `list` is the list's popover frame.
void openSubscriptionSettings(const QString& d, QRect& list) {
    ASSERT_NO_FATAL_FAILURE(openSignInPage(d));
    ASSERT_TRUE(qvtest::waitUntil([&] { return popoverFrame(d).isValid(); }, 10s));
    ASSERT_NO_FATAL_FAILURE(typeSignIn(d, u"alice"_s, QString::fromLatin1(Password)));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popoverFrame(d).isValid(); }, 10s)) << "not signed in";
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"105"_s, u"20"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return popoverFrame(d).isValid(); }, 10s));
    qvtest::spinEventLoop(500ms);
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"60"_s, u"134"_s, u"click"_s, u"1"_s})); // "Subscriptions"
    ASSERT_TRUE(qvtest::waitUntil([&] { return buttonIn(qvtest::grabScreen(d), QRect(20, 95, 320, 45)); }, 10s))
        << "the list's row";
    qvtest::spinEventLoop(500ms); // the popover has taken the list's size
    list = popoverFrame(d);
    ASSERT_TRUE(xdotool(d, {u"mousemove"_s, u"100"_s, QString::number(list.top() + 46 + 30), u"click"_s, u"1"_s}));
    ASSERT_TRUE(xdotool(d, {u"key"_s, u"Return"_s}));
}

void followHarbourLights(qvtest::FakeProductService& service) {
    service.addAccount(u"alice"_s, QString::fromLatin1(Password), u"alice@example.org"_s);
    service.setTitle(u"tt0000001"_s, {{u"imdb_id"_s, u"tt0000001"_s}, {u"id"_s, 1}, {u"title"_s, u"Harbour Lights"_s},
                                      {u"kind"_s, u"series"_s}, {u"subscriptions"_s, 12}});
    service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s});
}

// Whether `box` shows as a check box: bordered, square and of a box's size.
bool showsAsBox(const ShownBox& box) {
    return box.bordered && box.white.width() >= 8 && std::abs(box.white.width() - box.white.height()) <= 3;
}

// The check box whose row holds the focus ring (the highlight's blue round the box and its
// label) on `screen`: 0 or 1, or -1 when neither or both do.
int boxWithFocusRing(const QImage& screen, const QRect& page, const QList<ShownBox>& boxes) {
    int ringed = -1;
    for (int i = 0; i < int(boxes.size()); ++i) {
        const QRect row(page.left(), boxes[i].white.top() - 3, page.width(), boxes[i].white.height() + 6);
        int blue = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                blue += c.blue() > 150 && c.blue() - c.red() > 60;
            }
        if (blue > 20)
            ringed = ringed < 0 ? i : -2;
    }
    return std::max(ringed, -1);
}

} // namespace

// The settings of one subscription, pushed from the list with Return: the popover keeps
// the list's width (it grew to 642 px, half of it empty), and both check boxes show their
// box with a border, the ticked one and the unticked one (in the popover's colours the
// unticked box read as plain text).
TEST(AccountsX11, TheSettingsPageKeepsThePopoverWidthAndShowsItsBoxes) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    followHarbourLights(service);
    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();
    QRect list;
    ASSERT_NO_FATAL_FAILURE(openSubscriptionSettings(d, list));
    // The page slides and fades in: what is measured is what it settles to.
    QList<ShownBox> boxes;
    QRect settings;
    const auto settled = [&] {
        settings = popoverFrame(d);
        const QImage screen = qvtest::grabScreen(d);
        boxes = boxesIn(screen, settings.adjusted(2, 50, -2, -2));
        if (buttonIn(screen, QRect(20, 95, 320, 45)))
            return false; // the list's row is still fading out
        return settings.width() == list.width() && boxes.size() == 2 && showsAsBox(boxes[0]) &&
               showsAsBox(boxes[1]) && boxes[0].ticked != boxes[1].ticked;
    };
    const bool shown = qvtest::waitUntil(settled, 10s);
    const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR");
    if (!shots.isEmpty())
        qvtest::grabScreen(d).copy(QRect(0, 0, 520, 400)).save(QDir(shots).filePath(u"accounts-app-settings.png"_s));
    EXPECT_EQ(settings.width(), list.width()) << "the list's popover " << list.width() << " wide, the settings' "
                                              << settings.width() << "x" << settings.height();
    EXPECT_TRUE(shown) << boxes.size() << " boxes found";
    for (const ShownBox& box : std::as_const(boxes))
        if (!shown)
            ADD_FAILURE() << "box " << box.white.width() << "x" << box.white.height() << " at "
                          << box.white.x() << "," << box.white.y() << (box.bordered ? " bordered" : "")
                          << (box.ticked ? " ticked" : "");
    quenvo.terminate();
    quenvo.waitForFinished(15000);
}

// Space on "Subscribed" twice, as a keyboard user undoes a change: the first unsubscribes,
// the second subscribes again, and the keyboard stays on "Subscribed" throughout, so that
// "Download new episodes automatically" stays off. (The box is disabled while the service
// confirms, and the focus used to move on to the next box and stay there: the second
// Space switched on automatic downloads of every new episode.)
TEST(AccountsX11, TwoSpacesOnSubscribedKeepTheKeyboardThere) {
    qvtest::PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qvtest::FakeProductService service;
    followHarbourLights(service);
    QTemporaryDir home;
    QProcess quenvo;
    ASSERT_NO_FATAL_FAILURE(startProgram(quenvo, x, service, home));
    const QString& d = x.display();
    QRect list;
    ASSERT_NO_FATAL_FAILURE(openSubscriptionSettings(d, list));
    QRect page;
    QList<ShownBox> boxes;
    int ringed = -1;
    // The boxes as they show now: true when they are two, ticked as `subscribed` says
    // (automatic downloads never), and the ring is on `focused`.
    const auto shows = [&](bool subscribed, int focused) {
        page = popoverFrame(d).adjusted(2, 50, -2, -2);
        const QImage screen = qvtest::grabScreen(d);
        boxes = boxesIn(screen, page);
        ringed = boxes.size() == 2 ? boxWithFocusRing(screen, page, boxes) : -1;
        return !buttonIn(screen, QRect(20, 95, 320, 45)) && boxes.size() == 2 && showsAsBox(boxes[0]) &&
               showsAsBox(boxes[1]) && boxes[0].ticked == subscribed && !boxes[1].ticked && ringed == focused;
    };
    const auto said = [&] {
        return QString::fromLatin1("%1 boxes, \"Subscribed\" %2, automatic downloads %3, the ring on %4")
            .arg(boxes.size())
            .arg(boxes.size() == 2 && boxes[0].ticked ? "ticked" : "unticked")
            .arg(boxes.size() == 2 && boxes[1].ticked ? "ticked" : "unticked")
            .arg(ringed == 0 ? "\"Subscribed\"" : ringed == 1 ? "automatic downloads" : "neither")
            .toStdString();
    };
    // The page takes the keyboard on "Subscribed"; Tab and Shift+Tab show its focus ring.
    ASSERT_TRUE(qvtest::waitUntil([&] { return shows(true, -1); }, 10s)) << said();
    for (const char* key : {"Tab", "shift+Tab"})
        ASSERT_TRUE(xdotool(d, {u"key"_s, QString::fromLatin1(key)}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return shows(true, 0); }, 10s)) << said();

    ASSERT_TRUE(xdotool(d, {u"key"_s, u"space"_s}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !service.requestsTo(u"/unsubscribe"_s).isEmpty(); }, 10s))
        << "Space did not reach \"Subscribed\"";
    // Confirmed, the box is enabled again, unticked, with the keyboard.
    EXPECT_TRUE(qvtest::waitUntil([&] { return shows(false, 0); }, 10s)) << "after the first Space: " << said();
    ASSERT_TRUE(xdotool(d, {u"key"_s, u"space"_s}));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !service.requestsTo(u"/subscribe"_s).isEmpty(); }, 10s))
        << "the second Space did not subscribe again";
    EXPECT_TRUE(qvtest::waitUntil([&] { return shows(true, 0); }, 10s)) << "after the second Space: " << said();
    const QString shots = qEnvironmentVariable("QV_SCREENSHOTS_DIR");
    if (!shots.isEmpty())
        qvtest::grabScreen(d).copy(QRect(0, 0, 520, 400)).save(QDir(shots).filePath(u"accounts-two-spaces.png"_s));
    QDirIterator defaults(home.path(), {u"com.quenvo.Quenvo.defaults"_s}, QDir::Files, QDirIterator::Subdirectories);
    if (defaults.hasNext()) {
        EXPECT_FALSE(qvtest::storedDefault(defaults.next(), u"automatically-downloaded-subscriptions"_s)
                         .toList()
                         .contains(QVariant(1)));
    }
    quenvo.terminate();
    quenvo.waitForFinished(15000);
}
