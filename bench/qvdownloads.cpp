// qvdownloads: the downloads manager from the command line, on the current user's
// folders (the same list, session and Downloads folder as the application).
//
//   qvdownloads [--bundle-dir DIR] [--limit-rate BYTES_PER_S] [--wait] [--auto] [--notify]
//               [--site SITE]... [URL...]
//
// --notify: the events manager runs too (on the offscreen platform), posting its
// notifications on the session bus and printing each as
//   notified <title><TAB><body><TAB><action title or ->
// With --wait it then also waits (at most 30 s) for the notifications of the records
// that finished well.
//
// --auto: one pass of the automatic downloader (the signed-in user's switched-on series,
// their new episodes found on the torrent sites), its downloads added here; the pass's
// end prints "auto <error description>" or "auto done". --site (repeatable) replaces the
// "torrent-search-sites" setting first.
// --bundle-dir: the folder where the companion program ("qvserver", for torrents and
// magnets) and the bundle information file ("Info.json") are looked for (default:
// this program's folder).
//
// Restores the downloads list (re-attaching unfinished transfers), adds each URL,
// and prints one line per notification:
//   added <index> <URL>
//   progress <written> <expected> <outputFilename>
//   finished <outputPath>
//   failed <outputFilename>: <description>
//   removed <index>
// With --wait it exits once the automatic pass (if any) has ended and no record runs: 0 when every record it saw running and
// that is still listed finished well, else 1 (a torrent's placeholder, replaced by its
// files, does not count). Without it, it runs until killed.

#include "bench/BundleDir.h"
#include "browse/QVEventsManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessSetup.h"
#include "core/QVSettingsManager.h"
#include "torrents/QVAutomaticDownloader.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/QVServerManager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace {

void printLine(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::shared_ptr<QVActiveDownload> recordOf(const platform::Notification& notification) {
    return notification.userInfo.value(u"download"_s).value<std::shared_ptr<QVActiveDownload>>();
}

qint64 indexOf(const platform::Notification& notification) {
    return notification.userInfo.value(u"download-index"_s).toLongLong();
}

std::vector<platform::ScopedObserver> printNotifications(QVDownloadsManager& manager) {
    std::vector<platform::ScopedObserver> observers;
    observers.emplace_back(QVDownloadsManager::DidAddDownloadNotification, &manager, [](const auto& notification) {
        printLine(u"added %1 %2"_s.arg(indexOf(notification)).arg(recordOf(notification)->url().toString()));
    });
    observers.emplace_back(QVDownloadsManager::DidUpdateDownloadNotification, &manager, [](const auto& notification) {
        const auto record = recordOf(notification);
        if (!record->isComplete())
            printLine(u"progress %1 %2 %3"_s.arg(record->totalBytesWritten())
                          .arg(record->totalBytesExpectedToWrite())
                          .arg(record->outputFilename()));
    });
    observers.emplace_back(QVDownloadsManager::DidFinishDownloadNotification, &manager, [](const auto& notification) {
        const auto record = recordOf(notification);
        if (record->error())
            printLine(u"failed %1: %2"_s.arg(record->outputFilename(), record->error()->localizedDescription()));
        else
            printLine(u"finished %1"_s.arg(record->outputPath()));
    });
    observers.emplace_back(QVDownloadsManager::DidRemoveDownloadNotification, &manager, [](const auto& notification) {
        printLine(u"removed %1"_s.arg(indexOf(notification)));
    });
    return observers;
}

// The events manager with its notifications printed before they go to the bus.
std::unique_ptr<QVEventsManager> startEventsManager(platform::UserNotificationCenter& center, int& notified) {
    auto services = QVEventsManager::defaultServices();
    services.schedule = [&center, &notified](const std::shared_ptr<platform::UserNotification>& notification) {
        const QString action = notification->hasActionButton ? notification->actionButtonTitle : QString();
        printLine(u"notified %1\t%2\t%3"_s.arg(notification->title, notification->informativeText,
                                               action.isEmpty() ? u"-"_s : action));
        ++notified;
        center.scheduleNotification(notification);
    };
    services.play = [](const QUrl& url) { printLine(u"play "_s + url.toString()); };
    auto manager = std::make_unique<QVEventsManager>(std::move(services));
    center.setDelegate(manager.get());
    return manager;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    const QString bundleDir = bench::applyBundleDir(argc, argv);
    const bool notify = std::any_of(argv + 1, argv + argc, [](const char* a) { return qstrcmp(a, "--notify") == 0; });
    if (notify && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"bundle-dir"_s, u"Folder of the companion program and the bundle information file."_s,
                      u"DIR"_s});
    parser.addOption({u"limit-rate"_s, u"Bytes per second over all transfers."_s, u"BYTES_PER_S"_s});
    parser.addOption({u"wait"_s, u"Exit once no download runs."_s});
    parser.addOption({u"auto"_s, u"One pass of the automatic downloader."_s});
    parser.addOption({u"notify"_s, u"Run the events manager and print its notifications."_s});
    parser.addOption({u"site"_s, u"A torrent search site (repeatable); replaces the configured ones."_s, u"SITE"_s});
    parser.addPositionalArgument(u"URL"_s, u"URLs to download."_s, u"[URL...]"_s);
    parser.process(app);

    auto configuration = QVDownloadsManager::defaultConfiguration();
    configuration.rateLimit = parser.value(u"limit-rate"_s).toLongLong();
    if (!bundleDir.isEmpty())
        configuration.serverManager = QVServerManager::create(bundleDir);
    auto manager = QVDownloadsManager::make(configuration);
    const auto observers = printNotifications(*manager);
    int notified = 0;
    std::unique_ptr<platform::UserNotificationCenter> notificationCenter;
    std::unique_ptr<QVEventsManager> events;
    if (notify) {
        notificationCenter = std::make_unique<platform::UserNotificationCenter>();
        events = startEventsManager(*notificationCenter, notified);
    }
    for (const QString& url : parser.positionalArguments())
        manager->addDownload(nullptr, QUrl::fromUserInput(url), nullptr);
    if (parser.isSet(u"site"_s))
        QVSettingsManager::sharedManager().setValue(parser.values(u"site"_s), QString(QVSettingsKey::TorrentSearchSites));
    bool autoRunning = parser.isSet(u"auto"_s);
    std::shared_ptr<QVAutomaticDownloader> automatic;
    if (autoRunning) {
        auto collaborators = QVAutomaticDownloader::sharedCollaborators();
        collaborators.addDownload = QVAutomaticDownloader::addDownloadThrough(manager);
        automatic = std::make_shared<QVAutomaticDownloader>(std::move(collaborators));
        automatic->performSearchDownloads([&autoRunning](const auto& error) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&autoRunning, error] {
                printLine(error ? u"auto "_s + error->localizedDescription() : u"auto done"_s);
                autoRunning = false;
            });
        });
    }

    QTimer check;
    std::optional<QDeadlineTimer> notifyDeadline; // from the first moment nothing runs
    // Every record that runs in this process: the restored ones and the added ones.
    std::set<std::shared_ptr<QVActiveDownload>> seen;
    // Records whose end was reported (or that had ended before this run).
    std::set<std::shared_ptr<QVActiveDownload>> ended;
    for (const auto& record : manager->downloads()) {
        if (!record->isComplete())
            seen.insert(record);
        else
            ended.insert(record);
    }
    const platform::ScopedObserver added(QVDownloadsManager::DidAddDownloadNotification, manager.get(),
                                         [&](const auto& notification) { seen.insert(recordOf(notification)); });
    platform::ScopedObserver finished;
    if (parser.isSet(u"wait"_s)) {
        auto exitWhenIdle = [&] {
            if (autoRunning)
                return;
            for (const auto& record : manager->downloads()) {
                if (!record->isComplete())
                    seen.insert(record);
            }
            // A record whose bytes have all come may not have been reported finished yet.
            const auto listed = manager->downloads();
            if (manager->isDownloading() ||
                std::any_of(listed.begin(), listed.end(), [&](const auto& record) { return !ended.count(record); }))
                return;
            // A record no longer listed was replaced (a torrent's placeholder by its files).
            bool allWell = true;
            qsizetype finishedWell = 0;
            for (const auto& record : seen) {
                allWell = allWell && (!listed.contains(record) || !record->error());
                finishedWell += listed.contains(record) && !record->error();
            }
            if (notify && !notifyDeadline)
                notifyDeadline = QDeadlineTimer(std::chrono::seconds(30));
            if (notify && (notified < finishedWell || notificationCenter->isSending()) && !notifyDeadline->hasExpired())
                return; // the notification of a finished record is still on its way
            app.exit(allWell ? 0 : 1);
        };
        // Re-attaching and the first transfers start on later turns of the loop, so
        // the check also runs on a timer; a finish checks at once.
        QObject::connect(&check, &QTimer::timeout, &app, exitWhenIdle);
        check.start(100);
        finished = platform::ScopedObserver(QVDownloadsManager::DidFinishDownloadNotification, manager.get(),
                                            [&ended, exitWhenIdle](const auto& notification) {
                                                ended.insert(recordOf(notification));
                                                exitWhenIdle();
                                            });
    }
    const int status = app.exec();
    manager->saveDownloads();
    return status;
}
