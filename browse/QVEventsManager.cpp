/*
 * Listens for three notifications (an item played, a new episode of a subscription, a download
 * finished) and answers with questions to the user or with system notifications. A played episode
 * goes first through the check for unwatched earlier episodes and, if that raises no question,
 * through the check for offering a subscription. Both questions pass the gate in
 * beginPromptWithBlock, which lets one prompt through at a time and opens again when the prompt
 * calls done. Outside work goes through m_services, whose callbacks may arrive late, so they test
 * a weak pointer to m_alive before they touch the manager.
 */
#include "browse/QVEventsManager.h"

#include "browse/QVEventsRules.h"
#include "catalogue/QVItem.h"
#include "core/ErrorQV.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "catalogue/QVAPI.h"
#include "catalogue/QVDatabase.h"

using namespace Qt::StringLiterals;

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QVEventsManager", text);
}

// Tells a missing number from zero: an absent, null or unconvertible value gives nullopt. The text
// "7" converts to 7, the text "seven" to nothing.
std::optional<qint64> numberIn(const QVariantMap& info, const QString& key) {
    const QVariant value = info.value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

// What a played notification carries.
struct QVEventsManager::Played {
    bool played = false;
    qint64 season = 0;
    qint64 episode = 0;
    QString imdbID;

    // Missing numbers become 0, which the checks below read as unknown. An identifier of another
    // type than string is dropped rather than converted, and an empty one ends both checks.
    static Played from(const QVariantMap& info) {
        Played p;
        p.played = info.value(u"played"_s).toBool();
        p.season = numberIn(info, u"season"_s).value_or(0);
        p.episode = numberIn(info, u"episode"_s).value_or(0);
        const QVariant id = info.value(u"imdb-id"_s);
        p.imdbID = id.metaType().id() == QMetaType::QString ? id.toString() : QString();
        return p;
    }
};

// Made on the first call and not deleted here, so its observers stay registered until the process
// ends.
QVEventsManager& QVEventsManager::sharedManager() {
    static QVEventsManager* shared = new QVEventsManager(defaultServices());
    return *shared;
}

void QVEventsManager::requestSignIn() {
    // Runs the post on the application object's thread: at once when called from that thread,
    // otherwise through its event loop. The application object must exist by then.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        platform::NotificationCenter::defaultCenter().post(QString(QVEventsManagerRequestSignInNotification));
    });
}

QVEventsManager::QVEventsManager(Services services) : m_services(std::move(services)) {
    platform::NotificationCenter& center = *m_services.center;
    // The observers capture this, so their tokens are kept for the destructor to remove. The
    // centre is reached through a plain pointer and has to outlive the manager.
    m_observers << center.addObserver(QString(QVDatabaseDidChangeItemPlayedNotification), nullptr,
                                      [this](const platform::Notification& n) { itemWasPlayed(n); });
    m_observers << center.addObserver(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification), nullptr,
                                      [this](const platform::Notification& n) { foundNewEpisodeFromSubscription(n); });
    m_observers << center.addObserver(QVDownloadsManager::DidFinishDownloadNotification, nullptr,
                                      [this](const platform::Notification& n) { downloadDidFinish(n); });
}

QVEventsManager::~QVEventsManager() {
    for (const auto token : m_observers)
        m_services.center->removeObserver(token);
}

// -- Played items ---------------------------------------------------------------

void QVEventsManager::itemWasPlayed(const platform::Notification& notification) {
    const Played played = Played::from(notification.userInfo);
    std::weak_ptr<bool> alive = m_alive;
    // The completion's argument says whether the question about earlier episodes was put forward;
    // true ends the chain, so one play does not raise both questions. Some paths end without
    // calling it, and then no subscription check follows either.
    askForMarkingEarlierEpisodes(played, [this, alive, played](bool asked) {
        if (asked)
            return;
        // The check may end on a background queue; the subscribe check starts on the main one.
        platform::DispatchQueue::main()->async([this, alive, played] {
            if (alive.lock())
                askForSubscribing(played);
        });
    });
}

void QVEventsManager::askForMarkingEarlierEpisodes(const Played& played, std::function<void(bool)> completion) {
    // Nothing comes before season 1 episode 1, and unknown numbers arrive as 0, so both go
    // straight on to the subscription check. Season 1 episode 2 and season 2 episode 1 pass, as
    // one number above 1 is enough.
    if (!played.played || (played.season <= 1 && played.episode <= 1))
        return completion(false);
    if (played.imdbID.isEmpty())
        return;
    // The user's "don't show again" for this title silences only the marking question; false lets
    // the subscription check run, which has a list of its own.
    if (QVEventsRules::userDefaultsArrayContainsString(*m_services.defaults,
                                                       QString(QVEventsRules::SuppressedFromMarkingKey), played.imdbID))
        return completion(false);
    std::weak_ptr<bool> alive = m_alive;
    m_services.titleInfo(played.imdbID, [this, alive, played, completion](const TitleInfoPtr& title, const ErrorOpt&) {
        // Only a series has earlier episodes to mark. For a film, or when no title came back, the
        // chain stops here without the completion.
        if (!alive.lock() || !title || title->titleType() != QVTitleInfo::TitleTypeSeries)
            return;
        m_services.playEvents(played.imdbID, [this, alive, played, title, completion](const QList<QVPlayEvent>& events) {
            // Comparing the title's episodes with the play events is done off the calling thread.
            // It works on captured copies; the manager itself is touched again only after the hop
            // to the main queue below.
            platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([=, this] {
                QVTitleInfo::Episode current;
                const QStringList keys =
                    QVEventsRules::unwatchedEpisodes(*title, played.season, played.episode, events, &current);
                // The question names the current episode and counts the keys, so it needs both.
                // With no unwatched episode left the turn passes to the subscription check.
                if (!current || keys.isEmpty())
                    return completion(false);
                platform::DispatchQueue::main()->async([=, this] {
                    if (alive.lock())
                        askForMarkingPastEpisodes(keys, title, current);
                });
                // Reported as soon as the prompt is queued, not when it is answered. The gate may
                // still drop the prompt because another is open, and the subscription check is
                // skipped for this play even so.
                completion(true);
            });
        });
    });
}

void QVEventsManager::askForMarkingPastEpisodes(const QStringList& keys, const TitleInfoPtr& title,
                                                const QVTitleInfo::Episode& current) {
    std::weak_ptr<bool> alive = m_alive;
    // The block must see to it that done is called for either answer, as the gate stays closed
    // until then.
    beginPromptWithBlock([this, alive, keys, title, current](std::function<void()> done) {
        m_services.askQuestion(
            tr("You haven't watched some previous episodes of %1").arg(title->title()),
            tr("You've just watched episode %1. Would you like to mark the previous episodes (%2) as played?")
                .arg(current->name())
                .arg(keys.size()),
            tr("Mark As Played"), tr("Don't show again for %1").arg(title->title()),
            [this, alive, keys, title, done](bool positive, bool suppressed) {
                if (alive.lock()) {
                    // Suppression is stored whichever button was chosen, so the user can mark
                    // these episodes and still ask not to be bothered about this title again.
                    if (suppressed)
                        QVEventsRules::addStringToUserDefaultsArray(*m_services.defaults, title->imdbID(),
                                                                    QString(QVEventsRules::SuppressedFromMarkingKey));
                    if (positive) {
                        // The function is copied out of the services so that the background loop
                        // does not need the manager, which may be gone before the last episode is
                        // marked.
                        const auto mark = m_services.markAsPlayed;
                        const QString imdbID = title->imdbID();
                        platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([=] {
                            qint64 season = 0, episode = 0; // a key that does not split keeps the last numbers
                            for (const QString& key : keys) {
                                QVEventsRules::splitEpisodeKey(key, &season, &episode);
                                mark(imdbID, season, episode);
                            }
                        });
                    }
                }
                done();
            });
    });
}

void QVEventsManager::askForSubscribing(const Played& played) {
    // Stricter than the marking check: a season or episode of 0 means the number is unknown or a
    // special, and ends the matter here. Season 1 episode 1 does pass.
    if (!played.played || played.season == 0 || played.episode == 0 || played.imdbID.isEmpty() ||
        QVEventsRules::userDefaultsArrayContainsString(*m_services.defaults,
                                                       QString(QVEventsRules::SuppressedFromSubscribingKey), played.imdbID))
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The conditions run one after another, each started by the callback of the one before: not
    // yet subscribed, enough plays, then the title. The title is requested last because only the
    // question needs it.
    m_services.isSubscribed(played.imdbID, [this, alive, played](bool subscribed) {
        if (!alive.lock() || subscribed)
            return;
        m_services.playEvents(played.imdbID, [this, alive, played](const QList<QVPlayEvent>& events) {
            // Counts events marked as played, not distinct episodes. Four such events raise no
            // question, five do.
            const auto count = std::count_if(events.cbegin(), events.cend(), [](const QVPlayEvent& e) { return e.played(); });
            if (!alive.lock() || count < 5)
                return;
            m_services.titleInfo(played.imdbID, [this, alive](const TitleInfoPtr& title, const ErrorOpt& error) {
                if (alive.lock() && title && !error)
                    askSubscribeQuestion(title);
            });
        });
    });
}

void QVEventsManager::askSubscribeQuestion(const TitleInfoPtr& title) {
    std::weak_ptr<bool> alive = m_alive;
    beginPromptWithBlock([this, alive, title](std::function<void()> done) {
        m_services.askQuestion(
            tr("Would you like to subscribe to %1").arg(title->title()),
            tr("Subscribing allows you to receive notifications when a new episode is available, so you'll never "
               "miss them."),
            tr("Subscribe"), tr("Don't show again for %1").arg(title->title()),
            [this, alive, title, done](bool positive, bool suppressed) {
                if (alive.lock()) {
                    // Unlike the marking question, suppression counts only together with a
                    // refusal. Someone who subscribes is not put on the list, so the question can
                    // come back if the subscription ends later.
                    if (!positive && suppressed)
                        QVEventsRules::addStringToUserDefaultsArray(*m_services.defaults, title->imdbID(),
                                                                    QString(QVEventsRules::SuppressedFromSubscribingKey));
                    if (positive) {
                        // Copied so that the reply to the subscribe call can show its error
                        // without reaching into the manager, which may no longer exist.
                        const auto showError = m_services.showError;
                        m_services.subscribe(title, [showError](const ErrorOpt& error) {
                            // Without a signed-in user the sign-in prompt has already been shown.
                            if (error && !ErrorQV::isCancelled(error))
                                showError(*error);
                        });
                    }
                }
                done();
            });
    });
}

// -- The prompt gate ------------------------------------------------------------

void QVEventsManager::beginPromptWithBlock(std::function<void(std::function<void()> done)> block) {
    if (!block)
        return;
    {
        // Test and set happen under one lock, so of two threads arriving together only one gets
        // through. The other's prompt is dropped, not queued; it takes a new event to raise it
        // again. The lock is released before the block is queued, as done takes the same mutex.
        std::lock_guard lock(m_promptMutex);
        if (m_promptInProgress)
            return;
        m_promptInProgress = true;
    }
    std::weak_ptr<bool> alive = m_alive;
    platform::DispatchQueue::main()->async([this, alive, block] {
        if (!alive.lock())
            return;
        // This is the done handed to the block, and the one place where the gate opens again. It
        // may be called from another thread, hence the lock, and the alive test comes first
        // because the mutex belongs to the manager.
        block([this, alive] {
            if (!alive.lock())
                return;
            std::lock_guard lock(m_promptMutex);
            m_promptInProgress = false;
        });
    });
}

bool QVEventsManager::promptInProgress() const {
    std::lock_guard lock(m_promptMutex);
    return m_promptInProgress;
}

// -- Notifications --------------------------------------------------------------

void QVEventsManager::foundNewEpisodeFromSubscription(const platform::Notification& notification) {
    const auto title = notification.userInfo.value(QString(QVAPITitleInfoKey)).value<TitleInfoPtr>();
    const auto episode =
        notification.userInfo.value(QString(QVAPITitleInfoEpisodeKey)).value<std::shared_ptr<QVTitleInfoEpisode>>();
    // A missing key or a value of another type comes out as a null pointer, so an incomplete
    // notification is dropped here.
    if (title && episode)
        postNotificationWithTitleInfo(title, episode);
}

void QVEventsManager::postNotificationWithTitleInfo(const TitleInfoPtr& title, const QVTitleInfo::Episode& episode) {
    const QString heading = tr("New %1 episode").arg(title->title());
    const QString subtitle = u"%1 - %2"_s.arg(episode->name(), episode->title());
    // The message is worded against the clock before the poster is requested, so a slow image does
    // not change how the release date is described.
    const QString message = QVEventsRules::newEpisodeMessage(episode->released(), m_services.now());
    std::weak_ptr<bool> alive = m_alive;
    auto post = [this, alive, heading, subtitle, message](const QImage& image) {
        if (alive.lock())
            postNotification(heading, subtitle, message, QString(), image, {});
    };
    // Without a poster the notification goes out at once with a null image; otherwise the same
    // function runs when the image service answers.
    if (title->posterImageURL().isEmpty())
        return post(QImage());
    m_services.imageWithURL(title->posterImageURL(), post);
}

void QVEventsManager::downloadDidFinish(const platform::Notification& notification) {
    const auto download = notification.userInfo.value(u"download"_s).value<std::shared_ptr<QVActiveDownload>>();
    // A download that ended with an error left no file worth announcing or recording.
    if (!download || download->error())
        return;
    // Recorded before identification starts, so the record does not depend on whether the download
    // can be matched to an item.
    m_services.registerFinishedDownload(download->outputFilename());
    std::weak_ptr<bool> alive = m_alive;
    m_services.identify(download, [this, alive, download](const ItemPtr& item) {
        if (alive.lock())
            postNotificationWithDownload(download, item);
    });
}

void QVEventsManager::postNotificationWithDownload(const std::shared_ptr<QVActiveDownload>& download,
                                                   const ItemPtr& item) {
    ItemPtr shown = item;
    // An item with subitems is announced by its first one, which supplies both the text and the
    // picture.
    if (const auto subitems = QVItem::subitemsOfItem(item); subitems && !subitems->isEmpty())
        shown = subitems->first();
    // An unidentified download is announced by its file name, and the image service is then asked
    // with a null item.
    const QString message = shown ? QVItem::stringWithItemTitle(*shown) : download->outputFilename();
    // didActivateNotification reads this path back to know what to play.
    const QVariantMap userInfo{{u"path"_s, download->outputPath()}};
    std::weak_ptr<bool> alive = m_alive;
    m_services.itemImage(shown, [this, alive, message, userInfo](const QImage& image) {
        if (alive.lock())
            postNotification(tr("Download Finished"), QString(), message, tr("Play"), image, userInfo);
    });
}

void QVEventsManager::postNotification(const QString& title, const QString& subtitle, const QString& message,
                                       const QString& actionButtonTitle, const QImage& image,
                                       const QVariantMap& userInfo) {
    auto notification = std::make_shared<platform::UserNotification>();
    notification->title = QVEventsRules::notificationText(title);
    notification->subtitle = QVEventsRules::notificationText(subtitle);
    notification->informativeText = QVEventsRules::notificationText(message);
    notification->contentImage = image;
    notification->soundName = platform::UserNotification::DefaultSoundName;
    // An empty button title means no button: new-episode notifications pass none, finished
    // downloads pass "Play".
    notification->hasActionButton = !actionButtonTitle.isEmpty();
    notification->actionButtonTitle = actionButtonTitle;
    notification->userInfo = {{QString(QVEventsManagerNotification), true}};
    // The caller's entries go in after the marker, so an entry with the marker's own key would
    // replace it.
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        notification->userInfo.insert(it.key(), it.value());
    m_services.schedule(notification);
}

void QVEventsManager::didActivateNotification(const std::shared_ptr<platform::UserNotification>& notification) {
    using Type = platform::UserNotification::ActivationType;
    // Other kinds of activation are ignored. A click on the body and one on the button do the same
    // thing, and a new-episode notification carries no path, so clicking it plays nothing.
    if (notification->activationType != Type::ContentsClicked && notification->activationType != Type::ActionButtonClicked)
        return;
    const QString path = notification->userInfo.value(u"path"_s).toString();
    if (!path.isEmpty())
        m_services.play(QUrl::fromLocalFile(path));
}
