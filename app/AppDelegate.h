#pragma once
// The application delegate: it drives start-up as a named list of steps, owns the
// long-lived controllers (main window, library controller, volume libraries, pasteboard
// watcher, preferences window, menus), makes player windows for the players controller,
// passes library changes to the main window and the library controller, shares the
// notification centre between the events manager and the sleep timer, serves the menus,
// and runs the shut-down sequence once, with the event loop turning, whichever road
// ends the program (Quit, the last window closed, SIGTERM or SIGINT, the session's end).
// Main thread only.

#include "app/QVAppMenu.h"
#include "libraries/QVLibrariesRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "playback/QVPlayersControllerDelegate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVDevicesManager;
class QVLibraryController;
class QVMainWindowController;
class QVPasteboardWatcher;
class QVPlayersController;
class QVPlayerWindow;
class QVSettingsWindowController;
class QVVolumeLibraries;
class QWidget;

// Where a user notification goes: the events manager's carry QVEventsManagerNotification.
enum class QVNotificationRoute { EventsManager, SleepManager };
[[nodiscard]] QVNotificationRoute routeForNotification(const QVariantMap& userInfo);

class AppDelegate : public QVPlayersControllerDelegate,
                    public QVLibrariesRegistryDelegate,
                    public platform::UserNotificationCenterDelegate,
                    public QVMenuHandler,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    struct Step {
        QString name;
        std::function<void()> run;
    };
    // Told each step's name before it runs; false skips the step (tests record the order).
    using StepObserver = std::function<bool(const QString& name)>;

    // The engine's start-up arguments, registered (never written) under "VLCParams".
    static const QStringList DefaultVLCParams;
    static void registerDefaults();
    // Registers the second playback engine with the player window.
    static void registerServices();
    // What the program registers as its classes load, in that order: the companion
    // server's browse, the libraries' services and classes, the quality of downloads, the
    // defaults and the second engine. Nothing before this starts work.
    static void registerLoadedClasses();

    // The controller offers the manager's renderers to its players; each addition or removal
    // the manager posts makes it hand them the new list.
    static void connectDevicesManager(QVPlayersController& controller,
                                      const std::shared_ptr<QVDevicesManager>& manager);

    AppDelegate();
    ~AppDelegate() override;

    // The three calls of a run, and the steps they are made of.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    std::vector<Step> willFinishLaunchingSteps();
    std::vector<Step> didFinishLaunchingSteps();
    // Once the event loop has ended, while its objects still exist: the shut-down steps
    // that must follow the loop.
    void applicationDidLeaveEventLoop();
    std::vector<Step> afterEventLoopSteps();
    void setStepObserver(StepObserver observer) { m_stepObserver = std::move(observer); }

    // Ends the program: the shut-down sequence (once), then the event loop with exitStatus().
    void terminate();
    // The same, asked by the user (Quit, the last window closed): what the shut-down has
    // to say may then wait for an answer.
    void terminateAsked();
    bool hasTerminated() const { return m_terminated; }
    // The most the shut-down waits for the database's exchange (5 s), in slices of 10 ms.
    void setTerminationWaitLimit(std::chrono::milliseconds limit) { m_terminationWaitLimit = limit; }
    int terminationSlices() const { return m_terminationSlices; }
    // Makes every quitting road of the application end in terminate().
    void quitOnApplicationSignals();

    // Whether the main window shows at launch (a start with files to play leaves it hidden).
    void setShowsMainWindowAtLaunch(bool shows) { m_showsMainWindowAtLaunch = shows; }
    // What the program was started with (paths or URLs), opened as soon as the players
    // controller can take them.
    void setLaunchArguments(const QList<QByteArray>& arguments) { m_launchArguments = arguments; }
    // When set (the program plays the files it was given, with no main window), an
    // alert answered while no other window shows ends the program with status 1.
    void setEndsWhenAnAlertLeavesNoWindow(bool ends) { m_endsWhenAnAlertLeavesNoWindow = ends; }
    // 1 once an answered alert has ended the program, or when play positions could not
    // be saved at quit; else 0.
    int exitStatus() const { return m_exitStatus; }
    // Shows the controller's alert, watching it as set above.
    void showAlert(const std::optional<QString>& title, const QString& message);
    // Says what the shut-down found wrong, once.
    void sayOnQuit(const QString& title, const QString& message);

    QVMainWindowController* mainWindowController() const { return m_mainWindowController.get(); }
    QVLibraryController* mainLibraryController() const { return m_mainLibraryController.get(); }
    QVSettingsWindowController* settingsWindowController() const;
    QVVolumeLibraries* volumeLibraries() const { return m_volumeLibraries.get(); }
    QVPasteboardWatcher* pasteboardWatcher() const { return m_pasteboardWatcher.get(); }
    QVAppMenu* appMenu() const { return m_appMenu.get(); }

    // Opening (files, URLs, the open panel and the open-URL dialog).
    // A command-line argument, as the bytes it came as, as a URL: an existing path, or
    // anything without a scheme, as the file URL of those bytes (a file name need not be
    // UTF-8); anything else as it reads.
    [[nodiscard]] static QUrl urlWithArgument(const QByteArray& argument);
    // Opens one argument in a player; false, with an alert naming it, when the controller
    // refuses it.
    bool openArgument(const QByteArray& argument);
    // The alert for something handed over that cannot be opened.
    void showCannotOpen(const QString& what);
    // What the desktop or a second start hands over: each file URL, in order, as one
    // player.
    void openFiles(const QList<QUrl>& urls);
    // The files given at launch are on their way (identified on workers, while the main
    // thread waits for them): makes the window the first of them will play in.
    void applicationDidOpenLaunchFiles();
    // A URL the controller refuses gets an alert naming it.
    void openURL(const QUrl& url);
    // File URLs go to openFiles, in order; every other URL to openURL.
    void openURLs(const QList<QUrl>& urls);
    // The open panel: a chosen file joins the desktop's recent files and plays.
    void openDocument();
    void performOpen(const QUrl& url);
    // The open-URL dialog: an address the players controller took goes to the front of
    // "url-history".
    void openURLClicked();
    // An Activate from the desktop or a second start.
    bool applicationShouldHandleReopen();
    // The main window, then the player windows, then those that play, in front.
    void bringWindowsToTheFront();
    // Asks whether to play a link found on the clipboard.
    void askForOpeningPasteboardURL(const QUrl& url);

    // Notifications the delegate observes.
    void settingWasChanged(const QString& name, const QVariant& value);
    void showSignIn();
    void settingsOpenTab(const QString& identifier);

    // Menus.
    void openSettings();
    void showHelp();
    void toggleFloatOnTop();
    void subtitlesSizeSelected(int size);
    QVMenuItemState validateMenuCommand(QVMenuCommand command) override;
    void performMenuCommand(QVMenuCommand command, int tag) override;

    // QVPlayersControllerDelegate
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController& controller) override;
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&,
                                                          const platform::Error&) override {}

    // QVLibrariesRegistryDelegate
    void librariesRegistryDidAddLibrary(QVLibrariesRegistry&, const QVLibraryPtr&) override {}
    void librariesRegistryDidRemoveLibrary(QVLibrariesRegistry&, const QVLibraryPtr&) override {}
    void librariesRegistryDidSelectLibrary(QVLibrariesRegistry&, const QVLibraryPtr& library) override;
    void librariesRegistryDidUpdateLibraries(QVLibrariesRegistry&, const QList<QVLibraryPtr>& libraries) override;

    // The shared notification centre's delegate: the events manager's notifications go to
    // it, every other one (the sleep timer's) to the sleep manager.
    bool shouldPresentNotification(const std::shared_ptr<platform::UserNotification>& notification) const;
    void didDeliverNotification(const std::shared_ptr<platform::UserNotification>& notification) override;
    void didActivateNotification(const std::shared_ptr<platform::UserNotification>& notification) override;

private:
    void runSteps(const std::vector<Step>& steps);
    void observeNotifications();
    static void plugSignInPrompt();
    void preloadLibVLC();
    void makeMainWindow();
    void makePasteboardWatcher();
    void openLaunchArguments();
    void initializeLibraries();
    void waitForTerminationTasks();
    void waitForKeptListings();
    std::shared_ptr<QVPlayerWindow> makePlayerWindow();
    void sayUnsavedPositions();

    StepObserver m_stepObserver;
    // Connections of the delegate's own (signals, timers) end with it.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QVAppMenu> m_appMenu;
    std::unique_ptr<QVMainWindowController> m_mainWindowController;
    std::shared_ptr<QVLibraryController> m_mainLibraryController;
    std::shared_ptr<QVLibrariesRegistry> m_librariesRegistry;
    std::unique_ptr<QVVolumeLibraries> m_volumeLibraries;
    std::unique_ptr<QVPasteboardWatcher> m_pasteboardWatcher;
    QPointer<QVSettingsWindowController> m_settingsWindowController;
    std::vector<platform::ScopedObserver> m_observers;
    std::chrono::milliseconds m_terminationWaitLimit{5000};
    int m_terminationSlices = 0;
    bool m_terminated = false;
    bool m_showsMainWindowAtLaunch = true;
    QList<QByteArray> m_launchArguments;
    // A player window made ahead, while the files given at launch are identified: the
    // next player asked for takes it.
    std::shared_ptr<QVPlayerWindow> m_preparedPlayerWindow;
    int m_playerWindowsMade = 0;
    bool m_endsWhenAnAlertLeavesNoWindow = false;
    bool m_quitAskedByUser = false;
    int m_exitStatus = 0;
};
