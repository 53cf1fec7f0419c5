// Program entry: starts the Qt application and shows the main window.
// SIGINT and SIGTERM end the event loop cleanly, so that a headless run
// (QT_QPA_PLATFORM=offscreen) stops like a closed window.

#include "NoticeKit/NKMessage.h"
#include "app/MainWindow.h"
#include "catalogue/QVDatabase.h"
#include "libraries/QVCatalogueFilesParser.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLibrariesServices.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/vlc/VideoProcess.h"
#include "torrents/QVTraitsParser.h"
#include "torrents/QVServerManager.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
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

} // namespace

int main(int argc, char** argv) {
    platform::vlc::prepareProcessForVideo();
    platform::prepareProcess();
    QApplication app(argc, argv);
    // The companion server manager browses the network from the start.
    QVServerManager::sharedManager();
    QApplication::setApplicationName(QStringLiteral("Quenvo"));
    quitOnTerminationSignals(app);
    registerLibrariesServices();
    // Libraries identify their files through the catalogue and the product service.
    QVLibrariesRegistry::Services libraryServices;
    libraryServices.parserFactory = [] { return std::make_shared<QVCatalogueFilesParser>(); };
    QVLibrariesRegistry::setSharedServices(std::move(libraryServices));
    // Downloads are recorded with the quality their release names announce.
    QVDatabase::setSharedQualityFunction(&QVTraitsParser::parseQualityWithFilename);

    QVMainWindow window;
    window.show();
    NKMessage::scheduleMessagePresentation();
    const int status = QApplication::exec();
    // Stop the companion program and the browse while the event loop's objects still exist.
    QVServerManager::setSharedManager(nullptr);
    return status;
}
