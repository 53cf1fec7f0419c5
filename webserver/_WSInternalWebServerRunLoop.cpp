// The blocking run mode of the server: serve on the main thread's event loop until SIGINT
// or SIGTERM.

#include "webserver/_WSInternalWebServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t runFlag = 0;

extern "C" void stopRunning(int) {
    runFlag = 0;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "\n", 1);
}

} // namespace

bool _WSInternalWebServer::runWithOptions(const QVariantMap& options, std::optional<platform::Error>* error) {
    runFlag = 1;
    struct sigaction action {};
    action.sa_handler = stopRunning;
    sigemptyset(&action.sa_mask);
    struct sigaction previousTerm {};
    struct sigaction previousInt {};
    if (::sigaction(SIGTERM, &action, &previousTerm) != 0)
        return false;
    if (::sigaction(SIGINT, &action, &previousInt) != 0) {
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        return false;
    }
    bool success = false;
    if (startWithOptions(options, error)) {
        QEventLoop loop;
        QTimer check;
        // The flag is checked often, so that a signal ends the loop within a moment.
        QObject::connect(&check, &QTimer::timeout, &loop, [&loop] {
            if (!runFlag)
                loop.quit();
        });
        check.start(100);
        loop.exec();
        stop();
        success = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    return success;
}
