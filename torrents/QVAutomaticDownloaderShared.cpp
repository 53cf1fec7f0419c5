// The shared automatic downloader's collaborators: the product service, the product
// database, one downloads finder kept for the life of the process, the shared
// downloads manager and the libraries registry.

#include "torrents/QVAutomaticDownloader.h"

#include "catalogue/QVAPI.h"
#include "catalogue/QVDatabase.h"
#include "libraries/QVLibrariesRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "torrents/QVDownloadsFinder.h"
#include "torrents/QVDownloadsManager.h"

using namespace Qt::StringLiterals;

// The downloader calls this from background queues, while the manager's records belong to the main
// thread. The returned function holds the manager, so it stays alive as long as the collaborators
// do.
decltype(QVAutomaticDownloader::Collaborators::addDownload)
QVAutomaticDownloader::addDownloadThrough(std::shared_ptr<QVDownloadsManager> manager) {
    return [manager](const DownloadPtr& download, const QUrl& url, auto completion) {
        // The call returns before anything is added; the outcome arrives only through the
        // completion, which is why its arguments are captured by value.
        platform::DispatchQueue::main()->async([manager, download, url, completion] {
            manager->addDownload(download, url,
                                 [completion](const QVDownloadsManager::Records& records, const auto& error) {
                                     // Only the file names go back, so the records themselves are
                                     // not handed to the downloader's queues. added() registers
                                     // these names in the database.
                                     QStringList names;
                                     for (const auto& record : records)
                                         names.append(record->outputFilename());
                                     completion(names, error);
                                 });
        });
    };
}

QVAutomaticDownloader::Collaborators QVAutomaticDownloader::sharedCollaborators() {
    Sources sources;
    // The client and the database are passed as functions and asked for at each use, whereas the
    // finder and the manager are fetched once, here, and then held.
    sources.api = [] { return QVAPI::sharedAPI(); };
    sources.database = [] { return QVDatabase::sharedDatabase(); };
    sources.finder = std::make_shared<QVDownloadsFinder>();
    sources.manager = QVDownloadsManager::sharedManager();
    // Asked anew for each lookup, so libraries registered later are included. The copy gives the
    // caller a list of its own in the protocol type.
    sources.libraries = [] {
        QList<std::shared_ptr<QVLibraryProtocol>> libraries;
        for (const auto& library : QVLibrariesRegistry::sharedRegistry()->libraries())
            libraries.append(library);
        return libraries;
    };
    return collaboratorsWith(std::move(sources));
}

// Sets neither the clock nor the times: the downloader then uses the current UTC time, a period of
// 1800 seconds and a wait of one second for the libraries.
QVAutomaticDownloader::Collaborators QVAutomaticDownloader::collaboratorsWith(Sources sources) {
    Collaborators c;
    const auto api = sources.api;
    const auto database = sources.database;
    // A client that is gone (its owner went first) has no user and no subscriptions.
    c.hasSignedInUser = [api] {
        const auto client = api();
        return client && client->hasSignedInUser();
    };
    c.subscriptions = [api](auto completion) {
        const auto client = api();
        // Reported as an empty list without an error, so a pass whose client disappears after the
        // sign-in check ends normally with nothing to search.
        if (!client)
            return completion(QList<TitlePtr>(), std::nullopt);
        client->subscriptionsWithCompletion(
            [completion](const auto& titles, const auto& error) { completion(titles.value_or(QList<TitlePtr>()), error); });
    };
    c.setSubscription = [api](const TitlePtr& title, bool subscribed, ErrorCompletion completion) {
        const auto client = api();
        // Unlike the subscriptions above, this must be an error: setEnabled() takes no error to
        // mean subscribed and would go on to store the title as switched on.
        if (!client) {
            if (completion)
                completion(platform::Error::withDescription(u"QVAutomaticDownloader"_s, -1, u"No account to subscribe with."_s));
            return;
        }
        client->setSubscriptionWithTitle(title, subscribed, [completion](const auto&, const auto& error) {
            if (completion)
                completion(error);
        });
    };
    c.isSubscribed = [database](const TitlePtr& title, std::function<void(bool)> completion) {
        // The database is dereferenced here and in the functions below without a check, so the
        // source must always return one.
        title->subscribedWithCompletion(*database(), std::move(completion));
    };
    c.lastPlayedEpisode = [database](const TitlePtr& title, std::function<void(const EpisodePtr&)> completion) {
        // The callback's second value is dropped, as the search compares release dates only.
        database()->lastPlayedEpisodeWithTitle(title,
                                               [completion](const EpisodePtr& episode, qint64) { completion(episode); });
    };
    c.lastDownloadedEpisode = [database](const TitlePtr& title, std::function<void(const EpisodePtr&)> completion) {
        database()->lastDownloadedEpisodeWithTitle(title, std::move(completion));
    };
    c.hasDownloadedEpisode = [database](const TitlePtr& title, const EpisodePtr& episode,
                                        std::function<void(bool)> completion) {
        database()->hasDownloadedEpisodeWithTitle(title, episode, std::move(completion));
    };
    c.registerEpisodeDownload = [database](const QString& imdbID, qint64 season, qint64 episode) {
        database()->registerDownloadWithImdbID(imdbID, season, episode);
    };
    c.registerFileDownload = [database](const QString& filename, bool finished) {
        database()->registerDownloadWithFilename(filename, finished);
    };
    c.availableDownloads = [finder = sources.finder](const TitlePtr& title, const EpisodePtr& after,
                                    std::function<void(const QList<DownloadPtr>&)> completion) {
        // The finder's error is dropped and a missing list becomes empty. searchTitle() then finds
        // no offers and finishes the title, so one failed search does not stop the others.
        finder->availableDownloadsWithTitleInfoAfterEpisode(
            title, after, [completion](const auto& downloads, const auto&) { completion(downloads.value_or(QList<DownloadPtr>())); });
    };
    c.addDownload = addDownloadThrough(sources.manager);
    c.libraries = std::move(sources.libraries);
    return c;
}
