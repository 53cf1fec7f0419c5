#pragma once
// Downloads new episodes of the subscribed series the user switched on: every period
// (and once after launch) it looks for the aired episodes after the last one played
// or downloaded of each such title, finds their offers and hands the best one at the
// preferred quality to the downloads manager, falling back to other qualities once an
// episode is more than 48 hours old.
//
// Threads: scheduleIfNeeded(), searchAndScheduleIfNeeded() and searchDownloads() are
// called on the main thread (the timer lives there). The other members may be called
// from any thread; passes run on background queues, one pass at a time, with at most
// two titles in progress. The libraries (the collaborators' `libraries` and each
// library's answer) are asked on the main thread, whose lists they are.

#include "catalogue/QVTitleInfo.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVDownload;
class QVAPI;
class QVDatabase;
class QVDownloadsFinder;
class QVDownloadsManager;
class QVLibraryProtocol;
class QVTitleInfoEpisode;

class QVAutomaticDownloader : public std::enable_shared_from_this<QVAutomaticDownloader> {
public:
    using TitlePtr = std::shared_ptr<QVTitleInfo>;
    using EpisodePtr = std::shared_ptr<QVTitleInfoEpisode>;
    using DownloadPtr = std::shared_ptr<QVDownload>;
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    using EnableCompletion =
        std::function<void(const TitlePtr& title, bool enabled, const std::optional<platform::Error>& error)>;

    static const QString EnabledTitlesSetting;   // "automatically-downloaded-subscriptions"
    static const QString PreferredQualitySetting; // "preferred-video-download-quality"
    static constexpr double FallbackAge = 172800;

    // What the downloader asks of the world; the shared instance wires the real
    // product service, database, finder, downloads manager and libraries.
    struct Collaborators {
        std::function<bool()> hasSignedInUser;
        std::function<void(std::function<void(const QList<TitlePtr>&, const std::optional<platform::Error>&)>)>
            subscriptions;
        std::function<void(const TitlePtr&, std::function<void(bool subscribed)>)> isSubscribed;
        std::function<void(const TitlePtr&, bool subscribed, ErrorCompletion)> setSubscription;
        std::function<void(const TitlePtr&, std::function<void(const EpisodePtr&)>)> lastPlayedEpisode;
        std::function<void(const TitlePtr&, std::function<void(const EpisodePtr&)>)> lastDownloadedEpisode;
        std::function<void(const TitlePtr&, const EpisodePtr&, std::function<void(bool)>)> hasDownloadedEpisode;
        std::function<void(const QString& imdbID, qint64 season, qint64 episode)> registerEpisodeDownload;
        std::function<void(const QString& filename, bool finished)> registerFileDownload;
        // The offers after an episode (null: every aired episode); an error gives none.
        std::function<void(const TitlePtr&, const EpisodePtr&, std::function<void(const QList<DownloadPtr>&)>)>
            availableDownloads;
        // Adds the offer's URL; the completion gets the names of the new records, or an error.
        std::function<void(const DownloadPtr&, const QUrl&,
                           std::function<void(const QStringList& filenames, const std::optional<platform::Error>&)>)>
            addDownload;
        // Called on the main thread, as are the libraries' newest-episode questions.
        std::function<QList<std::shared_ptr<QVLibraryProtocol>>()> libraries;
        std::function<QDateTime()> clock;
        std::chrono::milliseconds period{1800 * 1000};
        std::chrono::milliseconds libraryWait{1000};
    };

    static std::shared_ptr<QVAutomaticDownloader> sharedDownloader();
    // The real product service, database, finder, downloads manager and libraries.
    static Collaborators sharedCollaborators();
    // What the real collaborators are made of: the web API client, the product database,
    // a downloads finder, a downloads manager and the libraries to ask.
    struct Sources {
        std::function<std::shared_ptr<QVAPI>()> api;
        std::function<std::shared_ptr<QVDatabase>()> database;
        std::shared_ptr<QVDownloadsFinder> finder;
        std::shared_ptr<QVDownloadsManager> manager;
        std::function<QList<std::shared_ptr<QVLibraryProtocol>>()> libraries;
    };
    static Collaborators collaboratorsWith(Sources sources);
    // An `addDownload` that hands offers to `manager` on the main thread.
    static decltype(Collaborators::addDownload) addDownloadThrough(std::shared_ptr<QVDownloadsManager> manager);
    explicit QVAutomaticDownloader(Collaborators collaborators);
    ~QVAutomaticDownloader();

    void searchAndScheduleIfNeeded();
    void scheduleIfNeeded();
    // Restarts the period; starts no search.
    void searchDownloads();
    void performSearchDownloads(ErrorCompletion completion);

    void isEnabledForTitleInfo(const TitlePtr& title, std::function<void(const TitlePtr&, bool)> completion);
    void setEnabled(bool enabled, const TitlePtr& title, EnableCompletion completion);
    void reallySetEnabled(bool enabled, const TitlePtr& title, EnableCompletion completion);
    static std::optional<QList<qint64>> enabledTitleIds();
    bool shouldFallbackForAlternativeQualitiesForEpisode(const EpisodePtr& episode) const;

    // Tries the preferred quality, then (once the episode is old enough) the others
    // one at a time in ascending order; the completion says whether one was added.
    void startDownloading(const DownloadPtr& download, std::function<void(bool added)> completion);

    // How many titles were being searched at once, at most (for tests).
    int mostTitlesInProgress() const;
    bool isScheduled() const { return !m_timer.isNull(); }

private:
    struct NewestEpisode {
        qint64 season = 0;
        qint64 episode = 0;
    };
    NewestEpisode newestEpisodeInLibraries(const QString& imdbID) const;
    void runPass(ErrorCompletion completion);
    void passEnded();
    void searchTitles(const QList<TitlePtr>& titles);
    void searchTitle(const TitlePtr& title, std::function<void()> done);
    void tryQuality(const DownloadPtr& download, qint64 quality, std::shared_ptr<QList<qint64>> failed,
                    std::function<void(bool)> completion);
    void tryAlternatives(const DownloadPtr& download, QList<qint64> qualities, std::shared_ptr<QList<qint64>> failed,
                         std::function<void(bool)> completion);
    void added(const DownloadPtr& download, const QStringList& filenames);

    const Collaborators m_collaborators;
    QPointer<QTimer> m_timer; // main thread

    mutable std::mutex m_mutex; // guards the pass state and the counts below
    bool m_passRunning = false;
    QList<ErrorCompletion> m_pendingPasses;
    bool m_hasPendingPass = false;
    int m_titlesInProgress = 0;
    int m_mostTitlesInProgress = 0;
};
