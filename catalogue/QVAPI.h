#pragma once
// The one client of the product's web service: how requests are addressed,
// authenticated, sent and decoded; the signed-in user and its persistence; sign-in by
// password or by the service's cookie, sign-up, the picture, sign-out and the timers
// that run while someone is signed in; the play-history exchange, title records with
// their local cache, and file identification.
//
// Threads: requests start and report on the main thread (KDURLRequest); the public
// members may be called from any thread. user() may be read from any thread (it is
// guarded); setUser() and the timers belong to the main thread. Completions of the
// account calls and of titleInfoWithImdbID() run on the main queue; the others run
// where the request reports (the main thread). Held by std::shared_ptr; made by create().

#include "catalogue/QVAPICookieStore.h"
#include "catalogue/QVPlayHistoryClient.h"
#include "core/kd/KDURLRequest.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QImage>
#include <QLatin1StringView>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVDatabase;
class QVFileProtocol;
class QVKVCache;
class QVTitleInfo;
class QVUser;
namespace platform {
class UserDefaults;
}

inline constexpr QLatin1StringView QVAPIUserDidChangeNotification{"QVAPIUserDidChangeNotification"};

inline constexpr QLatin1StringView QVAPIWillChangeSubscriptionNotification{
    "QVAPIWillChangeSubscriptionNotification"};
inline constexpr QLatin1StringView QVAPIDidChangeSubscriptionNotification{"QVAPIDidChangeSubscriptionNotification"};
inline constexpr QLatin1StringView QVAPIDidFindNewEpisodeFromSubscriptionNotification{
    "QVAPIDidFindNewEpisodeFromSubscriptionNotification"};
// User-info keys of the subscription notifications: a std::shared_ptr<QVTitleInfo>, a
// bool, a std::shared_ptr<QVTitleInfoEpisode>.
inline constexpr QLatin1StringView QVAPITitleInfoKey{"TitleInfo"};
inline constexpr QLatin1StringView QVAPISubscribedKey{"Subscribed"};
inline constexpr QLatin1StringView QVAPITitleInfoEpisodeKey{"TitleInfoEpisode"};

// A running lookup or report; cancel() stops its request and any delivery not yet made.
class QVAPIRequestHandle {
public:
    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

private:
    friend class QVAPI;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::weak_ptr<KDURLRequest> m_request;
};
using QVAPITitleInfoRequest = QVAPIRequestHandle;
using QVAPIReportRequest = QVAPIRequestHandle;

class QVAPIOperationQueue;
class QVTitleInfoEpisode;

// What a client is made with; tests point it at fakes and short intervals.
struct QVAPIOptions {
    QUrl baseURL;                        // defaultBaseURL() when empty
    std::weak_ptr<QVDatabase> database;  // the shared database when never set
    bool databaseSet = false;
    QVKVCache* cache = nullptr;          // the shared key-value cache when null
    platform::UserDefaults* defaults = nullptr; // the standard defaults when null
    QString cookieFile;                  // "cookies" in the storage folder "Cookies" when empty
    double syncInterval = 300;
    double subscriptionsInterval = 3600;
    std::chrono::milliseconds hashWait{5000};
    std::function<double()> clock;       // seconds since 1970; the system clock when empty
    // Asks the user to sign in (title, message); the message is logged when empty.
    // Called on the main thread.
    std::function<void(const QString& title, const QString& message)> signInPrompt;
};

class QVAPI : public QVPlayHistoryClient, public std::enable_shared_from_this<QVAPI> {
public:
    using Error = std::optional<platform::Error>;
    using RequestCompletion =
        std::function<void(const QByteArray& data, const std::optional<QVariantMap>& object, const Error& error)>;
    using ObjectCompletion = std::function<void(const std::optional<QVariantMap>& object, const Error& error)>;
    using DataCompletion =
        std::function<void(const QByteArray& data, const std::optional<KDURLResponse>& response, const Error& error)>;
    using UserCompletion = std::function<void(const std::shared_ptr<QVUser>& user, const Error& error)>;
    using TitleInfoCompletion = std::function<void(const std::shared_ptr<QVTitleInfo>& titleInfo, const Error& error)>;
    using FileList = QList<std::shared_ptr<QVFileProtocol>>;
    using TitleList = QList<std::shared_ptr<QVTitleInfo>>;
    using SubscriptionsCompletion = std::function<void(const std::optional<TitleList>& titles, const Error& error)>;
    using ErrorCompletion = std::function<void(const Error& error)>;
    using ReportCompletion = std::function<void(const std::optional<QVariant>& object, const Error& error)>;
    using IdentifyCompletion = std::function<void(
        const std::optional<QHash<QString, std::shared_ptr<QVTitleInfo>>>& titles,
        const std::optional<QHash<QString, qint64>>& seasons,
        const std::optional<QHash<QString, QList<qint64>>>& episodes, const Error& error)>;

    // Sent whenever nobody is signed in.
    static constexpr QLatin1StringView DefaultAccessToken{"Hq7RmT2vXk9LpW4sZb6NdC3yFj8GaE5u"};
    static constexpr QLatin1StringView UserDefaultsKey{"api-user"};
    static constexpr qint64 MaximumReplySize = 16 * 1024 * 1024;

    using Options = QVAPIOptions;

    // A client that has restored its user (or tried the service's cookie).
    [[nodiscard]] static std::shared_ptr<QVAPI> create(Options options = {});
    // The process's client, made on first use with the default options.
    static const std::shared_ptr<QVAPI>& sharedAPI();
    // "http://" with the host and port of the bundle information's "QVServiceURL", then "/api/v1".
    [[nodiscard]] static QUrl defaultBaseURL();

    explicit QVAPI(Options options);
    ~QVAPI() override;
    QVAPI(const QVAPI&) = delete;
    QVAPI& operator=(const QVAPI&) = delete;

    const QUrl& baseURL() const { return m_baseURL; }

    // Transport.
    [[nodiscard]] std::shared_ptr<KDURLRequest> APIRequestWithMethod(const QByteArray& method, const QString& path,
                                                                     const QVariantMap& parameters,
                                                                     RequestCompletion completion);
    std::shared_ptr<KDURLRequest> requestWithAPIPath(const QString& path, const QByteArray& method,
                                                     const QVariantMap& parameters, RequestCompletion completion);
    std::shared_ptr<KDURLRequest> requestWithAPIPath(const QString& path, const QVariantMap& parameters,
                                                     RequestCompletion completion);
    [[nodiscard]] QUrl APIURLWithPath(const QString& path) const;
    // The payload: bytes as they are, a string as UTF-8, null for no body, anything
    // else as JSON. A payload JSON cannot carry completes at once with an error.
    std::shared_ptr<KDURLRequest> PUTRequestWithAPIPath(const QString& path, const QVariant& payload,
                                                        ObjectCompletion completion);
    std::shared_ptr<KDURLRequest> putData(const std::optional<QByteArray>& data, const QString& path,
                                          DataCompletion completion);
    void postNotificationWithName(const QString& name, const QVariantMap& userInfo = {});

    // Accounts.
    void signInWithUsername(const QString& username, const QString& password, UserCompletion completion);
    void signInWithCookie(const QNetworkCookie& cookie, UserCompletion completion);
    void signUpWithUsername(const QString& username, const QString& email, const QString& password,
                            UserCompletion completion);
    void updateProfilePictureWithImage(const QImage& image, UserCompletion completion);
    void signOutWithCompletion(std::function<void(const Error&)> completion);
    void trySignInByCookie();
    QVAPICookieStore& cookieStorage() { return m_cookies; }
    [[nodiscard]] std::shared_ptr<QVUser> user() const;
    // Main thread.
    void setUser(const std::shared_ptr<QVUser>& user);
    // The intervals of the running timers (main thread); nothing when none runs.
    [[nodiscard]] std::optional<int> syncTimerInterval() const;
    [[nodiscard]] std::optional<int> subscriptionsTimerInterval() const;
    // The prompt shown when a subscription needs a signed-in user (main thread).
    void setSignInPrompt(std::function<void(const QString& title, const QString& message)> prompt);

    // Subscriptions. Changes and checks run one at a time, in the order asked; each
    // completion is called once. Without a user a change completes at once with
    // QVErrorDomain code 7 after the sign-in prompt; a failed change posts did-change
    // with the state the database holds. Completions of changes and of the list run on
    // the main thread; a check's completion on a background queue.
    void setSubscriptionWithTitle(const std::shared_ptr<QVTitleInfo>& title, bool subscribed, TitleInfoCompletion completion);
    void postSubscriptionDidChangeNotificationWithTitle(const std::shared_ptr<QVTitleInfo>& title, bool subscribed);
    std::shared_ptr<KDURLRequest> subscriptionsWithCompletion(SubscriptionsCompletion completion);
    // Checks the followed series for new episodes; runs at sign-in and on its timer.
    void checkSubscriptions() { checkSubscriptionsWithCompletion(nullptr); }
    void checkSubscriptionsWithCompletion(ErrorCompletion completion);
    // Whether a subscription change or check runs or waits.
    [[nodiscard]] bool hasSubscriptionWorkUnderWay() const;
    // Applies one check's decision: rows and notifications (any thread).
    void checkForNotificationsWithSubscriptions(const TitleList& subscriptions, const QList<QVariantMap>& rows);

    // Enciphered reports: bytes as they are, anything else as JSON.
    std::shared_ptr<QVAPIReportRequest> reportWithData(const QVariant& payload, ReportCompletion completion);
    std::shared_ptr<QVAPIReportRequest>
    suggestedTorrentSites(const QString& text, std::function<void(const std::optional<QStringList>&, const Error&)> completion);
    std::shared_ptr<QVAPIReportRequest> reportTorrentSite(const QString& site, bool working, ErrorCompletion completion);

    // The play-history exchange.
    bool hasSignedInUser() const override { return user() != nullptr; }
    void syncEventsWithEvents(const QList<QVPlayEvent>& events, double localTimestamp,
                              double previousServerTimestamp, SyncCompletion completion) override;

    // Title records: "tti:" and the identifier in the key-value cache.
    [[nodiscard]] static QString titleInfoCacheKeyWithIMDBID(const QString& imdbID);
    std::shared_ptr<QVAPITitleInfoRequest> titleInfoWithImdbID(const QString& imdbID, TitleInfoCompletion completion);

    // File identification; see the completion's types. An empty list completes at once with nothing.
    void identifyFiles(const FileList& files, IdentifyCompletion completion);

private:
    void start();
    void userRequestWithPath(const QString& path, const QVariantMap& parameters, UserCompletion completion);
    void finishUserRequest(const std::optional<QVariantMap>& values, Error error, std::optional<int> status,
                           const UserCompletion& completion);
    void scheduleTimers();
    void invalidateTimers();
    std::shared_ptr<QVDatabase> database() const;
    QVKVCache& cache() const;
    platform::UserDefaults& defaults() const;
    double now() const;
    void keepCookies(const std::optional<KDURLResponse>& response);
    QString accessToken() const;
    void requestTitleInfo(const QString& imdbID, const std::shared_ptr<QVAPITitleInfoRequest>& handle,
                          const TitleInfoCompletion& completion);
    void deliverCachedTitleInfo(const QString& imdbID, const std::shared_ptr<QVAPITitleInfoRequest>& handle,
                                const TitleInfoCompletion& completion, const Error& error);
    void sendIdentify(const FileList& files, const QHash<QUrl, std::pair<quint64, quint64>>& hashes,
                      const IdentifyCompletion& completion);

    void sendSubscription(const std::shared_ptr<QVTitleInfo>& title, bool subscribed,
                          const TitleInfoCompletion& completion, const std::function<void()>& done);
    void finishFailedSubscription(const std::shared_ptr<QVTitleInfo>& title, const Error& error,
                                  const TitleInfoCompletion& completion, const std::function<void()>& done);
    void runCheck(const ErrorCompletion& completion, const std::function<void()>& done);
    void promptSignIn(const QString& title, const QString& message);

    Options m_options;
    QUrl m_baseURL;
    std::shared_ptr<QVAPIOperationQueue> m_subscriptionWork;
    QVAPICookieStore m_cookies;

    mutable std::mutex m_userMutex;
    std::shared_ptr<QVUser> m_user;

    // Main thread.
    QPointer<QTimer> m_syncTimer;
    QPointer<QTimer> m_subscriptionsTimer;
};
