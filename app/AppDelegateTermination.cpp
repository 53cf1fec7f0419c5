// Ending the program: every road (Quit, the last window closed, SIGTERM or SIGINT, the
// session's end) runs the shut-down sequence once, while the event loop still turns, so
// that the database's exchange can complete; then the loop ends.

#include "app/AppDelegate.h"

#include "app/QVLib.h"
#include "app/QVMainWindowController.h"
#include "app/QVPasteboardWatcher.h"
#include "catalogue/QVDatabase.h"
#include "core/QVLog.h"
#include "core/kd/KDImageStore.h"
#include "libraries/QVFilesLibrary.h"
#include "playback/QVPlayersController.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVSheetWindow.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

bool anyWindowShows() {
    return !QVSheetWindow::shownWindows().isEmpty();
}

constexpr std::chrono::milliseconds TerminationSlice{10};
// How long a quit waits, in all, for the files libraries to keep their listings.
constexpr std::chrono::milliseconds KeptListingsWaitLimit{2000};

// A renderer that plays a session would play on after the program has gone, with nothing
// left to stop it: the players close, and the program waits a little for the renderers to
// answer their Stop (a renderer that does not answer in time does not hold the quit up).
constexpr std::chrono::milliseconds DeviceStopWait{2000};

void closePlayersAndStopDevices() {
    struct Wait {
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    QVPlayersController::sharedController()->applicationWillTerminate([wait] {
        wait->done = true;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->done) {
        QTimer::singleShot(DeviceStopWait, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A Stop answered after the wait finds no loop to end.
    wait->loop = nullptr;
    if (!wait->done)
        QVPlayersController::sharedController()->abandonDevicesStillStopping();
}

// Thumbnails still encoding on workers finish before the application they paint with goes.
void drainImageStore() {
    (void)KDImageStore::drainSharedStore(std::chrono::seconds(5));
}

} // namespace

void AppDelegate::quitOnApplicationSignals() {
    // Closing the last window ends the program through the sequence, not by leaving the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, m_context.get(), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && !anyWindowShows())
            self->terminateAsked();
    });
    // The session ends.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, m_context.get(), [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->terminate();
    });
    // Anything else that ends the loop still gets the sequence, late.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_context.get(), [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->m_terminated) {
            self->m_terminated = true;
            self->applicationWillTerminate();
        }
    });
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, m_context.get());
    QObject::connect(notifier, &QSocketNotifier::activated, m_context.get(), [weak = weak_from_this()] {
        char byte = 0;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        if (const auto self = weak.lock())
            self->terminate();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void AppDelegate::terminateAsked() {
    m_quitAskedByUser = true;
    terminate();
}

void AppDelegate::terminate() {
    if (m_terminated)
        return;
    m_terminated = true;
    applicationWillTerminate();
    QCoreApplication::exit(m_exitStatus);
}

void AppDelegate::applicationWillTerminate() {
    closePlayersAndStopDevices();
    if (m_mainWindowController)
        m_mainWindowController->window()->close();
    // Windows still opening too: each closes while the application it paints with exists.
    for (const auto& player : QVPlayersController::sharedController()->allPlayers())
        player->close();
    // No activation policy here: hiding every window is what is left of hiding the program.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    if (m_pasteboardWatcher)
        m_pasteboardWatcher->stopCheckingPasteboard();
    waitForKeptListings();
    waitForTerminationTasks();
    // The positions saved on leaving are written on the database's queue: they must
    // reach the file before the process ends.
    QVDatabase::sharedDatabase()->drain();
    sayUnsavedPositions();
    drainImageStore();
}

// A parse that answered just before the quit has its listing kept before the caches
// close (a moment's work on the library's queue), so that the next start lists at once.
void AppDelegate::waitForKeptListings() {
    if (!m_librariesRegistry)
        return;
    QDeadlineTimer deadline(KeptListingsWaitLimit);
    for (const QVLibraryPtr& library : m_librariesRegistry->libraries()) {
        if (const auto files = std::dynamic_pointer_cast<QVFilesLibrary>(library))
            (void)files->waitForKeptListing(std::chrono::milliseconds(deadline.remainingTime()));
    }
}

// Play positions the disk would not take even now, said once, and the run then ends with
// status 1.
void AppDelegate::sayUnsavedPositions() {
    const auto failures = QVDatabase::sharedDatabase()->writeUnsavedPositions();
    if (failures.isEmpty())
        return;
    m_exitStatus = 1;
    QStringList names;
    for (const auto& failure : failures)
        names << failure.filename;
    sayOnQuit(QApplication::translate("AppDelegate", "Play Position Not Saved"),
              QApplication::translate("AppDelegate", "The play position of %1 could not be saved: %2")
                  .arg(names.join(QStringLiteral(", ")), failures.first().reason));
}

// In an alert, answered before the program ends, when the user asked to quit and there is
// a screen to show it on; else (a signal, the session's end, no display) on standard error.
void AppDelegate::sayOnQuit(const QString& title, const QString& message) {
    const QString platform = QGuiApplication::platformName();
    const bool canShow = platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
    QPointer<QMessageBox> alert;
    if (m_quitAskedByUser && canShow)
        alert = ErrorQV::showErrorAlertWithTitle(title, message);
    if (!alert) {
        QVInfoLog(u"quenvo", message);
        return;
    }
    QEventLoop answered;
    QObject::connect(alert, &QDialog::finished, &answered, &QEventLoop::quit);
    answered.exec();
}

// The tasks save the downloads and close the caches before they return; the database's
// exchange ends later, on the main thread, or never: the loop turns in slices until it
// has ended or the limit has passed.
void AppDelegate::waitForTerminationTasks() {
    struct Wait {
        bool done = false;
        QEventLoop* slice = nullptr;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop slice;
    wait->slice = &slice;
    QVLib::runOnWillTerminateTasksWithCompletion([wait] {
        wait->done = true;
        if (wait->slice)
            wait->slice->quit();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    m_terminationSlices = 0;
    while (!wait->done) {
        QTimer::singleShot(TerminationSlice, &slice, &QEventLoop::quit);
        slice.exec();
        ++m_terminationSlices;
        if (elapsed.elapsed() > m_terminationWaitLimit.count())
            break;
    }
    // A completion that comes after the wait finds no loop to end.
    wait->slice = nullptr;
}

void AppDelegate::showAlert(const std::optional<QString>& title, const QString& message) {
    QMessageBox* alert = ErrorQV::showErrorAlertWithTitle(title, message);
    if (!alert || !m_endsWhenAnAlertLeavesNoWindow)
        return;
    // A file that could not be opened leaves nothing behind its alert: answering it ends
    // the program, as a failure.
    QObject::connect(alert, &QDialog::finished, alert, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || anyWindowShows())
            return;
        self->m_exitStatus = 1;
        self->terminate();
    });
}
