// Program entry: makes the application and its delegate, claims the session's one
// instance (a second start hands its arguments over and ends), registers the classes
// as they would load, and runs the delegate's start-up. Without arguments the main
// window shows; with them each one (a path or a URL) plays in a player window.

#include "app/AppDelegate.h"
#include "app/QVAppOpener.h"
#include "browse/QVFrameGrabSlots.h"
#include "core/QVLog.h"
#include "crashsdk/FLTThreadHooks.h"
#include "platform/appinstance/SingleInstance.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCWork.h"
#include "platform/vlc/VideoProcess.h"
#include "widgets/QVButtonReturnKey.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <sys/resource.h>

namespace {

// What the program was asked to open, as the bytes it was given, less the login marker:
// QCoreApplication::arguments() decodes them as UTF-8, and a file name that is not UTF-8
// would name no file. Read once Qt has taken out the options it handles itself.
QList<QByteArray> launchArguments(int argc, char** argv) {
    const QByteArray loginMarker = QVAppOpener::OpenedAtLoginArgument.toUtf8();
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        if (argv[i] != loginMarker)
            arguments << QByteArray(argv[i]);
    return arguments;
}

// A second start hands its arguments to the running instance and ends: status 0 when the
// instance took them. An instance that does not take them is ending (it refuses while it
// quits, and cannot answer once past its event loop): the start waits for it to go and
// claims the session for itself, so that a film opened just after a quit still plays, and
// nothing is returned. Status 1, with the reason on standard error, when no instance took
// the request and none went.
std::optional<int> handOverToRunningInstance(platform::SingleInstance& instance,
                                             const QList<QByteArray>& arguments) {
    QStringList uris;
    for (const QByteArray& argument : arguments)
        uris << AppDelegate::urlWithArgument(argument).toString(QUrl::FullyEncoded);
    // An ending instance is gone within its quit's limits (some ten seconds at most).
    constexpr auto EndingLimit = std::chrono::seconds(15);
    constexpr int Attempts = 3;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    std::optional<QString> error;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        error = platform::SingleInstance::forward(bus, uris, std::chrono::seconds(25));
        if (!error)
            return 0;
        if (attempt == Attempts || !platform::SingleInstance::waitUntilNameIsFree(bus, EndingLimit))
            break;
        const auto claim = instance.claim();
        if (claim != platform::SingleInstance::Claim::Taken)
            return std::nullopt;
    }
    std::fprintf(stderr, "quenvo: the running instance did not take the request: %s\n", error->toLocal8Bit().constData());
    return 1;
}

// Without a session bus address (and no bus at the runtime folder's standard place),
// libdbus starts a bus of its own for the display, which outlives the program. Such a
// start runs alone instead, without a bus: an address of no known kind makes every
// connection fail at once.
void refuseSessionBusAutolaunch() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// Frame grabs and libvlc's work (a probe, a grab, a player) end before the process's
// libraries do: their exit destructors would run under those threads. Work that does not
// stop within the limit (a grab waiting on a share whose server went quiet) leaves the
// process to end at once, without those destructors: by then the quit's sequence has
// saved the program's own state (the database written, the caches closed).
constexpr std::chrono::milliseconds MediaWorkStopLimit{1000};

// Ends the process without exit's destructors, saying which work held it.
[[noreturn]] void endAtOnce(int status, const QString& holding) {
    QVInfoLog(u"quenvo", QStringLiteral("%1: the program ends at once"), holding);
    std::fflush(nullptr);
    std::_Exit(status);
}

int endProcess(int status) {
    if (!QVFrameGrabSlots::shared().stop(MediaWorkStopLimit))
        endAtOnce(status, QStringLiteral("a frame grab is still waiting"));
    if (!platform::vlc::endAllWork(MediaWorkStopLimit))
        endAtOnce(status, QStringLiteral("libvlc is still at work"));
    return status;
}

// The program's own queues end last, once its objects are gone (their destructors may
// still queue work). Exit would stop the queues only after destroying what was made
// after them, the function-local statics among them, under the tasks still running: a
// parse that had ended as the program quit read its tracks' languages with a pattern
// exit had already destroyed. Work that does not end within the limit leaves the process
// to end at once, as above.
constexpr std::chrono::milliseconds QueuedWorkLimit{1000};

int endQueues(int status) {
    if (!platform::endQueuedWork(QueuedWorkLimit))
        endAtOnce(status, QStringLiteral("a task is still running"));
    return status;
}

// Below this much address space the libraries the start-up needs (GLib, GStreamer's
// registry, Qt's proxy lookup through libproxy) run out of memory and end the process on
// a signal of their own, which nothing here can catch. 512 MiB starts it, also with a
// GStreamer registry still to build; 384 MiB did not always. Such a limit is refused
// before any of them runs.
constexpr rlim_t MinimumAddressSpace = rlim_t(512) << 20;

bool addressSpaceSuffices() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= MinimumAddressSpace)
        return true;
    std::fprintf(stderr, "quenvo: cannot run: the address space is limited to %llu MiB, and the program needs %llu MiB\n",
                 static_cast<unsigned long long>(limit.rlim_cur >> 20),
                 static_cast<unsigned long long>(MinimumAddressSpace >> 20));
    return false;
}

int run(int argc, char** argv) {
    if (!addressSpaceSuffices())
        return 1;
    platform::fitAddressSpaceLimit();
    // Before any thread of the program starts: each one it starts itself maps its own
    // signal stack (so that the crash kit records a stack overflow there) and names the
    // queue whose work it runs. Qt's, libvlc's and GStreamer's own threads are not covered.
    platform::DispatchQueue::setWorkerStartHook(FLTWorkerThreadStart);
    platform::DispatchQueue::setTaskStartHook(FLTThreadLabelHook);
    refuseSessionBusAutolaunch();
    platform::vlc::prepareProcessForVideo();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::limitQtThreadPool();
    platform::makeAnimationTimerNow();
    QVDebugLog(u"startup", QStringLiteral("application made"));
    QApplication::setApplicationName(QStringLiteral("Quenvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quenvo/icon.png")));
    QVButtonReturnKey::install();
    const QList<QByteArray> arguments = launchArguments(argc, argv);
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
                                       },
                                       [weakDelegate] {
                                           const auto strong = weakDelegate.lock();
                                           return !strong || strong->hasTerminated();
                                       }});
    if (instance.claim() == platform::SingleInstance::Claim::Taken) {
        if (const auto status = handOverToRunningInstance(instance, arguments))
            return *status;
    }
    QVDebugLog(u"startup", QStringLiteral("the session's instance"));
    platform::gst::initializeInBackground();

    AppDelegate::registerLoadedClasses();
    QVDebugLog(u"startup", QStringLiteral("classes registered"));
    delegate->setShowsMainWindowAtLaunch(arguments.isEmpty());
    delegate->setLaunchArguments(arguments);
    delegate->setEndsWhenAnAlertLeavesNoWindow(!arguments.isEmpty());
    delegate->quitOnApplicationSignals();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    QVDebugLog(u"startup", QStringLiteral("event loop"));
    const int status = QApplication::exec();
    delegate->applicationDidLeaveEventLoop();
    return endProcess(std::max(status, delegate->exitStatus()));
}

} // namespace

// A thread or another resource that the system refuses where nothing can do without it
// (each layer goes on without the threads it cannot start where it can) ends the program
// with one line and status 1 rather than an abort.
int main(int argc, char** argv) {
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "quenvo: cannot run: %s\n", error.what());
    }
    return endQueues(status);
}
