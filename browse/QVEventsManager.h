#pragma once
// The events manager turns three events into things the user sees outside the main
// window: a played episode may bring the question to mark the earlier ones as played,
// else to subscribe; a subscription's new episode and a finished download become
// desktop notifications; clicking a finished download's notification plays the file.
//
// Threads: made and used on the main thread, where the three observed notifications
// arrive. The unwatched-episodes computation and the marking batch run on a global
// background queue; the prompt gate is guarded by its own mutex. Everything it reaches
// outside goes through Services, which tests replace.

#include "catalogue/QVTitleInfo.h"
#include "core/QVPlayEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <QDateTime>
#include <QImage>
#include <QLatin1StringView>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVAPI;
class QVActiveDownload;
class QVDatabase;
class QVItem;
namespace platform {
class UserDefaults;
}

inline constexpr QLatin1StringView QVEventsManagerRequestSignInNotification{
    "QVEventsManagerRequestSignInNotification"};
inline constexpr QLatin1StringView QVEventsManagerNotification{"QVEventsManagerNotification"};

class QVEventsManager : public platform::UserNotificationCenterDelegate {
public:
    using TitleInfoPtr = std::shared_ptr<QVTitleInfo>;
    using ItemPtr = std::shared_ptr<QVItem>;
    using ErrorOpt = std::optional<platform::Error>;
    using Question = std::function<void(const QString& title, const QString& message, const QString& positive,
                                        const QString& suppression, std::function<void(bool positive, bool suppressed)>)>;

    // What the manager reaches outside. Completions run on the main thread, except that
    // the title record may come more than once.
    struct Services {
        std::function<void(const QString& imdbID, std::function<void(const TitleInfoPtr&, const ErrorOpt&)>)> titleInfo;
        std::function<void(const QString& imdbID, std::function<void(const QList<QVPlayEvent>&)>)> playEvents;
        std::function<void(const QString& imdbID, std::function<void(bool subscribed)>)> isSubscribed;
        std::function<void(const QString& imdbID, qint64 season, qint64 episode)> markAsPlayed; // any thread
        std::function<void(const QString& filename)> registerFinishedDownload;
        std::function<void(const TitleInfoPtr&, std::function<void(const ErrorOpt&)>)> subscribe;
        Question askQuestion;
        std::function<void(const platform::Error&)> showError;
        std::function<void(const std::shared_ptr<QVActiveDownload>&, std::function<void(const ItemPtr&)>)> identify;
        std::function<void(const ItemPtr&, std::function<void(const QImage&)>)> itemImage;
        std::function<void(const QUrl&, std::function<void(const QImage&)>)> imageWithURL;
        std::function<void(const QUrl&)> play;
        std::function<void(const std::shared_ptr<platform::UserNotification>&)> schedule;
        std::function<QDateTime()> now;
        platform::UserDefaults* defaults = nullptr;
        platform::NotificationCenter* center = nullptr;
    };
    // The web API client and the product database the manager asks, found when first
    // needed (so that making the manager makes neither).
    using APISource = std::function<std::shared_ptr<QVAPI>()>;
    using DatabaseSource = std::function<std::shared_ptr<QVDatabase>()>;
    // The given client and database, with the shared rest: question dialog, error alert,
    // file identifier, image generator and store, players controller, the sleep
    // manager's notification centre, the standard defaults and the default centre.
    static Services servicesWith(APISource api, DatabaseSource database);
    // servicesWith() the shared client and database.
    static Services defaultServices();

    // The one manager of the process, made on first call with defaultServices().
    static QVEventsManager& sharedManager();
    // Posts QVEventsManagerRequestSignInNotification on the main thread (from any thread).
    static void requestSignIn();

    explicit QVEventsManager(Services services);
    ~QVEventsManager() override;

    // Handlers of the three observed notifications.
    void itemWasPlayed(const platform::Notification& notification);
    void foundNewEpisodeFromSubscription(const platform::Notification& notification);
    void downloadDidFinish(const platform::Notification& notification);

    // The prompt gate: a block that arrives while a prompt is up is dropped.
    void beginPromptWithBlock(std::function<void(std::function<void()> done)> block);
    [[nodiscard]] bool promptInProgress() const;

    void postNotification(const QString& title, const QString& subtitle, const QString& message,
                          const QString& actionButtonTitle, const QImage& image, const QVariantMap& userInfo);

    // platform::UserNotificationCenterDelegate
    bool shouldPresentNotification(const std::shared_ptr<platform::UserNotification>&) const { return true; }
    void didDeliverNotification(const std::shared_ptr<platform::UserNotification>&) override {}
    void didActivateNotification(const std::shared_ptr<platform::UserNotification>& notification) override;

private:
    struct Played;
    void askForMarkingEarlierEpisodes(const Played& played, std::function<void(bool asked)> completion);
    void askForMarkingPastEpisodes(const QStringList& keys, const TitleInfoPtr& title,
                                   const QVTitleInfo::Episode& current);
    void askForSubscribing(const Played& played);
    void askSubscribeQuestion(const TitleInfoPtr& title);
    void postNotificationWithTitleInfo(const TitleInfoPtr& title, const QVTitleInfo::Episode& episode);
    void postNotificationWithDownload(const std::shared_ptr<QVActiveDownload>& download, const ItemPtr& item);

    Services m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // dies with the manager
    mutable std::mutex m_promptMutex;
    bool m_promptInProgress = false; // guarded by m_promptMutex
    QList<platform::NotificationCenter::ObserverToken> m_observers;
};
