/*
 * Translates Qt application signals into named notifications on the default notification center.
 * install() arranges the connections once, and from then on each signal posts its names
 * synchronously from the connected function.
 */
#include "crashsdk/tally/FLTApplicationNotifications.h"

#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/tally/FLTAnalyticsEvent.h"

#include <QGuiApplication>

#include <atomic>

namespace FLTApplicationNotifications {

namespace {

void post(const QString& name) {
    KELNotificationCenter::defaultCenter().post(name);
}

void connectApplication(QCoreApplication* application) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                     [] { post(FLTAnalyticsApplicationLifecycleEvent::willTerminate); });
    // Without a GUI application there is no activity state, so only termination is reported.
    auto* gui = qobject_cast<QGuiApplication*>(application);
    if (!gui)
        return;
    // Other states, such as hidden or suspended, post nothing.
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui, [](Qt::ApplicationState state) {
        // Analytics listens for the first name of each pair, the crash kit for the second.
        if (state == Qt::ApplicationInactive) {
            post(FLTAnalyticsApplicationLifecycleEvent::willResignActive);
            post(QStringLiteral("NSApplicationDidResignActiveNotification"));
        } else if (state == Qt::ApplicationActive) {
            post(FLTAnalyticsApplicationLifecycleEvent::didBecomeActive);
            post(QStringLiteral("NSApplicationWillBecomeActiveNotification"));
        }
    });
}

} // namespace

void install() {
    static std::atomic<bool> installed{false};
    QCoreApplication* application = QCoreApplication::instance();
    // The order matters: a call before the application exists leaves the flag unset, so a later
    // one can still install. The exchange lets one of several concurrent callers through.
    if (!application || installed.exchange(true))
        return;
    // Runs at once on the application's own thread; from another thread it waits for that thread's
    // event loop.
    QMetaObject::invokeMethod(application, [application] { connectApplication(application); });
}

} // namespace FLTApplicationNotifications
