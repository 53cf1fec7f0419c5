// keelctl: the crash-reporting kit from the command line.
//
//   keelctl start [--debug] [--seconds N] [--time] [--event NAME[,KEY=VALUE]...]... [--flush]
//       Starts the kit as the application does (its icon, debug off unless asked, Keel
//       with the shared Faultline) and prints, as the conversation goes:
//         install-id<TAB>ID<TAB>first|kept
//         instance-id<TAB>ID|-
//         T<TAB>settings<TAB>-|ERROR
//         T<TAB>onboarding<TAB>create|update<TAB>-|ERROR
//         T<TAB>settings-available
//       (T: seconds since start). Exits when the conversation ends, or after N seconds
//       (default 30): 0 when settings came, 1 otherwise. --time also prints the main
//       thread's wall time of constructing the QGuiApplication and of Keel::with, in ms:
//         time<TAB>qguiapplication<TAB>MS
//         time<TAB>with<TAB>MS
//       --event logs a custom analytics event through Tally after the start (attribute
//       values are strings). --flush waits until the settings of this run are applied and
//       then, with analytics on, runs one maintenance (package, upload, prune) and waits
//       for it (again, up to 5 s, while an upload started meanwhile is under way),
//       printing T<TAB>maintenance<TAB>done, T<TAB>maintenance<TAB>failed<TAB>WHY (the upload
//       was refused, or still under way when it gave up) or T<TAB>maintenance<TAB>off. A
//       flush that failed, or had not ended after N seconds, exits 1.
//   keelctl identity [FILE]
//       The identity of an ELF or Mach-O file (this program by default):
//         slice<TAB>ARCH<TAB>UUID ... instance<TAB>ID, minimum<TAB>X.Y.Z, sdk<TAB>X.Y.Z
//       A refused file exits 1.
//   keelctl request [--accept T] [--retries N] [--pin PEM]... [--debug] URL
//       One GET through the kit's network client (pinned to the kit's roots, or to the
//       PEM files given), printing status<TAB>CODE and error<TAB>DOMAIN<TAB>CODE<TAB>STATUS
//       (or error<TAB>-).
//
// The endpoints are the application's: the environment's SettingsEndpoint and
// ConfigureEndpoint, else the bundle information (QV_BUNDLE_INFO or Info.json beside it).

#include "crashsdk/Faultline.h"
#include "crashsdk/Keel.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELApplicationIdentiferModel.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/tally/FLTAnalyticsController.h"
#include "crashsdk/tally/Tally.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

std::mutex outputMutex;

void print(const QString& line) {
    std::lock_guard lock(outputMutex);
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: keelctl start [--debug] [--seconds N] [--time] [--event NAME[,KEY=VALUE]...]... [--flush]\n"
                         "       keelctl identity [FILE]\n"
                         "       keelctl request [--accept T] [--retries N] [--pin PEM]... [--debug] URL\n");
    return 2;
}

QString errorText(const KELOptionalError& error) {
    return error ? u"%1 %2"_s.arg(error->domain).arg(error->code) : u"-"_s;
}

struct CustomEvent {
    QString name;
    QVariantMap attributes;
};

// NAME[,KEY=VALUE]...
CustomEvent parseEvent(const QString& text) {
    const QStringList parts = text.split(u',');
    CustomEvent event{parts.first(), {}};
    for (const QString& pair : parts.mid(1)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals > 0)
            event.attributes.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return event;
}

// One maintenance; one whose upload found another under way (an event of high priority
// starts its own) runs again a little later, so that the run's events have left when the
// program quits.
void maintainUntilUploaded(const std::shared_ptr<FLTAnalyticsController>& controller,
                           const std::function<void(const KELOptionalError&)>& done, int attemptsLeft) {
    controller->maintainSessionFragments([controller, done, attemptsLeft](const FLTAnalyticsMaintenanceReport& report) {
        const KELOptionalError& upload = report.transmitPackagedSessionFragments;
        if (!upload || upload->domain != FLTAnalyticsControllerErrorDomain || upload->code != -1 || attemptsLeft <= 1) {
            if (upload)
                return done(upload);
            // A refused fragment is kept for the next run; the run itself reports no error.
            QStringList kept = controller->logSessionRepository()
                                   .sessionFragmentDirectoryURLsForStateName(FLTEventLogSessionRepository::packagedState)
                                   .value_or(QStringList());
            kept.removeIf([](const QString& fragment) { return FLTEventLogSessionRepository::isPrepDirectoryURL(fragment); });
            if (!kept.isEmpty())
                return done(KELError{FLTAnalyticsControllerErrorDomain, 0,
                                     {{u"NSLocalizedDescription"_s, u"%1 packaged fragment(s) not sent"_s.arg(kept.size())}}});
            return done(std::nullopt);
        }
        kel::after(std::chrono::milliseconds(20), controller->sessionMaintenanceQueue(),
                   [controller, done, attemptsLeft] { maintainUntilUploaded(controller, done, attemptsLeft - 1); });
    });
}

// What became of --flush. Its one line is printed by whichever comes first: the end of
// the maintenance, or the end of the run's seconds while the flush has not ended (a
// service that keeps failing is retried for minutes).
struct FlushOutcome {
    std::atomic<bool> maintenanceStarted{false};
    std::atomic<bool> reported{false};
    std::atomic<bool> failed{false};

    void report(const QString& line, bool failure) {
        if (reported.exchange(true))
            return;
        failed = failure;
        print(line);
    }
};

// Once the conversation is over: one maintenance with analytics on, then quit.
void flushAnalytics(const std::function<QString()>& stamp, const std::shared_ptr<FlushOutcome>& outcome) {
    const auto controller = Tally::sharedInstance().analyticsController();
    const auto quit = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); };
    if (!controller) {
        outcome->report(u"%1\tmaintenance\toff"_s.arg(stamp()), false);
        return quit();
    }
    controller->waitForPendingEvents();
    // Settings are applied on the maintenance queue in order, so this runs after them.
    controller->sessionMaintenanceQueue()->async([controller, stamp, quit, outcome] {
        if (!controller->settingsFields().haveSettings() || !controller->analyticsFeatureSwitchEnabled()) {
            outcome->report(u"%1\tmaintenance\toff"_s.arg(stamp()), false);
            return quit();
        }
        outcome->maintenanceStarted = true;
        maintainUntilUploaded(controller, [stamp, quit, outcome](const KELOptionalError& failure) {
            // Done only when the upload went through; a refusal or a run given up on says so.
            if (failure)
                outcome->report(u"%1\tmaintenance\tfailed\t%2"_s.arg(stamp(), failure->localizedDescription()), true);
            else
                outcome->report(u"%1\tmaintenance\tdone"_s.arg(stamp()), false);
            quit();
        }, 250);
    });
}

int start(int argc, char** argv) {
    bool debug = false;
    bool time = false;
    bool flush = false;
    QList<CustomEvent> events;
    int seconds = 30;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--debug") == 0)
            debug = true;
        else if (std::strcmp(argv[i], "--flush") == 0)
            flush = true;
        else if (std::strcmp(argv[i], "--event") == 0 && i + 1 < argc)
            events.append(parseEvent(QString::fromLocal8Bit(argv[++i])));
        else if (std::strcmp(argv[i], "--time") == 0)
            time = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            return usage();
    }
    const Clock::time_point begun = Clock::now();
    QGuiApplication app(argc, argv);
    const Clock::time_point made = Clock::now();
    QGuiApplication::setWindowIcon(QIcon(u":/quenvo/icon.png"_s));

    const auto stamp = [begun] {
        return QString::number(std::chrono::duration<double>(Clock::now() - begun).count(), 'f', 3);
    };
    std::atomic<bool> settingsCame{false};
    const auto flushOutcome = std::make_shared<FlushOutcome>();
    Keel& keel = Keel::sharedSDK();
    keel.setDebug(debug);
    using Event = KELSettingsOnboardingManager::Event;
    keel.settingsAndOnboardingManager()->setEventObserver([&, stamp](Event event, const KELOptionalError& error) {
        switch (event) {
        case Event::SettingsDownloaded:
            return print(u"%1\tsettings\t%2"_s.arg(stamp(), errorText(error)));
        case Event::AppCreated:
            return print(u"%1\tonboarding\tcreate\t%2"_s.arg(stamp(), errorText(error)));
        case Event::AppUpdated:
            return print(u"%1\tonboarding\tupdate\t%2"_s.arg(stamp(), errorText(error)));
        case Event::SettingsAvailable:
            settingsCame = true;
            return print(u"%1\tsettings-available"_s.arg(stamp()));
        case Event::Finished:
            if (flush)
                return flushAnalytics(stamp, flushOutcome);
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            return;
        }
    });
    print(u"install-id\t%1\t%2"_s.arg(keel.installID(), keel.isFirstInstall() ? u"first"_s : u"kept"_s));
    print(u"instance-id\t%1"_s.arg(keel.instanceIdentifier().isEmpty() ? u"-"_s : keel.instanceIdentifier()));

    Tally::sharedInstance(); // registered before the start, as the application does
    const Clock::time_point before = Clock::now();
    Keel::with({Faultline::sharedInstance()});
    const Clock::time_point after = Clock::now();
    for (const CustomEvent& event : events)
        Tally::logCustomEventWithName(event.name, event.attributes);
    if (time) {
        const auto ms = [](Clock::duration span) { return QString::number(std::chrono::duration<double, std::milli>(span).count(), 'f', 3); };
        print(u"time\tqguiapplication\t%1"_s.arg(ms(made - begun)));
        print(u"time\twith\t%1"_s.arg(ms(after - before)));
    }
    QTimer::singleShot(std::chrono::seconds(seconds), &app, [flush, flushOutcome, stamp, seconds] {
        if (flush) {
            const QString why = flushOutcome->maintenanceStarted
                                    ? u"the upload was still under way when it gave up after %1 s"_s.arg(seconds)
                                    : u"no maintenance had run when it gave up after %1 s"_s.arg(seconds);
            flushOutcome->report(u"%1\tmaintenance\tfailed\t%2"_s.arg(stamp(), why), true);
        }
        QCoreApplication::quit();
    });
    QGuiApplication::exec();
    if (flush && flushOutcome->failed)
        return 1;
    return settingsCame ? 0 : 1;
}

int identity(int argc, char** argv) {
    const bool self = argc < 3;
    const QString path = self ? u"/proc/self/exe"_s : QString::fromLocal8Bit(argv[2]);
    const std::optional<KELExecutableIdentity> found = KELReadExecutableIdentity(path, self);
    if (!found) {
        std::fprintf(stderr, "keelctl: %s: not an executable with an identifier\n", path.toLocal8Bit().constData());
        return 1;
    }
    QMap<QString, QString> map;
    for (const auto& [architecture, uuid] : found->slices) {
        print(u"slice\t%1\t%2"_s.arg(architecture, uuid));
        map.insert(architecture, uuid);
    }
    print(u"instance\t%1"_s.arg(KELInstanceIdentifierForMap(map)));
    print(u"minimum\t%1"_s.arg(FLTMachOVersionString(found->minimumSDK)));
    print(u"sdk\t%1"_s.arg(FLTMachOVersionString(found->builtSDK)));
    return 0;
}

int request(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KELURLRequest get;
    unsigned retries = KELNetworkClient::defaultRetryLimit;
    std::optional<QList<QSslCertificate>> pins;
    for (int i = 2; i < argc; ++i) {
        const QByteArray argument = argv[i];
        if (argument == "--accept" && i + 1 < argc) {
            get.setValue("Accept", argv[++i]);
        } else if (argument == "--retries" && i + 1 < argc) {
            retries = unsigned(std::atoi(argv[++i]));
        } else if (argument == "--pin" && i + 1 < argc) {
            QFile pem(QString::fromLocal8Bit(argv[++i]));
            if (!pem.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "keelctl: cannot read %s\n", argv[i]);
                return 2;
            }
            pins = pins.value_or(QList<QSslCertificate>()) + QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
        } else if (argument == "--debug") {
            KELLog::setDebug(true);
        } else if (!argument.startsWith("--") && get.url.isEmpty()) {
            get.url = QUrl::fromEncoded(argument);
        } else {
            return usage();
        }
    }
    if (!get.url.isValid())
        return usage();
    auto client = KELNetworkClient::create(nullptr, pins ? pins : std::optional(KELSDKPinnedCertificates()));
    int exitCode = 1;
    client->startDataTaskWithRequest(get, retries, [&](const KELNetworkPayload&, const KELURLResponse& response,
                                                       const KELOptionalError& error) {
        print(u"status\t%1"_s.arg(response ? response->statusCode : 0));
        if (error) {
            print(u"error\t%1\t%2\t%3"_s.arg(error->domain).arg(error->code).arg(
                error->userInfo.value(u"status_code"_s, u"-"_s).toString()));
        } else {
            print(u"error\t-"_s);
            exitCode = 0;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const QByteArray command = argv[1];
    if (command == "start")
        return start(argc, argv);
    if (command == "identity")
        return identity(argc, argv);
    if (command == "request")
        return request(argc, argv);
    return usage();
}
