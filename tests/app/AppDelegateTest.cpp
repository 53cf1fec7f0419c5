// The application delegate, offscreen: the order of start-up, the shut-down wait, the
// menus and their validation, notifications it routes and observes.

#include "app/AppDelegate.h"
#include "app/QVAppMenu.h"
#include "browse/QVEventsManager.h"
#include "browse/QVSettingsWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "app/QVLib.h"
#include "app/QVMainWindowController.h"
#include "app/QVPasteboardWatcher.h"
#include "accounts/QVSignInViewController.h"
#include "app/QVVolumeLibraries.h"
#include "libraries/QVLocalFilesSource.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVItem.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "core/sqdb/SQDatabase.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/QVPlayersController.h"
#include "tests/support/TestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs only the named steps of a delegate (and records every name it is asked about).
struct StepFilter {
    explicit StepFilter(QStringList names = {}) : run(std::move(names)) {}
    QStringList run;
    QStringList seen;
    AppDelegate::StepObserver observer() {
        return [this](const QString& name) {
            seen << name;
            return run.contains(name);
        };
    }
};

// Answers every command as told and records what is performed.
struct MenuHandler : QVMenuHandler {
    bool enabled = true;
    QList<QVMenuCommand> performed;
    QVMenuItemState validateMenuCommand(QVMenuCommand) override { return {enabled, std::nullopt}; }
    void performMenuCommand(QVMenuCommand command, int) override { performed << command; }
};

QStringList checkedSizes(const QMenu* menu) {
    QStringList checked;
    for (const QAction* item : menu->actions())
        if (item->isChecked())
            checked << item->text();
    return checked;
}

} // namespace

TEST(AppDelegateTest, StartUpRunsItsStepsInOrder) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter;
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(filter.seen, (QStringList{
                               u"openItemViewStores"_s, u"registerCrashOnExceptionsDefault"_s, u"startCrashReporting"_s,
                               u"setTitleInfoCache"_s, u"becomeNotificationCenterDelegate"_s,
                               u"initializeLibrary"_s, u"observeNotifications"_s, u"plugSignInPrompt"_s,
                               u"prepareSubtitlesMenu"_s,
                               u"prepareFloatOnTopMenuItem"_s, u"becomePlayersControllerDelegate"_s,
                               u"openLaunchFiles"_s, u"makeMainWindow"_s, u"makeMainLibraryController"_s,
                               u"becomeLibrariesRegistryDelegate"_s, u"startDevicesManager"_s,
                               u"initializeLibraries"_s, u"preloadLibVLC"_s,
                               // part two
                               u"scheduleMessagePresentation"_s, u"bringWindowsToTheFront"_s,
                               u"startCheckingPasteboardIfNeeded"_s, u"searchAndScheduleAutomaticDownloads"_s,
                           }));
    filter.seen.clear();
    delegate->applicationDidLeaveEventLoop();
    EXPECT_EQ(filter.seen, QStringList{u"stopCompanionServer"_s});
}

TEST(AppDelegateTest, VLCParamsNeverOverrideAStoredValue) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.removeObject(u"VLCParams"_s);
    AppDelegate::registerDefaults();
    EXPECT_EQ(defaults.objectForKey(u"VLCParams"_s).toStringList(), AppDelegate::DefaultVLCParams);
    EXPECT_FALSE(AppDelegate::DefaultVLCParams.contains(u"--vout=macosx"_s));
    defaults.setObject(u"VLCParams"_s, QStringList{u"--verbose=2"_s});
    AppDelegate::registerDefaults();
    EXPECT_EQ(defaults.objectForKey(u"VLCParams"_s).toStringList(), QStringList{u"--verbose=2"_s});
    defaults.removeObject(u"VLCParams"_s);
}

class ShutDownTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVLib::Collaborators c = QVLib::defaultCollaborators();
        c.synchronizeDatabase = [this](std::function<void()> done) {
            steps << u"sync"_s;
            if (answersSync) // nobody signed in: the next turn of the main queue
                QTimer::singleShot(0, [done] { done(); });
        };
        c.saveDownloads = [this] { steps << u"save downloads after %1 slices"_s.arg(delegate->terminationSlices()); };
        c.closeCaches = [this] { steps << u"close caches after %1 slices"_s.arg(delegate->terminationSlices()); };
        QVLib::setCollaborators(c);
        delegate->setTerminationWaitLimit(150ms);
    }
    void TearDown() override { QVLib::setCollaborators(QVLib::defaultCollaborators()); }

    bool answersSync = false;
    QStringList steps;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

TEST_F(ShutDownTest, AServiceThatNeverAnswersIsWaitedForUntilTheLimit) {
    QElapsedTimer elapsed;
    elapsed.start();
    delegate->applicationWillTerminate();
    EXPECT_GE(elapsed.elapsed(), 150);
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_GT(delegate->terminationSlices(), 1);
    EXPECT_EQ(steps, (QStringList{u"sync"_s, u"save downloads after 0 slices"_s, u"close caches after 0 slices"_s}));
}

TEST_F(ShutDownTest, NobodySignedInEndsAfterOneSlice) {
    answersSync = true;
    delegate->applicationWillTerminate();
    EXPECT_EQ(delegate->terminationSlices(), 1);
}

// A play position the disk would not take, still not written at quit, is said once (on
// standard error here: no screen), and the run ends with status 1.
TEST_F(ShutDownTest, APositionTheDiskWouldNotTakeIsSaidOnceAtQuit) {
    answersSync = true;
    struct File : QVItem {
        QString title() const override { return u"Film"_s; }
        qint64 itemType() const override { return TypePlayable; }
        std::optional<QString> basename() const override { return u"film.mkv"_s; }
    };
    const auto& database = QVDatabase::sharedDatabase();
    const auto diskFull = [&](bool full) {
        database->queue()->sync([&] {
            for (const QString& statement : {u"UPDATE"_s, u"INSERT"_s})
                ASSERT_TRUE(database->database()->executeUpdate(
                    full ? u"CREATE TEMP TRIGGER full_%1 BEFORE %1 ON main.position BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"_s.arg(statement)
                         : u"DROP TRIGGER temp.full_%1"_s.arg(statement)));
        });
    };
    diskFull(true);
    database->savePositionWithItem(std::make_shared<File>(), 30, 100);
    QStringList lines;
    const QVLogSink previous = QVSetLogSink([&](const QString& line) { lines << line; });
    delegate->applicationWillTerminate();
    QVSetLogSink(previous);
    diskFull(false);
    const QStringList said = lines.filter(u"film.mkv"_s);
    ASSERT_EQ(said.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(said.first().contains(u"could not be saved: database or disk is full"_s)) << said.first().toStdString();
    EXPECT_EQ(delegate->exitStatus(), 1);
}

TEST_F(ShutDownTest, EveryRoadRunsTheSequenceOnce) {
    answersSync = true;
    delegate->terminate();
    delegate->terminate();
    EXPECT_TRUE(delegate->hasTerminated());
    EXPECT_EQ(steps.count(u"sync"_s), 1);
    QCoreApplication::exit(0); // the loop terminate() asked to end is the test's own
}

TEST(AppDelegateTest, TheSubtitleSizeMenuChecksTheStoredSizeAndStoresAChoice) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter({u"prepareSubtitlesMenu"_s});
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    QVAppMenu* menu = delegate->appMenu();
    ASSERT_NE(menu, nullptr);
    menu->prepareSubtitlesMenu(1);
    ASSERT_EQ(menu->subtitlesMenu()->actions().size(), 5);
    EXPECT_EQ(checkedSizes(menu->subtitlesMenu()), QStringList{u"Small"_s});
    menu->prepareSubtitlesMenu(7);
    EXPECT_TRUE(checkedSizes(menu->subtitlesMenu()).isEmpty());

    menu->subtitlesMenu()->actions().at(3)->trigger(); // "Large"
    EXPECT_EQ(QVSettingsManager::sharedManager().valueForSetting(QString(QVSettingsKey::SubtitlesSize)).toInt(), 3);
    EXPECT_EQ(checkedSizes(menu->subtitlesMenu()), QStringList{u"Large"_s});
}

TEST(AppDelegateTest, FloatOnTopNeedsExactlyOneFloatingWindow) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter({u"prepareSubtitlesMenu"_s});
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    QAction* item = delegate->appMenu()->action(QVMenuCommand::FloatOnTop);
    std::vector<std::unique_ptr<QWidget>> windows;
    for (int floating = 0; floating <= 2; ++floating) {
        if (floating > 0) {
            windows.push_back(std::make_unique<QWidget>());
            windows.back()->setWindowFlag(Qt::WindowStaysOnTopHint);
            windows.back()->show();
        }
        item->setChecked(false);
        delegate->appMenu()->validate(item);
        EXPECT_EQ(item->isEnabled(), floating == 1) << floating;
        EXPECT_EQ(item->isChecked(), floating == 1) << floating;
    }
    // One left floating: choosing the item returns it to the normal level.
    windows.pop_back();
    delegate->appMenu()->validate(item);
    ASSERT_TRUE(item->isChecked());
    delegate->performMenuCommand(QVMenuCommand::FloatOnTop, 0);
    EXPECT_FALSE(windows.back()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(item->isChecked());
    delegate->appMenu()->validate(item);
    EXPECT_FALSE(item->isEnabled());
}

// Help hands the web site's help page to xdg-open (a script first on PATH here, which
// notes it and exits with the status given); when xdg-open fails, an alert gives the
// address, and only then.
TEST(AppDelegateTest, HelpOpensTheWebSitesHelpPageOrSaysWhereItIs) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    const auto alerts = [] {
        QList<QMessageBox*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
                shown << alert;
        return shown;
    };
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status);
        const QString noted = bin.filePath(u"opened-%1"_s.arg(status));
        QFile opener(bin.filePath(u"xdg-open"_s));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
        opener.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(noted) + "'\nexit " +
                     QByteArray::number(status) + "\n");
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile record(noted);
        // A press while the last request still runs joins it: pressed until this one runs.
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                AppDelegate().performMenuCommand(QVMenuCommand::Help, 0);
                return record.size() > 0;
            },
            10s))
            << "xdg-open was not run";
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const QUrl opened(QString::fromUtf8(record.readAll()));
        EXPECT_EQ(opened.path(), u"/help/"_s);
        if (status != 0) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return !alerts().isEmpty(); }, 10s)) << "no alert";
            // The first run, which opened the page, brought none.
            ASSERT_EQ(alerts().size(), 1);
            EXPECT_TRUE(alerts().first()->informativeText().contains(opened.toString()))
                << alerts().first()->informativeText().toStdString();
            alerts().first()->close();
        }
    }
    qputenv("PATH", path);
}

TEST(AppDelegateTest, ShortcutsAreValidatedAsTheyFireAndMenusAsTheyOpen) {
    MenuHandler handler;
    QVAppMenu menu(handler);
    QWidget window;
    menu.addShortcutsTo(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == &window; }, 5s));

    handler.enabled = false;
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(handler.performed.isEmpty());
    handler.enabled = true;
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(handler.performed, QList<QVMenuCommand>{QVMenuCommand::Open});

    // A menu shows what is valid as it opens, and leaves the shortcuts working once closed.
    QMenu* file = menu.menuBar()->actions().first()->menu();
    handler.enabled = false;
    emit file->aboutToShow();
    EXPECT_FALSE(menu.action(QVMenuCommand::Quit)->isEnabled());
    emit file->aboutToHide();
    EXPECT_TRUE(menu.action(QVMenuCommand::Quit)->isEnabled());
    delete menu.menuBar();
}

TEST(AppDelegateTest, NotificationsOfTheEventsManagerGoThereAndEveryOtherToTheSleepTimer) {
    struct Case {
        QVariantMap userInfo;
        QVNotificationRoute route;
    } cases[] = {
        {{}, QVNotificationRoute::SleepManager},
        {{{u"QVEventsManagerNotification"_s, true}}, QVNotificationRoute::EventsManager},
        {{{u"QVEventsManagerNotification"_s, false}}, QVNotificationRoute::SleepManager},
        {{{u"other"_s, true}}, QVNotificationRoute::SleepManager},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeForNotification(c.userInfo), c.route);
}

TEST(AppDelegateTest, OnlyTheTorrentSettingMovesThePasteboardWatcher) {
    const auto delegate = std::make_shared<AppDelegate>();
    delegate->settingWasChanged(QString(QVSettingsKey::AskForOpeningTorrent), true);
    ASSERT_NE(delegate->pasteboardWatcher(), nullptr);
    EXPECT_TRUE(delegate->pasteboardWatcher()->isChecking());
    delegate->settingWasChanged(u"subtitles-size"_s, false);
    EXPECT_TRUE(delegate->pasteboardWatcher()->isChecking());
    delegate->settingWasChanged(QString(QVSettingsKey::AskForOpeningTorrent), false);
    EXPECT_FALSE(delegate->pasteboardWatcher()->isChecking());
}

TEST(AppDelegateTest, AVideoFoldersChangeRescopesTheStartUpSource) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter({u"initializeLibraries"_s});
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    ASSERT_NE(delegate->volumeLibraries(), nullptr);
    const auto& source = delegate->volumeLibraries()->localFilesSource();
    const QStringList before = source->searchScopes();
    const QString folder = qvtest::testRoot() + u"/films"_s;
    delegate->settingWasChanged(u"subtitles-size"_s, QStringList{folder});
    EXPECT_EQ(source->searchScopes(), before);
    delegate->settingWasChanged(QString(QVSettingsKey::VideoFolders), QStringList{folder});
    EXPECT_EQ(source->searchScopes(), QStringList{folder});
}

TEST(AppDelegateTest, ARequestToSignInOpensTheSignInPopover) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter({u"observeNotifications"_s, u"makeMainWindow"_s});
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    ASSERT_NE(delegate->mainWindowController(), nullptr);
    QVEventsManager::requestSignIn();
    const auto* popover = delegate->mainWindowController()->popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_NE(qobject_cast<QVSignInViewController*>(popover->contentViewController()), nullptr);
}

TEST(AppDelegateTest, ASettingsTabNotificationOpensThePreferencesOnThatPane) {
    const auto delegate = std::make_shared<AppDelegate>();
    StepFilter filter({u"observeNotifications"_s});
    delegate->setStepObserver(filter.observer());
    delegate->applicationWillFinishLaunching();
    platform::NotificationCenter::defaultCenter().post(QString(QVSettingsWindowControllerOpenTabNotification), nullptr,
                                                       {{QString(QVSettingsWindowControllerTabKey), u"torrent"_s}});
    QVSettingsWindowController* preferences = delegate->settingsWindowController();
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_EQ(preferences->selectedTabIdentifier(), u"torrent"_s);
    EXPECT_EQ(preferences->windowTitle(), u"BitTorrent"_s);
    delegate->openSettings(); // the same window again
    EXPECT_EQ(delegate->settingsWindowController(), preferences);
}


namespace {

QList<QWidget*> playerWindows() {
    QList<QWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QVPlayerWindow"))
            found << window;
    return found;
}

} // namespace

// Started with files, the program opens them before the main window and the volume
// libraries: the first player's window is made while they are identified (the controller's
// first player is that window), and the libraries on a later turn.
TEST(AppDelegateTest, AStartWithFilesOpensThemFirstAndMakesThePlayerWindowWhileTheyAreIdentified) {
    const auto delegate = std::make_shared<AppDelegate>();
    const QStringList steps{u"prepareSubtitlesMenu"_s, u"becomePlayersControllerDelegate"_s, u"openLaunchFiles"_s,
                            u"makeMainWindow"_s, u"initializeLibraries"_s};
    bool mainWindowWhenOpened = true;
    delegate->setStepObserver([&](const QString& name) {
        if (name == u"openLaunchFiles"_s)
            mainWindowWhenOpened = delegate->mainWindowController() != nullptr;
        return steps.contains(name);
    });
    delegate->setShowsMainWindowAtLaunch(false);
    // Refused (an alert says so), so that nothing plays: the window is made all the same.
    delegate->setLaunchArguments({QByteArrayLiteral("quenvo://nothing")});
    const qsizetype before = playerWindows().size();
    delegate->applicationWillFinishLaunching();
    EXPECT_FALSE(mainWindowWhenOpened);
    EXPECT_NE(delegate->mainWindowController(), nullptr);
    EXPECT_EQ(delegate->volumeLibraries(), nullptr);
    ASSERT_EQ(playerWindows().size(), before + 1);
    QWidget* prepared = playerWindows().last();
    EXPECT_FALSE(prepared->isVisible());
    EXPECT_TRUE(qvtest::waitUntil([&] { return delegate->volumeLibraries() != nullptr; }, 5s));

    const auto player = delegate->playerInstanceForController(*QVPlayersController::sharedController());
    EXPECT_EQ(dynamic_cast<QWidget*>(player.get()), prepared);
    EXPECT_TRUE(prepared->isVisible());
    // The next one is made when asked for.
    const auto second = delegate->playerInstanceForController(*QVPlayersController::sharedController());
    EXPECT_NE(dynamic_cast<QWidget*>(second.get()), prepared);
    player->close();
    second->close();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QMessageBox"))
            window->close();
}
