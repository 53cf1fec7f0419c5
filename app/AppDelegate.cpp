// Start-up: the classes registered as they load, then the two lists of named steps.

#include "app/AppDelegate.h"

#include "browse/QVEventsManager.h"
#include "catalogue/QVAPI.h"
#include "app/QVLib.h"
#include "app/QVMainWindowController.h"
#include "app/QVPasteboardWatcher.h"
#include "browse/QVSettingsWindowController.h"
#include "app/QVTallyEventsSink.h"
#include "app/QVVolumeLibraries.h"
#include "casting/QVDevicesManager.h"
#include "casting/QVLibrariesUPnPBridge.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/imdb/IMDBKVCache.h"
#include "catalogue/imdb/IMDBURLSession.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "crashsdk/Faultline.h"
#include "app/QVCrashPromptPresenter.h"
#include "crashsdk/Keel.h"
#include "crashsdk/tally/Tally.h"
#include "libraries/QVCatalogueFilesParser.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVFilesListing.h"
#include "libraries/QVLibrariesServices.h"
#include "libraries/QVLibraryController.h"
#include "browse/QVImageGenerator.h"
#include "browse/QVItemPageController.h"
#include "browse/QVItemView.h"
#include "browse/QVItemViewController.h"
#include "libraries/QVLiveLibraries.h"
#include "NoticeKit/NKMessage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/UserNotification.h"
#include "playback/QVAVPlayer.h"
#include "playback/QVEnginesPreload.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayersController.h"
#include "playback/QVSleepManager.h"
#include "playback/QVVLCPlayerOptions.h"
#include "player/QVPlayerWindow.h"
#include "torrents/QVAutomaticDownloader.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/QVServerManager.h"
#include "torrents/QVTorrentItem.h"
#include "torrents/QVTraitsParser.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVDialog.h"
#include "widgets/QVFocusReturn.h"
#include "widgets/QVSheetWindow.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

// Linux has neither of the Mac engine's video output and dialog provider.
const QStringList AppDelegate::DefaultVLCParams{
    u"--play-and-pause"_s, u"--no-color"_s,   u"--no-video-title-show"_s,   u"--avi-index=2"_s,
    u"--verbose=1"_s,      u"--no-sout-keep"_s, u"--text-renderer=freetype"_s,
};

void AppDelegate::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults({{u"VLCParams"_s, DefaultVLCParams}});
}

void AppDelegate::registerServices() {
    // Media the GStreamer engine takes (probe accepted, SRT captions only) play there.
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{
        [](const QVMedia& media) { return QVAVPlayer::supportsMedia(media); },
        [] { return std::make_shared<QVAVPlayer>(); }});
}

void AppDelegate::registerLoadedClasses() {
    // The companion server manager browses the network from the start.
    QVServerManager::sharedManager();
    registerLibrariesServices();
    // Libraries identify their files through the catalogue and the product service.
    QVLibrariesRegistry::Services libraryServices;
    libraryServices.parserFactory = [] { return std::make_shared<QVCatalogueFilesParser>(); };
    // Media servers on the network become libraries through the shared UPnP control point.
    libraryServices.upnp = QVLibrariesUPnPBridge::create();
    // Live TV: one library per source of the product service, loaded once the registry is made;
    // then the Twitch and British live-TV libraries, which need no set-up.
    QVLiveLibraries::setLoaderHook(libraryServices);
    QVLibrariesRegistry::setSharedServices(std::move(libraryServices));
    // A start over files seen before lists them as they were, while the parse runs.
    QVFilesLibrary::setListingStore(QVFilesListing::storeInSharedCache());
    QVLiveLibraries::registerLibraryClasses();
    // Downloads are recorded with the quality their release names announce.
    QVDatabase::setSharedQualityFunction(&QVTraitsParser::parseQualityWithFilename);
    registerDefaults();
    registerServices();
}

void AppDelegate::connectDevicesManager(QVPlayersController& controller,
                                        const std::shared_ptr<QVDevicesManager>& manager) {
    // The controller observes the manager's notifications by name; it re-reads this source then.
    std::weak_ptr<QVDevicesManager> weakManager = manager;
    controller.setPlayerDevicesSource([weakManager] {
        const auto strong = weakManager.lock();
        return strong ? strong->playerDevices() : QVPlayersController::DeviceList();
    });
}

AppDelegate::AppDelegate()
    : m_context(std::make_unique<QObject>()) {}

AppDelegate::~AppDelegate() {
    m_observers.clear();
    if (m_librariesRegistry)
        m_librariesRegistry->setDelegate({});
}

void AppDelegate::runSteps(const std::vector<Step>& steps) {
    // Under QV_DEBUG each step says how long it took: where a start's time goes.
    const bool timed = QVDebugLogEnabled(u"startup");
    QElapsedTimer clock;
    for (const Step& step : steps) {
        if (m_stepObserver && !m_stepObserver(step.name))
            continue;
        clock.start();
        step.run();
        if (timed)
            QVDebugLog(u"startup", u"%1 took %2 ms"_s, step.name, clock.elapsed());
    }
}

void AppDelegate::applicationWillFinishLaunching() {
    runSteps(willFinishLaunchingSteps());
}

void AppDelegate::applicationDidFinishLaunching() {
    runSteps(didFinishLaunchingSteps());
}

void AppDelegate::applicationDidLeaveEventLoop() {
    runSteps(afterEventLoopSteps());
}

// After the event loop, while its objects still exist.
std::vector<AppDelegate::Step> AppDelegate::afterEventLoopSteps() {
    return {
        // The companion program and its browse stop before the objects they post to go.
        {u"stopCompanionServer"_s, [] { QVServerManager::setSharedManager(nullptr); }},
    };
}

// The URL handler is no step here: the program exports it before any step, to find out
// whether it is the one instance of the session.
std::vector<AppDelegate::Step> AppDelegate::willFinishLaunchingSteps() {
    return {
        // On a worker, so that the first grid's cells find the badges' database and the
        // image caches open.
        {u"openItemViewStores"_s, [] { QVItemView::openStoresInBackground(); }},
        {u"registerCrashOnExceptionsDefault"_s,
         [] { platform::UserDefaults::standard().registerDefaults({{u"NSApplicationCrashOnExceptions"_s, true}}); }},
        // A bundle information without a valid "Keel" dictionary ends the program here.
        {u"startCrashReporting"_s,
         [] {
             Keel::sharedSDK().setDebug(false);
             Tally::sharedInstance(); // the analytics kit, registered before the kit starts
             Faultline::sharedInstance().setAlertPresenter(std::make_shared<QVCrashPromptPresenter>());
             Keel::with({Faultline::sharedInstance()});
             // The threads' signal stacks and queue labels: main() sets their hooks.
             QVEventsLogger::setSink(std::make_shared<QVTallyEventsSink>());
         }},
        {u"setTitleInfoCache"_s, [] { IMDBURLSession::setCache(std::make_shared<IMDBKVCache>()); }},
        {u"becomeNotificationCenterDelegate"_s,
         [this] { QVSleepManager::sharedManager().notificationCenter().setDelegate(this); }},
        {u"initializeLibrary"_s, [] { QVLib::initializeLibrary(); }},
        {u"observeNotifications"_s, [this] { observeNotifications(); }},
        {u"plugSignInPrompt"_s, [] { plugSignInPrompt(); }},
        {u"prepareSubtitlesMenu"_s,
         [this] {
             m_appMenu = std::make_unique<QVAppMenu>(*this);
             m_appMenu->prepareSubtitlesMenu(
                 QVSettingsManager::sharedManager().valueForSetting(QVSettingsKey::SubtitlesSize).toLongLong());
         }},
        // Unchecked; the command goes to the window in front, validated as it fires.
        {u"prepareFloatOnTopMenuItem"_s, [this] { m_appMenu->action(QVMenuCommand::FloatOnTop)->setChecked(false); }},
        {u"becomePlayersControllerDelegate"_s,
         [this] {
             const auto& controller = QVPlayersController::sharedController();
             controller->setDelegate(weak_from_this());
             controller->setAlertSink([weak = weak_from_this()](const std::optional<QString>& title,
                                                                const QString& message) {
                 if (const auto self = weak.lock())
                     self->showAlert(title, message);
                 else
                     ErrorQV::showErrorAlertWithTitle(title, message);
             });
             // Magnet links, "playback://" links and .torrent files play through the companion.
             controller->setTorrentOperations({[](const QUrl& url) { return QVTorrentItem::supportsURL(url); },
                                               [](const QUrl& url) -> std::shared_ptr<QVAsyncFile> {
                                                   return QVTorrentItem::torrentItemWithURL(url);
                                               }});
         }},
        // The files the program was started with start on their way here: what follows,
        // the main window among it, is made while they are identified.
        {u"openLaunchFiles"_s, [this] { openLaunchArguments(); }},
        {u"makeMainWindow"_s, [this] { makeMainWindow(); }},
        {u"makeMainLibraryController"_s,
         [this] {
             QVLibraryController::Players players;
             players.addPlayerWithItem = [](const std::shared_ptr<QVItem>& item) {
                 QVPlayersController::sharedController()->addPlayerWithItem(item);
             };
             players.addPlayerWithURL = [](const QUrl& url) {
                 QVPlayersController::sharedController()->addPlayerWithURL(url);
             };
             // The libraries folder sits below the pages: item pages and poster prefetching
             // are plugged in here.
             QVLibraryController::setItemControllerFactory(
                 [](const std::shared_ptr<QVItem>& item, QVItemViewer* viewer) -> std::shared_ptr<QVItemController> {
                     return QVItemPageController::create(item, viewer);
                 });
             QVGroupController::setPosterPrefetch(&QVImageGenerator::prefetchImagesWithImdbIDs);
             m_mainLibraryController =
                 QVLibraryController::create(nullptr, m_mainWindowController.get(), std::move(players));
         }},
        {u"becomeLibrariesRegistryDelegate"_s,
         [this] {
             m_librariesRegistry = QVLibrariesRegistry::sharedRegistry();
             m_librariesRegistry->setDelegate(weak_from_this());
             // Libraries added before are not reported: the window takes the list as it is.
             librariesRegistryDidUpdateLibraries(*m_librariesRegistry, m_librariesRegistry->libraries());
         }},
        // Renderers on the network are offered to every player window.
        {u"startDevicesManager"_s,
         [] { connectDevicesManager(*QVPlayersController::sharedController(), QVDevicesManager::sharedManager()); }},
        // A start with files has opened them already: the libraries' walks and the main
        // thread's share of them wait for a later turn, after what the files need first.
        {u"initializeLibraries"_s,
         [this] {
             if (m_showsMainWindowAtLaunch) {
                 initializeLibraries();
                 return;
             }
             platform::dispatchAsyncMain([weak = weak_from_this()] {
                 if (const auto self = weak.lock())
                     self->initializeLibraries();
             });
         }},
        {u"preloadLibVLC"_s, [this] { preloadLibVLC(); }},
    };
}

std::vector<AppDelegate::Step> AppDelegate::didFinishLaunchingSteps() {
    return {
        {u"scheduleMessagePresentation"_s, [] { NKMessage::scheduleMessagePresentation(); }},
        {u"bringWindowsToTheFront"_s, [this] { bringWindowsToTheFront(); }},
        {u"startCheckingPasteboardIfNeeded"_s,
         [this] {
             makePasteboardWatcher();
             m_pasteboardWatcher->startCheckingPasteboardIfNeeded();
         }},
        {u"searchAndScheduleAutomaticDownloads"_s,
         [] { QVAutomaticDownloader::sharedDownloader()->searchAndScheduleIfNeeded(); }},
    };
}

// A subscription without a signed-in user asks for one: the message, then the main
// window's sign-in popover.
void AppDelegate::plugSignInPrompt() {
    QVAPI::sharedAPI()->setSignInPrompt([](const QString& title, const QString& message) {
        QVDialog::okDialogWithTitle(title, message, [] { QVEventsManager::requestSignIn(); });
    });
}

void AppDelegate::observeNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observe = [&center, this](QLatin1StringView name, platform::NotificationCenter::Observer observer) {
        m_observers.emplace_back(center, center.addObserver(QString(name), nullptr, std::move(observer)));
    };
    observe(QVSettingsDidChangeNotification, [this](const platform::Notification& notification) {
        settingWasChanged(notification.userInfo.value(QString(QVSettingsChangeName)).toString(),
                          notification.userInfo.value(QString(QVSettingsChangeValue)));
    });
    observe(QVEventsManagerRequestSignInNotification, [this](const platform::Notification&) { showSignIn(); });
    observe(QVSettingsWindowControllerOpenTabNotification, [this](const platform::Notification& notification) {
        settingsOpenTab(notification.userInfo.value(QString(QVSettingsWindowControllerTabKey)).toString());
    });
}

void AppDelegate::makeMainWindow() {
    QVFocusReturn::handOnWhenWindowsHide();
    m_mainWindowController = std::make_unique<QVMainWindowController>();
    QVSheetWindow::setMainWindow(m_mainWindowController->window());
    if (m_appMenu)
        m_mainWindowController->setMenuBar(m_appMenu->menuBar());
    if (m_showsMainWindowAtLaunch)
        m_mainWindowController->showWindow();
}

void AppDelegate::initializeLibraries() {
    if (!m_librariesRegistry)
        m_librariesRegistry = QVLibrariesRegistry::sharedRegistry();
    m_volumeLibraries = std::make_unique<QVVolumeLibraries>(m_librariesRegistry);
    m_volumeLibraries->initializeLibraries();
}

void AppDelegate::preloadLibVLC() {
    registerDefaults();
    // Loading the engine's plugins takes a while: done ahead of the first player, in the
    // instance that the media parser and the first engine then share.
    preloadLibVLCInBackground(QVVLCPlayerOptions::newPlayerOptions());
}

void AppDelegate::makePasteboardWatcher() {
    if (m_pasteboardWatcher)
        return;
    QVPasteboardWatcher::Hooks hooks;
    hooks.isEnabled = [] {
        return QVSettingsManager::sharedManager().valueForSetting(QVSettingsKey::AskForOpeningTorrent).toBool();
    };
    hooks.isTorrentURL = [](const QUrl& url) { return QVTorrentItem::supportsURL(url); };
    hooks.offer = [weak = weak_from_this()](const QUrl& url) {
        if (const auto self = weak.lock())
            self->askForOpeningPasteboardURL(url);
    };
    m_pasteboardWatcher = std::make_unique<QVPasteboardWatcher>(QGuiApplication::clipboard(), std::move(hooks));
}

std::shared_ptr<QVPlayerWindow> AppDelegate::makePlayerWindow() {
    auto window = QVPlayerWindow::create();
    if (m_appMenu)
        m_appMenu->addShortcutsTo(window.get());
    return window;
}

void AppDelegate::openLaunchArguments() {
    if (m_launchArguments.isEmpty())
        return;
    const int windowsBefore = m_playerWindowsMade;
    for (const QByteArray& argument : std::as_const(m_launchArguments))
        if (!openArgument(argument))
            std::fprintf(stderr, "quenvo: cannot open %s\n", argument.constData());
    // (A torrent or a stream that is resolved in its window has its window already.)
    if (m_playerWindowsMade == windowsBefore)
        applicationDidOpenLaunchFiles();
}

void AppDelegate::applicationDidOpenLaunchFiles() {
    // Building a player window (its controls, their images, its native window) takes a
    // good part of the road to the first frame: done while nothing else needs the main
    // thread, it is not on that road.
    if (!m_preparedPlayerWindow) {
        m_preparedPlayerWindow = makePlayerWindow();
        m_preparedPlayerWindow->winId();
    }
}

std::shared_ptr<QVPlayer> AppDelegate::playerInstanceForController(QVPlayersController&) {
    auto window = m_preparedPlayerWindow ? std::exchange(m_preparedPlayerWindow, nullptr) : makePlayerWindow();
    ++m_playerWindowsMade;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void AppDelegate::librariesRegistryDidSelectLibrary(QVLibrariesRegistry&, const QVLibraryPtr& library) {
    if (m_mainLibraryController)
        m_mainLibraryController->selectLibrary(library);
}

void AppDelegate::librariesRegistryDidUpdateLibraries(QVLibrariesRegistry&, const QList<QVLibraryPtr>& libraries) {
    if (m_mainWindowController)
        m_mainWindowController->setLibraries(libraries);
}

QVNotificationRoute routeForNotification(const QVariantMap& userInfo) {
    return userInfo.value(QString(QVEventsManagerNotification)).toBool() ? QVNotificationRoute::EventsManager
                                                                          : QVNotificationRoute::SleepManager;
}

bool AppDelegate::shouldPresentNotification(const std::shared_ptr<platform::UserNotification>& notification) const {
    if (routeForNotification(notification->userInfo) == QVNotificationRoute::EventsManager)
        return QVEventsManager::sharedManager().shouldPresentNotification(notification);
    return true;
}

void AppDelegate::didDeliverNotification(const std::shared_ptr<platform::UserNotification>& notification) {
    if (routeForNotification(notification->userInfo) == QVNotificationRoute::EventsManager)
        QVEventsManager::sharedManager().didDeliverNotification(notification);
    else
        QVSleepManager::sharedManager().handleDeliveredNotification(notification);
}

void AppDelegate::didActivateNotification(const std::shared_ptr<platform::UserNotification>& notification) {
    if (routeForNotification(notification->userInfo) == QVNotificationRoute::EventsManager)
        QVEventsManager::sharedManager().didActivateNotification(notification);
    else
        QVSleepManager::sharedManager().handleActivatedNotification(notification);
}
