// Program entry: starts the Qt application; with arguments it plays each one (a
// path or a URL) in a player window, without them it shows the main window.
// SIGINT and SIGTERM end the event loop cleanly, so that a headless run
// (QT_QPA_PLATFORM=offscreen) stops like a closed window, with positions saved.

#include "NoticeKit/NKMessage.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/QVAppOpener.h"
#include "app/QVTallyEventsSink.h"
#include "casting/QVLibrariesUPnPBridge.h"
#include "catalogue/QVDatabase.h"
#include "crashsdk/Faultline.h"
#include "crashsdk/Keel.h"
#include "crashsdk/tally/Tally.h"
#include "libraries/QVCatalogueFilesParser.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLibrariesServices.h"
#include "libraries/QVLiveLibraries.h"
#include "platform/appinstance/SingleInstance.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/vlc/VideoProcess.h"
#include "torrents/QVTraitsParser.h"
#include "torrents/QVServerManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// What the program was asked to open: its arguments less the login marker.
QStringList launchArguments() {
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments.removeAll(QVAppOpener::OpenedAtLoginArgument);
    return arguments;
}

// A second start hands its arguments to the running instance and ends: 0 when the
// instance took them, 1 (with the reason on standard error) when it did not answer.
int handOverToRunningInstance(const QStringList& arguments) {
    QStringList uris;
    for (const QString& argument : arguments)
        uris << AppDelegate::urlWithArgument(argument).toString(QUrl::FullyEncoded);
    const auto error = platform::SingleInstance::forward(QDBusConnection::sessionBus(), uris, std::chrono::seconds(25));
    if (!error)
        return 0;
    std::fprintf(stderr, "quenvo: the running instance did not take the request: %s\n", error->toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    platform::vlc::prepareProcessForVideo();
    platform::prepareProcess();
    QApplication app(argc, argv);
    const QStringList arguments = launchArguments();
    // One instance per session: calls from the desktop and later starts come through the
    // bus once the delegate exists (they are delivered on a later turn of the event loop).
    std::weak_ptr<AppDelegate> weakDelegate;
    QPointer<QWidget> mainWindow;
    platform::SingleInstance instance(
        QDBusConnection::sessionBus(),
        {[&weakDelegate](const QList<QUrl>& urls) {
             if (const auto delegate = weakDelegate.lock())
                 delegate->openURLs(urls);
         },
         [&mainWindow] {
             if (mainWindow) {
                 mainWindow->show();
                 mainWindow->raise();
                 mainWindow->activateWindow();
             }
         }});
    if (instance.claim() == platform::SingleInstance::Claim::Taken)
        return handOverToRunningInstance(arguments);
    // The crash-reporting kit starts first, with the application's icon to describe it;
    // a bundle information without a valid "Keel" dictionary ends the program here.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quenvo/icon.png")));
    Keel::sharedSDK().setDebug(false);
    Tally::sharedInstance(); // the analytics kit, registered before the kit starts
    Keel::with({Faultline::sharedInstance()});
    QVEventsLogger::setSink(std::make_shared<QVTallyEventsSink>());
    // The companion server manager browses the network from the start.
    QVServerManager::sharedManager();
    QApplication::setApplicationName(QStringLiteral("Quenvo"));
    quitOnTerminationSignals(app);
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
    QVLiveLibraries::registerLibraryClasses();
    // Downloads are recorded with the quality their release names announce.
    QVDatabase::setSharedQualityFunction(&QVTraitsParser::parseQualityWithFilename);
    AppDelegate::registerDefaults();
    AppDelegate::registerServices();
    auto delegate = std::make_shared<AppDelegate>();
    weakDelegate = delegate;
    delegate->setEndsWhenAnAlertLeavesNoWindow(!arguments.isEmpty());
    delegate->applicationDidFinishLaunching();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [delegate] { delegate->applicationWillTerminate(); });

    std::unique_ptr<QVMainWindow> window;
    if (arguments.isEmpty()) {
        window = std::make_unique<QVMainWindow>();
        mainWindow = window.get();
        window->show();
        NKMessage::scheduleMessagePresentation();
    }
    for (const QString& argument : arguments)
        if (!delegate->openArgument(argument))
            std::fprintf(stderr, "quenvo: cannot open %s\n", argument.toLocal8Bit().constData());
    const int status = QApplication::exec();
    // Stop the companion program and the browse while the event loop's objects still exist.
    QVServerManager::setSharedManager(nullptr);
    // The loop may have been ended by the last window closing as well: a failure stands.
    return std::max(status, delegate->exitStatus());
}
