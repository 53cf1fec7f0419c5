// Program entry: makes the application and its delegate, claims the session's one
// instance (a second start hands its arguments over and ends), registers the classes
// as they would load, and runs the delegate's start-up. Without arguments the main
// window shows; with them each one (a path or a URL) plays in a player window.

#include "app/AppDelegate.h"
#include "app/QVAppOpener.h"
#include "browse/QVItemView.h"
#include "platform/appinstance/SingleInstance.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VideoProcess.h"
#include "torrents/QVServerManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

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
    QApplication::setApplicationName(QStringLiteral("Quenvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quenvo/icon.png")));
    const QStringList arguments = launchArguments();
    const auto delegate = std::make_shared<AppDelegate>();

    // One instance per session, before any step: calls from the desktop and later starts
    // reach the delegate on later turns of the event loop.
    const std::weak_ptr<AppDelegate> weakDelegate = delegate;
    platform::SingleInstance instance(QDBusConnection::sessionBus(),
                                      {[weakDelegate](const QList<QUrl>& urls) {
                                           if (const auto strong = weakDelegate.lock())
                                               strong->openURLs(urls);
                                       },
                                       [weakDelegate] {
                                           if (const auto strong = weakDelegate.lock())
                                               strong->applicationShouldHandleReopen();
                                       }});
    if (instance.claim() == platform::SingleInstance::Claim::Taken)
        return handOverToRunningInstance(arguments);
    platform::gst::initializeInBackground();
    QVItemView::openStoresInBackground();

    AppDelegate::registerLoadedClasses();
    delegate->setShowsMainWindowAtLaunch(arguments.isEmpty());
    delegate->setEndsWhenAnAlertLeavesNoWindow(!arguments.isEmpty());
    delegate->quitOnApplicationSignals();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    for (const QString& argument : arguments)
        if (!delegate->openArgument(argument))
            std::fprintf(stderr, "quenvo: cannot open %s\n", argument.toLocal8Bit().constData());
    const int status = QApplication::exec();
    // Stop the companion program and the browse while the event loop's objects still exist.
    QVServerManager::setSharedManager(nullptr);
    return std::max(status, delegate->exitStatus());
}
