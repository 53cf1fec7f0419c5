// The main window, offscreen, with a fake user, a fake downloads count and fake libraries:
// its strip's buttons, their popovers, the library viewer's calls and the Reload command.

#include "app/QVMainWindowController.h"
#include "accounts/QVSignInViewController.h"
#include "accounts/QVUserViewController.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVUser.h"
#include "core/kd/KDImageStore.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLibraryController.h"
#include "libraries/QVTwitchLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "player/QVAlpha.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVActiveDownloadsViewController.h"
#include "widgets/QVAlert.h"
#include "widgets/QVReloadable.h"
#include "widgets/QVUserButton.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A library without content: group and item requests are answered at once with nothing, before the
// call returns, so its pages need no server.
class Library : public QVLibraryProtocol {
public:
    explicit Library(QString title, std::optional<QUrl> imageURL = std::nullopt)
        : m_title(std::move(title)), m_imageURL(std::move(imageURL)) {}
    QString className() const override { return u"Library"_s; }
    QString libraryTitle() const override { return m_title; }
    // All the fakes share one type, so the list puts them under a single heading.
    qint64 libraryType() const override { return 1; }
    void groupWithId(const QString&, const GroupCompletion& completion) override { completion(nullptr, std::nullopt); }
    void itemsInGroup(const std::shared_ptr<QVGroup>&, const std::shared_ptr<QVSection>&, const QVariant&,
                      const ItemsCompletion& completion) override {
        completion(std::nullopt, {}, std::nullopt);
    }
    // Without a URL the window has no image to ask for, which the test of switching libraries
    // relies on.
    std::optional<QUrl> libraryImageURL() const override { return m_imageURL; }

private:
    QString m_title;
    std::optional<QUrl> m_imageURL;
};

// What the window tells its delegate.
struct ViewerDelegate : QVLibraryViewerDelegate {
    // Compared by pointer, so a check on this list proves that the very same library object
    // arrived, and how many times.
    QList<QVLibraryPtr> selected;
    void libraryViewerDidSelectLibrary(QVLibraryViewer&, const QVLibraryPtr& library) override { selected << library; }
    void libraryViewerDidPopGroupViewer(QVLibraryViewer&, QVGroupViewer*) override {}
    void libraryViewerDidPopItemViewer(QVLibraryViewer&, QVItemViewer*) override {}
};

// A page that says whether it can reload.
class ReloadablePage : public QWidget, public QVReloadable {
public:
    // An unset answer stands for a page that leaves the question open, which differs from a plain
    // no.
    explicit ReloadablePage(std::optional<bool> answer) : m_answer(answer) {}
    std::optional<bool> canReload() const override { return m_answer; }
    void reload() override { ++reloads; }
    int reloads = 0;

private:
    std::optional<bool> m_answer;
};

// Shows a real window whose collaborators read the fixture's fields each time they are called. A
// test therefore changes user or downloads first and then posts the notification that makes the
// window look again.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = KDImageStore::create({});
        QVMainWindowController::Collaborators c;
        c.user = [this] { return user; };
        c.signOut = [this] { ++signOuts; };
        c.downloadsCount = [this] { return downloads; };
        c.imageStore = store;
        window = std::make_unique<QVMainWindowController>(c);
        window->showWindow();
        // A window that does not show within five seconds is a fatal failure in SetUp, and the
        // test body is then not run.
        ASSERT_TRUE(qvtest::waitUntil([&] { return window->window()->isVisible(); }, 5s));
    }
    // The window goes while the fields its collaborators read are still there.
    void TearDown() override { window.reset(); }

    void post(const QString& name) { platform::NotificationCenter::defaultCenter().post(name); }
    // Null when no popover is open; qobject_cast takes null, so callers can cast the result
    // without a check.
    QWidget* popoverContent() const {
        return window->popover() ? window->popover()->contentViewController() : nullptr;
    }

    std::shared_ptr<KDImageStore> store;
    // Null means that nobody is signed in.
    std::shared_ptr<QVUser> user;
    qsizetype downloads = 0;
    int signOuts = 0;
    std::unique_ptr<QVMainWindowController> window;
};

// The message box shown now, if one is.
QMessageBox* shownAlert() {
    // The box is made inside the code under test, which hands out no pointer to it, so it is
    // looked up among the application's top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

TEST_F(MainWindowTest, TheStripIsLaidOutFromTheRightEdgeAndFollowsAResize) {
    QWidget* strip = window->window()->titleBarView();
    EXPECT_EQ(strip->height(), QVMainWindowController::TitleBarHeight);
    // At 900 px the library button spans x = 705 to 880, 20 px from the right edge, and the
    // downloads button spans 660 to 700, 5 px before it. At 1200 px both move right by 300, while
    // the sign-in button stays at x = 70.
    const auto expectAt = [&](int width) {
        window->window()->resize(width, 600);
        // The strip gets its new width through the event loop, so the positions mean nothing
        // before this wait ends.
        ASSERT_TRUE(qvtest::waitUntil([&] { return strip->width() == width; }, 2s));
        EXPECT_EQ(window->libraryButton()->geometry(), QRect(width - 195, 8, 175, 25));
        EXPECT_EQ(window->downloadsButton()->geometry(), QRect(width - 240, 8, 40, 25));
        EXPECT_EQ(window->signInButton()->pos(), QPoint(70, 8));
    };
    expectAt(900);
    expectAt(1200);
    // Closing only hides the window, and its frame is kept.
    window->window()->close();
    EXPECT_FALSE(window->window()->isVisible());
    // The frame is kept as text that ends in width and height. The width is 1200 from the last
    // resize, and the beginning is left unchecked because the position depends on the platform.
    const QString frame = platform::UserDefaults::standard().objectForKey(u"QVMainWindowController"_s).toString();
    EXPECT_TRUE(frame.endsWith(u" 1200 "_s + QString::number(window->window()->height()))) << frame.toStdString();
}

// However narrow the user makes it, the strip's controls stay apart: the user button
// ends before the downloads button, which stays right of the window buttons.
TEST_F(MainWindowTest, TheWindowIsNeverNarrowerThanItsStrip) {
    QWidget* strip = window->window()->titleBarView();
    // Asks for far less than the minimum; the window stops at its minimum size, and the checks
    // below run on that narrowest layout.
    window->window()->resize(120, 62);
    ASSERT_TRUE(qvtest::waitUntil([&] { return strip->width() == window->window()->width(); }, 2s));
    EXPECT_GE(window->window()->height(), QVMainWindowController::MinimumHeight);
    // In Qt right() is x + width - 1, the last pixel inside, so a strict comparison allows
    // controls that touch but none that overlap.
    EXPECT_LT(window->signInButton()->geometry().right(), window->downloadsButton()->x());
    EXPECT_LT(window->downloadsButton()->geometry().right(), window->libraryButton()->x());
    EXPECT_LE(window->libraryButton()->geometry().right(), strip->width());
    // The width grows with the sign-in button: 90 gives 320 + 90 = 410 and 200 gives 520. A
    // negative width counts as zero, so -5 gives 320 as 0 does.
    const struct {
        int signIn;
        int width;
    } cases[] = {{90, 410}, {200, 520}, {0, 320}, {-5, 320}};
    for (const auto& c : cases)
        EXPECT_EQ(QVMainWindowController::minimumWidthWithSignInWidth(c.signIn), c.width) << c.signIn;
}

TEST_F(MainWindowTest, TheLibraryButtonAnswersReturnAndSpace) {
    window->setLibraries({std::make_shared<Library>(u"Movies"_s)});
    // The library button is hidden while no library is set, so one is set before the button gets
    // the focus and the keys.
    window->setLibrary(std::make_shared<Library>(u"Movies"_s));
    // Return and Enter are two keys to Qt, the main one and the keypad's. Each round must begin
    // with the list closed, because the button toggles it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        ASSERT_EQ(window->libraryListViewController(), nullptr);
        window->libraryButton()->setFocus();
        QTest::keyClick(window->libraryButton(), key);
        EXPECT_NE(window->libraryListViewController(), nullptr) << key;
        window->libraryButtonClicked(); // closes the list
    }
}

TEST_F(MainWindowTest, TheLibraryListOpensAndClosesAndAChoiceReachesTheController) {
    EXPECT_FALSE(window->libraryButton()->isVisible()) << "no library yet";
    // The title holds markup to check that the button keeps it as written.
    const auto first = std::make_shared<Library>(u"<b>Movies</b>"_s);
    const auto second = std::make_shared<Library>(u"Shows"_s);
    const auto delegate = std::make_shared<ViewerDelegate>();
    window->setLibraryViewerDelegate(delegate);
    window->setLibraries({first, second});
    window->setLibrary(first);
    EXPECT_TRUE(window->libraryButton()->isVisible());
    EXPECT_EQ(window->libraryButton()->text(), u"<b>Movies</b>"_s);

    window->libraryButtonClicked();
    QVLibraryListViewController* list = window->libraryListViewController();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(popoverContent(), list);
    // The type's heading ("My Mac"), then the two libraries by title; the shown one current.
    ASSERT_EQ(list->listView()->count(), 3);
    // Row 0 is the heading, row 1 the shown library and row 2 the other.
    EXPECT_EQ(list->listView()->currentRow(), 1);
    window->libraryButtonClicked();
    EXPECT_EQ(window->libraryListViewController(), nullptr);
    EXPECT_EQ(window->popover(), nullptr);

    // Opened again, Down then Return chooses the second.
    window->libraryButtonClicked();
    // Fetched again, since the second click closed the earlier list and its pointer must not be
    // used any more.
    list = window->libraryListViewController();
    ASSERT_NE(list, nullptr);
    // From row 1 Down leads to row 2, which Return then chooses.
    QTest::keyClick(list->listView(), Qt::Key_Down);
    QTest::keyClick(list->listView(), Qt::Key_Return);
    // One entry, so opening and closing the list reported nothing and the choice was reported
    // once.
    EXPECT_EQ(delegate->selected, QList<QVLibraryPtr>{second});
    EXPECT_EQ(window->popover(), nullptr);
    EXPECT_EQ(window->libraryListViewController(), nullptr);
}

TEST_F(MainWindowTest, AChosenLibraryReachesTheLibraryControllerAndItsRootPage) {
    const auto library = std::make_shared<Library>(u"Movies"_s);
    auto registry = QVLibrariesRegistry::create({});
    // The test sets no viewer delegate itself: being created with the window is enough for the
    // controller to hear of the choice.
    const auto controller = QVLibraryController::create(nullptr, window.get(), {}, registry);
    window->setLibraries({library});
    window->libraryButtonClicked(); // shown even before a library is set, from the menu of libraries
    ASSERT_NE(window->libraryListViewController(), nullptr);
    // Return alone, without Down, must pick the library, so the list has to start on it and not on
    // the heading although no library is set yet.
    QTest::keyClick(window->libraryListViewController()->listView(), Qt::Key_Return);
    EXPECT_EQ(controller->library(), library);
    EXPECT_EQ(window->library(), library);
    EXPECT_EQ(registry->selectedLibrary(), library);
    // One library chosen makes one root page, and the window's navigation must show the same
    // number.
    ASSERT_EQ(controller->controllers().size(), 1);
    EXPECT_EQ(window->navigationController()->viewControllers().size(), 1);
}

TEST_F(MainWindowTest, TheDownloadsButtonShowsExactlyWhileRecordsExist) {
    // The button is hidden by its opacity, 0 or 1, so the test reads that value and not
    // isVisible().
    EXPECT_EQ(QVAlpha::alphaValue(window->downloadsButton()), 0);
    window->downloadsButtonClicked();
    EXPECT_EQ(window->popover(), nullptr) << "an invisible button opens nothing";

    // The count changes before the notification is posted, because the window asks for it when
    // told of a change.
    downloads = 2;
    post(QVDownloadsManager::DidAddDownloadNotification);
    EXPECT_EQ(QVAlpha::alphaValue(window->downloadsButton()), 1);
    window->downloadsButtonClicked();
    EXPECT_NE(qobject_cast<QVActiveDownloadsViewController*>(popoverContent()), nullptr);

    // Going from 2 to 1 also posts a removal, yet the button must stay; only a count of 0 hides
    // it.
    downloads = 1;
    post(QVDownloadsManager::DidRemoveDownloadNotification);
    EXPECT_EQ(QVAlpha::alphaValue(window->downloadsButton()), 1);
    downloads = 0;
    post(QVDownloadsManager::DidRemoveDownloadNotification);
    EXPECT_EQ(QVAlpha::alphaValue(window->downloadsButton()), 0);
    EXPECT_EQ(window->popover(), nullptr) << "the last removal closes the list";
}

TEST_F(MainWindowTest, AccountPopoversFollowTheUser) {
    // With no user set, the account popover is the sign-in form.
    window->showSignIn();
    EXPECT_NE(qobject_cast<QVSignInViewController*>(popoverContent()), nullptr);
    EXPECT_TRUE(window->isPresentingUserInformation());
    window->signInButtonClicked();
    EXPECT_EQ(window->popover(), nullptr) << "a second click closes it";
    EXPECT_FALSE(window->isPresentingUserInformation());

    // Signing in from the popover closes it and shows the name on the button.
    window->showSignIn();
    // The user is in place before the notification goes out, since the window reads the name while
    // handling it.
    user = std::make_shared<QVUser>();
    user->setUsername(u"jo"_s);
    post(QString(QVAPIUserDidChangeNotification));
    EXPECT_EQ(window->popover(), nullptr);
    EXPECT_EQ(window->signInButton()->text(), u"jo"_s);

    // The same button now opens the account view instead of the sign-in form, because there is a
    // user.
    window->signInButtonClicked();
    auto* account = qobject_cast<QVUserViewController*>(popoverContent());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->user(), user);
    // Called directly, in place of a click in the account view. The fake sign-out just counts, so
    // user stays set for the steps that follow.
    window->userViewControllerDidSignOut(*account);
    EXPECT_EQ(signOuts, 1);
    // Another popover than the account's stays through a user change.
    window->closePopover();
    window->setLibraries({std::make_shared<Library>(u"Movies"_s)});
    window->libraryButtonClicked();
    // A user change closes the account's popover only; here the library list is open and must
    // survive it.
    post(QString(QVAPIUserDidChangeNotification));
    EXPECT_NE(window->libraryListViewController(), nullptr);
}

TEST_F(MainWindowTest, ReloadFollowsWhatTheTopPageSays) {
    // Just an explicit no disables the command; an unset answer enables it as a yes does.
    struct Case {
        std::optional<bool> answer;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
    for (const Case& c : cases) {
        auto* page = new ReloadablePage(c.answer);
        window->navigationController()->setRootViewController(page, false);
        EXPECT_EQ(window->canReload(), c.enabled);
        window->reload();
        // Holds for the page that answered no as well: the answer decides whether the command is
        // enabled, while reload() itself reaches the page in each case.
        EXPECT_EQ(page->reloads, 1);
    }
    // A plain widget does not implement QVReloadable, so there is nobody to ask.
    window->navigationController()->setRootViewController(new QWidget, false);
    EXPECT_TRUE(window->canReload()) << "a page that does not answer leaves it enabled";
}

TEST_F(MainWindowTest, SwitchingLibrariesCancelsTheOldImageRequest) {
    // Nothing listens on port 1: the request stays pending until the loop turns.
    window->setLibrary(std::make_shared<Library>(u"A"_s, QUrl(u"http://127.0.0.1:1/a.png"_s)));
    // Taken before the switch, because afterwards the window no longer gives out this request and
    // its cancelled state could not be read.
    const auto first = window->libraryImageRequest();
    ASSERT_NE(first, nullptr);
    // B has no image, so no new request takes the old one's place and the null check below shows
    // that the old one was let go.
    window->setLibrary(std::make_shared<Library>(u"B"_s));
    EXPECT_TRUE(first->isCancelled());
    EXPECT_EQ(window->libraryImageRequest(), nullptr);
    // A failed request leaves the button without an image.
    window->setLibrary(std::make_shared<Library>(u"C"_s, QUrl(u"http://127.0.0.1:1/c.png"_s)));
    // Gives the refused connection time to fail and the window time to handle it; without this the
    // icon would be null merely because nothing had happened yet.
    qvtest::spinEventLoop(300ms);
    EXPECT_TRUE(window->libraryButton()->icon().isNull());
}

TEST_F(MainWindowTest, AnErrorWithoutATitleIsTitledError) {
    window->showErrorMessageWithTitle(QString(), u"It broke"_s);
    QMessageBox* alert = nullptr;
    // The alert may come up only once the event loop runs. The assignment inside the condition
    // leaves the box that was found in alert for the checks below.
    ASSERT_TRUE(qvtest::waitUntil([&] { return (alert = shownAlert()) != nullptr; }, 5s));
    EXPECT_EQ(alert->text(), u"Error"_s);
    EXPECT_EQ(alert->informativeText(), u"It broke"_s);
    // Closes the box, so that shownAlert() cannot find it again in a later test.
    alert->done(0);
}

// With Twitch out of reach (a closed port), its library brings an alert on the main window
// that says Twitch could not be reached, and why, and that is wide enough for the title a
// window manager gives it beside its buttons. It was 141 px wide, its title elided to
// "Q… o", its text only "Connection refused".
TEST_F(MainWindowTest, AnUnreachableTwitchSaysSoInAnAlertWideEnoughForItsTitle) {
    const QUrl closed(u"http://127.0.0.1:9"_s);
    // The three endpoints with an address share the closed port, so whichever of them is asked
    // first refuses the connection.
    auto twitch = std::make_shared<QVTwitchLibrary>(QVTwitchEndpoints{closed, closed, closed, QUrl()});
    auto controller = QVLibraryController::create(nullptr, window.get(), {}, QVLibraryController::Registry{});
    // Choosing the library makes the controller load it, and the alert comes from that load
    // failing.
    controller->selectLibrary(twitch);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (alert = shownAlert()) != nullptr; }, 10s)) << "no alert";
    // Title and detail are joined, so the checks hold whichever of the two carries the phrase.
    const QString said = alert->text() + u'\n' + alert->informativeText();
    EXPECT_TRUE(said.contains(u"Twitch could not be reached"_s)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"Connection refused"_s)) << said.toStdString();
    // The title a window manager shows: the alert's own, else the program's name.
    const QString title = alert->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : alert->windowTitle();
    // The width needed depends on the title, so it is worked out for the one that would be shown.
    // The fixed minimum is checked as well, since a short title might ask for less.
    const int bar = QVAlert::minimumWidthForTitle(title);
    EXPECT_GE(alert->width(), bar) << "\"" << title.toStdString() << "\" needs " << bar << " px of title bar";
    EXPECT_GE(alert->width(), QVAlert::MinimumWidth);
    alert->done(0);
}
