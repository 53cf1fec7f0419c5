/*
 * Looks for new episodes of the switched-on series in passes and hands what it finds to the
 * downloads manager. A pass goes from runPass() through searchTitles() and searchTitle() to
 * startDownloading(), and passEnded() then closes it or starts the pass requested meanwhile. The
 * mutex guards the pass flags and title counts, while the list of enabled titles lives in the
 * settings. Switching a series on stores its number, registers the newest episode the libraries
 * report and then asks for a pass. Pending callbacks hold the object through shared_from_this(),
 * so an instance must be owned by a shared_ptr.
 */
#include "torrents/QVAutomaticDownloader.h"

#include "catalogue/QVTitleInfoEpisode.h"
#include "catalogue/QVTitleInfoSeason.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVLibraryProtocol.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "torrents/QVDownload.h"

#include <QCoreApplication>
#include <QThread>

using namespace Qt::StringLiterals;

const QString QVAutomaticDownloader::EnabledTitlesSetting = u"automatically-downloaded-subscriptions"_s;
const QString QVAutomaticDownloader::PreferredQualitySetting = u"preferred-video-download-quality"_s;

namespace {

// A slot covers a title's whole chain, from the episode lookups to its last offer. With five
// enabled titles, the third starts only when one of the first two is done.
constexpr int titlesAtOnce = 2;

// A null episode or season gives 0, so added() still has a number to register.
qint64 seasonOf(const QVAutomaticDownloader::EpisodePtr& episode) {
    const auto season = episode ? episode->season() : nullptr;
    return season ? season->number() : 0;
}

// A setting that is absent or does not convert to a number gives 1. It is read anew for each
// offer, so a change takes effect even within a running pass.
qint64 preferredQuality() {
    bool ok = false;
    const qint64 quality = QVSettingsManager::sharedManager().valueForSetting(QVAutomaticDownloader::PreferredQualitySetting).toLongLong(&ok);
    return ok ? quality : 1;
}

} // namespace

QVAutomaticDownloader::QVAutomaticDownloader(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

// The last reference may be dropped on a background queue, while the timer belongs to the main
// thread; deleteLater() leaves the deletion to that thread's event loop.
QVAutomaticDownloader::~QVAutomaticDownloader() {
    if (m_timer)
        m_timer->deleteLater();
}

// -- Timer (main thread) ------------------------------------------------------

void QVAutomaticDownloader::searchAndScheduleIfNeeded() {
    scheduleIfNeeded();
    // The timer first fires after a full period, so the first pass has to be started here.
    performSearchDownloads(nullptr);
}

void QVAutomaticDownloader::scheduleIfNeeded() {
    // A repeated call keeps the running timer and does not postpone its next firing.
    if (m_timer)
        return;
    m_timer = new QTimer;
    m_timer->setInterval(m_collaborators.period);
    // The timer holds only a weak reference: a strong one would keep the downloader alive through
    // its own timer, and the destructor would never run.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->performSearchDownloads(nullptr);
    });
    m_timer->start();
}

void QVAutomaticDownloader::searchDownloads() {
    if (m_timer)
        m_timer->deleteLater();
    // deleteLater() only schedules the deletion, so the pointer would still be set here and
    // scheduleIfNeeded() would return without making a new timer.
    m_timer = nullptr;
    scheduleIfNeeded();
}

// -- Passes -------------------------------------------------------------------

void QVAutomaticDownloader::performSearchDownloads(ErrorCompletion completion) {
    {
        // One pass at a time: two passes over the same titles would add the same
        // episode twice before either registers it. A pass asked for meanwhile runs
        // once the current one ends.
        std::lock_guard lock(m_mutex);
        if (m_passRunning) {
            // The flag is separate from the list because a request without a completion must also
            // lead to another pass. However many requests arrive during a pass, they share one
            // follow-up pass.
            m_hasPendingPass = true;
            if (completion)
                m_pendingPasses.append(std::move(completion));
            return;
        }
        m_passRunning = true;
    }
    // Called with the lock released: without a signed-in user runPass() reaches passEnded() on
    // this same call stack, and that locks the same non-recursive mutex.
    runPass(std::move(completion));
}

void QVAutomaticDownloader::passEnded() {
    QList<ErrorCompletion> pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_hasPendingPass) {
            m_passRunning = false;
            return;
        }
        // m_passRunning stays true from one pass to the next, so a caller arriving in between is
        // queued and cannot start a second pass alongside.
        m_hasPendingPass = false;
        pending = std::exchange(m_pendingPasses, {});
    }
    // Those who asked during the previous pass get the result of this new one, which began after
    // their request.
    runPass([pending](const std::optional<platform::Error>& error) {
        for (const auto& completion : pending)
            completion(error);
    });
}

// Expects m_passRunning to be set already. Each path out of here must reach passEnded() exactly
// once; a missed call would leave the flag set and queue later requests forever.
void QVAutomaticDownloader::runPass(ErrorCompletion completion) {
    auto self = shared_from_this();
    if (!m_collaborators.hasSignedInUser()) {
        // The completion runs before passEnded(), so a pass requested from inside it is queued
        // behind this one. Having no user counts as a pass with nothing to do, not as an error.
        if (completion)
            completion(std::nullopt);
        passEnded();
        return;
    }
    m_collaborators.subscriptions([self, completion](const QList<TitlePtr>& titles,
                                                     const std::optional<platform::Error>& error) {
        if (error) {
            if (completion)
                completion(error);
            self->passEnded();
            return;
        }
        // searchTitles() blocks until its titles are done, so it must not run on whatever thread
        // delivered the subscriptions.
        platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([self, titles, completion] {
            self->searchTitles(titles);
            if (completion)
                completion(std::nullopt);
            self->passEnded();
        });
    });
}

// Runs on a background pool thread and returns when every title is done.
void QVAutomaticDownloader::searchTitles(const QList<TitlePtr>& titles) {
    // Read once per pass: a title switched off while the pass runs is still searched. If the
    // setting holds no list, no title is.
    const QList<qint64> enabled = enabledTitleIds().value_or(QList<qint64>());
    platform::DispatchSemaphore titleSlots(titlesAtOnce);
    auto group = std::make_shared<platform::DispatchGroup>();
    for (const TitlePtr& title : titles) {
        if (!title->ID() || !enabled.contains(*title->ID()))
            continue;
        (void)titleSlots.wait();
        {
            std::lock_guard lock(m_mutex);
            m_mostTitlesInProgress = std::max(m_mostTitlesInProgress, ++m_titlesInProgress);
        }
        group->enter();
        // The callback may use the raw this and a reference to the local semaphore because this
        // function waits for the group before returning, and the caller holds a strong reference
        // meanwhile.
        searchTitle(title, [this, &titleSlots, group] {
            {
                std::lock_guard lock(m_mutex);
                --m_titlesInProgress;
            }
            titleSlots.signal();
            // Leaving the group comes last: once the count drops to zero the wait below can end
            // and titleSlots is destroyed, so the signal has to be given before that.
            group->leave();
        });
    }
    (void)group->wait();
}

// Runs the lookups as a chain of callbacks and calls done after the last offer. A collaborator
// that never answers would hold the title's slot and keep the pass from ending.
void QVAutomaticDownloader::searchTitle(const TitlePtr& title, std::function<void()> done) {
    auto self = shared_from_this();
    m_collaborators.lastPlayedEpisode(title, [self, title, done](const EpisodePtr& played) {
        self->m_collaborators.lastDownloadedEpisode(title, [self, title, done, played](const EpisodePtr& downloaded) {
            EpisodePtr start = played;
            // The search starts after whichever episode was released later. If the last one played
            // came out on 1 March and the last one downloaded on 8 March, it starts after the
            // downloaded one; on equal dates the played one stays. With neither, start is null.
            if (downloaded && (!played || downloaded->released() > played->released()))
                start = downloaded;
            QVDebugLog(u"autodownloads", u"searching for %1 episodes after %2"_s, title->title(),
                       start ? start->name() : QString());
            self->m_collaborators.availableDownloads(
                title, start, [self, title, done](const QList<DownloadPtr>& downloads) {
                    QVDebugLog(u"autodownloads", u"found %1 for %2"_s, QString::number(downloads.size()),
                               title->title());
                    // One download after another, so that one episode is never
                    // looked at twice at the same time.
                    auto next = std::make_shared<std::function<void(qsizetype)>>();
                    *next = [self, downloads, done, next](qsizetype index) {
                        // An empty list of offers ends here at once, with index 0, so done is
                        // called in that case too.
                        if (index >= downloads.size()) {
                            done();
                            *next = nullptr; // breaks the cycle
                            return;
                        }
                        // The result is ignored: whether or not this offer was added, the next one
                        // gets its turn.
                        self->startDownloading(downloads.at(index), [next, index](bool) { (*next)(index + 1); });
                    };
                    (*next)(0);
                });
        });
    });
}

// -- One download -------------------------------------------------------------

bool QVAutomaticDownloader::shouldFallbackForAlternativeQualitiesForEpisode(const EpisodePtr& episode) const {
    // Without a valid release date the age is unknown, so only the preferred quality is tried.
    if (!episode || !episode->released().isValid())
        return false;
    const QDateTime now = m_collaborators.clock ? m_collaborators.clock() : QDateTime::currentDateTimeUtc();
    // The comparison is strict: an episode released exactly 172800 seconds ago does not fall back
    // yet, one second later it does. A future release gives a negative age and no fallback.
    return double(episode->released().secsTo(now)) > FallbackAge;
}

void QVAutomaticDownloader::startDownloading(const DownloadPtr& download, std::function<void(bool)> completion) {
    // Each offer starts with its own empty list of failed qualities, shared by the callbacks that
    // follow. Failures are thus not remembered for the next pass.
    tryQuality(download, preferredQuality(), std::make_shared<QList<qint64>>(), std::move(completion));
}

// The completion gets true when the episode was added or had already been downloaded, and false
// when this attempt gave nothing.
void QVAutomaticDownloader::tryQuality(const DownloadPtr& download, qint64 quality,
                                       std::shared_ptr<QList<qint64>> failed, std::function<void(bool)> completion) {
    if (!download->qualities().contains(quality) || failed->contains(quality)) {
        if (!shouldFallbackForAlternativeQualitiesForEpisode(download->episode()))
            return completion(false); // the next pass looks again
        return tryAlternatives(download, download->qualities(), failed, std::move(completion));
    }
    auto self = shared_from_this();
    download->URLWithQuality(quality, [self, download, quality, failed, completion](
                                          const std::optional<QUrl>& url, const std::optional<platform::Error>& error) {
        if (!url || error) {
            failed->append(quality);
            // The quality is now in the failed list, so this call does not ask for the URL again
            // but goes into the branch above, which decides between giving up and the
            // alternatives.
            return self->tryQuality(download, quality, failed, completion);
        }
        // Asked only once a URL is known, right before adding. If an earlier offer in the same
        // pass was for this episode and has been registered, this one is not added again.
        self->m_collaborators.hasDownloadedEpisode(
            download->titleInfo(), download->episode(), [self, download, url, completion](bool downloaded) {
                if (downloaded)
                    return completion(true); // nothing more to try for this episode
                self->m_collaborators.addDownload(
                    download, *url,
                    [self, download, completion](const QStringList& filenames,
                                                 const std::optional<platform::Error>& error) {
                        if (!error)
                            self->added(download, filenames);
                        completion(!error);
                    });
            });
    });
}

// The other qualities, ascending, one at a time until one is added.
void QVAutomaticDownloader::tryAlternatives(const DownloadPtr& download, QList<qint64> qualities,
                                            std::shared_ptr<QList<qint64>> failed,
                                            std::function<void(bool)> completion) {
    // Only failed qualities at the front are dropped; later ones are dropped when they get there.
    // With 1, 2, 3 offered and 2 failed, 1 is tried first, then 2 is skipped and 3 is tried.
    while (!qualities.isEmpty() && failed->contains(qualities.first()))
        qualities.removeFirst();
    if (qualities.isEmpty())
        return completion(false);
    // Taking the quality off this call's own copy makes the list shorter at each step, so the
    // recursion ends even when adding fails, which puts nothing in the failed list.
    const qint64 quality = qualities.takeFirst();
    auto self = shared_from_this();
    download->URLWithQuality(quality, [self, download, quality, qualities, failed, completion](
                                          const std::optional<QUrl>& url, const std::optional<platform::Error>& error) {
        if (!url || error) {
            failed->append(quality);
            return self->tryAlternatives(download, qualities, failed, completion);
        }
        self->m_collaborators.hasDownloadedEpisode(
            download->titleInfo(), download->episode(),
            [self, download, url, qualities, failed, completion](bool downloaded) {
                if (downloaded)
                    return completion(true);
                self->m_collaborators.addDownload(
                    download, *url,
                    [self, download, qualities, failed, completion](const QStringList& filenames,
                                                                    const std::optional<platform::Error>& error) {
                        if (!error) {
                            self->added(download, filenames);
                            return completion(true);
                        }
                        self->tryAlternatives(download, qualities, failed, completion);
                    });
            });
    });
}

void QVAutomaticDownloader::added(const DownloadPtr& download, const QStringList& filenames) {
    // The files are registered as unfinished, since the download has only just been added.
    for (const QString& filename : filenames)
        m_collaborators.registerFileDownload(filename, false);
    // A name the release-name parser cannot read registers no episode; without this
    // the episode would be fetched again on every pass.
    const auto& title = download->titleInfo();
    const auto& episode = download->episode();
    if (title && episode)
        m_collaborators.registerEpisodeDownload(title->imdbID(), seasonOf(episode), episode->number());
}

// -- Switching titles on and off ----------------------------------------------

std::optional<QList<qint64>> QVAutomaticDownloader::enabledTitleIds() {
    // Nullopt means that the setting holds no list, as when nothing was ever stored; an empty list
    // means that no title is switched on.
    const QVariant value = QVSettingsManager::sharedManager().valueForSetting(EnabledTitlesSetting);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    QList<qint64> ids;
    for (const QVariant& id : value.toList())
        ids.append(id.toLongLong());
    return ids;
}

void QVAutomaticDownloader::isEnabledForTitleInfo(const TitlePtr& title,
                                                  std::function<void(const TitlePtr&, bool)> completion) {
    if (!completion)
        return;
    m_collaborators.isSubscribed(title, [title, completion](bool subscribed) {
        const auto ids = enabledTitleIds();
        // A title still in the list counts as off when its subscription is gone. The list is read
        // after the subscription answer, so it reflects the setting at that moment.
        completion(title, subscribed && title->ID() && ids && ids->contains(*title->ID()));
    });
}

namespace {

// The switched-on series are kept by their number: a record known by its IMDb identifier
// alone would be kept as a number that no pass ever finds. Such a switch fails, changing
// nothing; the completion comes on a global queue, as a switch's does.
bool refusedWithoutNumber(const QVAutomaticDownloader::TitlePtr& title,
                          const QVAutomaticDownloader::EnableCompletion& completion) {
    if (title && title->ID())
        return false;
    const QString name = title && !title->imdbID().isEmpty() ? title->imdbID() : u"The title"_s;
    platform::DispatchQueue::global()->async([title, completion, name] {
        if (completion)
            completion(title, false,
                       platform::Error::withDescription(QString(QVErrorDomain), -1,
                                                        u"%1 has no series number; look its record up first"_s.arg(name)));
    });
    return true;
}

} // namespace

void QVAutomaticDownloader::setEnabled(bool enabled, const TitlePtr& title, EnableCompletion completion) {
    if (refusedWithoutNumber(title, completion))
        return;
    // Switching off needs no subscription check and leaves the subscription itself in place.
    if (!enabled)
        return reallySetEnabled(false, title, std::move(completion));
    auto self = shared_from_this();
    m_collaborators.isSubscribed(title, [self, title, completion](bool subscribed) {
        if (subscribed)
            return self->reallySetEnabled(true, title, completion);
        self->m_collaborators.setSubscription(title, true, [self, title, completion](const auto& error) {
            // A failed subscription leaves the setting untouched: runPass() goes through
            // subscribed titles only, so a stored number would have no effect.
            if (error) {
                if (completion)
                    completion(title, false, error);
                return;
            }
            self->reallySetEnabled(true, title, completion);
        });
    });
}

// Runs off the main thread and blocks it for at most the libraries' wait. The
// registry's list and each library's series belong to the main thread, so they are
// asked there, and the answers are collected there too; this side only waits.
QVAutomaticDownloader::NewestEpisode QVAutomaticDownloader::newestEpisodeInLibraries(const QString& imdbID) const {
    struct Newest {
        std::mutex mutex;
        NewestEpisode episode;
    };
    // Shared with the callbacks because the wait can time out: a library answering late then still
    // writes to live memory, though its answer no longer counts.
    auto newest = std::make_shared<Newest>();
    auto group = std::make_shared<platform::DispatchGroup>();
    // Entered before the block is queued; otherwise the group would be empty and the wait could
    // return before the main thread has asked a single library.
    group->enter();
    platform::DispatchQueue::main()->async([libraries = m_collaborators.libraries, imdbID, newest, group] {
        for (const auto& library : libraries ? libraries() : QList<std::shared_ptr<QVLibraryProtocol>>()) {
            group->enter();
            const bool answers = library->mostRecentSeriesEpisodeWithImdbID(
                imdbID, [newest, group](const QString&, qint64 season, qint64 episode) {
                    {
                        std::lock_guard lock(newest->mutex);
                        NewestEpisode& best = newest->episode;
                        // The season decides first, the episode only within the same season: after
                        // season 1 episode 10, season 2 episode 1 wins, and season 1 episode 12 no
                        // longer replaces it.
                        if (season > best.season || (season == best.season && episode > best.episode))
                            best = {season, episode};
                    }
                    group->leave();
                });
            // A library that returns false is taken never to call back, so its entry is given back
            // here. Each entry must be left exactly once.
            if (!answers)
                group->leave();
        }
        group->leave();
    });
    (void)group->wait(m_collaborators.libraryWait);
    std::lock_guard lock(newest->mutex);
    return newest->episode;
}

void QVAutomaticDownloader::reallySetEnabled(bool enabled, const TitlePtr& title, EnableCompletion completion) {
    // Checked here too because this method can be called directly; the number is dereferenced
    // below.
    if (refusedWithoutNumber(title, completion))
        return;
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, enabled, title, completion] {
        // Looked up on this queue because it blocks. On the main thread it would hold up the very
        // block it waits for until the time ran out.
        const NewestEpisode newest = enabled ? self->newestEpisodeInLibraries(title->imdbID()) : NewestEpisode();
        const qint64 id = *title->ID();
        QVSettingsManager::sharedManager().replaceValueForSetting(EnabledTitlesSetting, [enabled, id](const QVariant& old) {
            QVariantList ids = old.typeId() == QMetaType::QVariantList ? old.toList() : QVariantList();
            // Switching on twice keeps a single entry, and switching off removes each copy of the
            // number.
            const bool present = std::any_of(ids.begin(), ids.end(), [id](const QVariant& v) { return v.toLongLong() == id; });
            if (enabled && !present)
                ids.append(id);
            if (!enabled)
                ids.removeIf([id](const QVariant& v) { return v.toLongLong() == id; });
            return QVariant(ids);
        });
        // Both stay 0 when no library answered in time, and then nothing is registered.
        // Registration is requested before the pass below, which asks for the last downloaded
        // episode to find its starting point.
        if (newest.season > 0 && newest.episode > 0)
            self->m_collaborators.registerEpisodeDownload(title->imdbID(), newest.season, newest.episode);
        if (completion)
            completion(title, enabled, std::nullopt);
        if (enabled)
            self->performSearchDownloads(nullptr);
    });
}

int QVAutomaticDownloader::mostTitlesInProgress() const {
    std::lock_guard lock(m_mutex);
    return m_mostTitlesInProgress;
}

// -- The shared instance ------------------------------------------------------

std::shared_ptr<QVAutomaticDownloader> QVAutomaticDownloader::sharedDownloader() {
    // Built on first use, with concurrent first callers waiting for the one initialization. It
    // stays referenced until the process exits, so its timer keeps running.
    static const std::shared_ptr<QVAutomaticDownloader> shared =
        std::make_shared<QVAutomaticDownloader>(sharedCollaborators());
    return shared;
}
