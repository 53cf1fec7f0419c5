#pragma once
// The product database "qv.db": play positions per file, opened and played marks per
// title, season and episode, followed series, registered downloads, archived metadata
// and the exchange of the play history with the product service.
//
// Threads: every public member returns at once and may be called from any thread; all
// SQL runs on the serial queue "QVDatabase", in the order of the calls. Completions run
// on the main queue, except those of latestNotifiedSubscriptions(),
// lastDownloadedEpisodeWithTitle() and hasDownloadedEpisodeWithTitle(), which run on the
// database queue. Notifications are posted on the main thread. The members marked
// "queue only" must be called from blocks running on the database queue. Statement
// failures are logged at debug level (tag "qvdb") and not reported to callers, but a
// play position that could not be written is kept and written again with the next one;
// writeUnsavedPositions() tells those that still fail.

#include "catalogue/QVDatabaseIMDBKey.h"
#include "catalogue/QVSubscriptionStore.h"
#include "core/QVDatabase.h"
#include "core/QVPlayEvent.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class IMDBParser;
class QVItem;
class QVPlayHistoryClient;
class QVTitleInfo;
class QVTitleInfoEpisode;
class SQDatabase;
class SQResultSet;

inline constexpr QLatin1StringView QVDatabaseDidUpdateItemPosition{"QVDatabaseDidUpdateItemPosition"};
inline constexpr QLatin1StringView QVDatabaseDidChangeItemNewNotification{
    "QVDatabaseDidChangeItemNewNotification"};
inline constexpr QLatin1StringView QVDatabaseDidChangeItemPlayedNotification{
    "QVDatabaseDidChangeItemPlayedNotification"};

class QVDatabase : public QVDatabaseStorage,
                   public QVSubscriptionStore,
                   public std::enable_shared_from_this<QVDatabase> {
public:
    using ItemPtr = std::shared_ptr<QVItem>;
    using TitleInfoPtr = std::shared_ptr<QVTitleInfo>;
    using EpisodePtr = std::shared_ptr<QVTitleInfoEpisode>;
    // File or release name -> quality code (1 480p/HDTV, 2 720p, 3 1080p, 0 none).
    using QualityFunction = std::function<qint64(const QString& filename)>;
    // Seconds since 1970.
    using Clock = std::function<double()>;
    using PositionCompletion =
        std::function<void(const ItemPtr& item, double position, double playedInterval, double duration)>;
    using BoolCompletion = std::function<void(const ItemPtr& item, bool value)>;
    using CountCompletion = std::function<void(const ItemPtr& item, qint64 count)>;
    using EventsCompletion = std::function<void(const QList<QVPlayEvent>& events)>;
    using EpisodeCountCompletion = std::function<void(const EpisodePtr& episode, qint64 count)>;
    using SubscriptionsCompletion = std::function<void(const QList<QVariantMap>& subscriptions)>;

    // The schema version this code writes; a file of a later version opens as it is.
    static constexpr quint32 SchemaVersion = 1;

    struct Options {
        QString path;            // databasePath() when empty
        QualityFunction quality; // 0 for every name when empty
        std::shared_ptr<IMDBParser> parser;
        Clock clock; // the system clock when empty
        // Receives every statement as SQLite runs it (the schema included); for tests.
        std::function<void(const QString& sql)> statementTrace;
    };

    // Opens (or creates) the file and its tables; see Options.
    explicit QVDatabase(Options options = {});
    ~QVDatabase() override;
    QVDatabase(const QVDatabase&) = delete;
    QVDatabase& operator=(const QVDatabase&) = delete;

    // The process's database at databasePath(), exchanging through QVAPI::sharedAPI().
    static const std::shared_ptr<QVDatabase>& sharedDatabase();
    // The quality function of the shared database: the torrent kit's, plugged in at
    // start-up before the database is first used (0 for every name until then).
    static void setSharedQualityFunction(QualityFunction quality);
    // "qv.db" in the storage folder "database".
    static QString databasePath();

    // The play-history client, held weakly. Until one is set the shared API client is used.
    void setPlayHistoryClient(std::weak_ptr<QVPlayHistoryClient> client);

    const std::shared_ptr<SQDatabase>& database() const { return m_database; }
    const std::shared_ptr<IMDBParser>& parser() const { return m_parser; }
    const platform::DispatchQueuePtr& queue() const { return m_queue; }
    // Runs the work queued before the call, then returns (never from the database queue).
    void drain();

    // Position key and positions.
    [[nodiscard]] static std::optional<QString> filenameKeyWithItem(const ItemPtr& item);
    [[nodiscard]] static bool canSavePositionWithItem(const ItemPtr& item);
    void savePositionWithItem(const ItemPtr& item, double playedInterval, double duration);
    void saveItemPositionWithItem(const ItemPtr& item, const QString& key, double position,
                                  double playedInterval, double duration); // queue only
    void deletePositionWithItem(const ItemPtr& item);
    // A position whose write failed (a full disk, a file that cannot be written): it is
    // written again with the next position saved.
    struct PositionFailure {
        QString filename;
        QString reason;
    };
    // Writes again the positions whose last write failed, and gives those that still
    // fail (never from the database queue).
    [[nodiscard]] QList<PositionFailure> writeUnsavedPositions();
    void savedPositionWithItem(const ItemPtr& item, PositionCompletion completion);
    [[nodiscard]] static bool positionNotificationAffectsItem(const platform::Notification& notification,
                                                              const ItemPtr& item);

    // Catalogue keys and marks.
    [[nodiscard]] static std::optional<QList<QVDatabaseIMDBKey>> imdbKeysWithItem(const ItemPtr& item);
    [[nodiscard]] static bool canMarkItemAsPlayedOrOpened(const ItemPtr& item);
    [[nodiscard]] bool itemHasPlayedTableField(const ItemPtr& item, const QString& field); // queue only
    void itemHasPlayedTableField(const ItemPtr& item, const QString& field, BoolCompletion completion);
    void itemIsPlayed(const ItemPtr& item, BoolCompletion completion);
    [[nodiscard]] bool itemIsNew(const ItemPtr& item); // queue only
    void itemIsNew(const ItemPtr& item, BoolCompletion completion);
    void newCountWithItem(const ItemPtr& item, CountCompletion completion);
    void markItemAsNotNew(const ItemPtr& item);
    void markItemAsNotNewIfNeeded(const ItemPtr& item);
    void markItemAsNew(const ItemPtr& item);
    void markItemAsPlayed(const ItemPtr& item);
    void markItemAsUnplayed(const ItemPtr& item);
    void markItemAsPlayedWithImdbID(const QString& imdbID, std::optional<qint64> season,
                                    std::optional<qint64> episode);
    [[nodiscard]] static bool isNewNotificationAffectsItem(const platform::Notification& notification,
                                                           const ItemPtr& item);
    [[nodiscard]] static bool playedNotificationAffectsItem(const platform::Notification& notification,
                                                            const ItemPtr& item);
    [[nodiscard]] static bool IMDBNotificationWithNameAffectsItem(const platform::Notification& notification,
                                                                  const QString& name, const ItemPtr& item);
    [[nodiscard]] static bool itemIsAffectedByNotification(const ItemPtr& item, const QString& imdbID,
                                                           const QVariant& season, const QVariant& episode);

    // The history.
    void playEventsWithIMDBID(const QString& imdbID, EventsCompletion completion);
    [[nodiscard]] static QVPlayEvent playEventWithResultSet(const SQResultSet& resultSet);
    void lastPlayedEpisodeWithTitle(const TitleInfoPtr& title, EpisodeCountCompletion completion);

    // Metadata (queue only): archived values under text keys; nothing removes the key.
    [[nodiscard]] std::optional<QVariant> valueMetadataForKey(const QString& key);
    void setValueForMetadataKey(const std::optional<QVariant>& value, const QString& key);

    // Subscriptions.
    void addSubscriptionWithIMDBID(const QString& imdbID, qint64 season, qint64 episode);
    void updateSubscriptionWithIMDBID(const QString& imdbID, qint64 season, qint64 episode);
    void removeSubscriptionWithIMDBID(const QString& imdbID);
    void clearSubscriptions();
    // What one subscription check found, written in one transaction: a check can find
    // thousands of titles, and a transaction for each keeps the file locked for minutes.
    struct SubscriptionRow {
        QString imdbID;
        qint64 season = 0;
        qint64 episode = 0;
    };
    void recordSubscriptionCheck(const QList<SubscriptionRow>& added, const QList<SubscriptionRow>& updated);
    void isSubscribedToIMDBID(const QString& imdbID, std::function<void(bool subscribed)> completion) override;
    // The completion gets the identifier as well.
    void isSubscribedToIMDBIDWithID(const QString& imdbID,
                                    std::function<void(const QString& imdbID, bool subscribed)> completion);
    void latestNotifiedSubscriptionsWithCompletion(SubscriptionsCompletion completion);

    // Downloads.
    void registerDownloadWithFilename(const QString& filename, bool finished);
    void registerDownloadWithImdbID(const QString& imdbID, qint64 season, qint64 episode);
    void lastDownloadedEpisodeWithTitle(const TitleInfoPtr& title, std::function<void(const EpisodePtr&)> completion);
    void hasDownloadedEpisodeWithTitle(const TitleInfoPtr& title, const EpisodePtr& episode,
                                       std::function<void(bool)> completion);

    // The exchange of the play history.
    void synchronize();
    void synchronizeIfNeededWithCompletion(std::function<void()> completion);
    void synchronizeIfNeeded(bool onlyWhenChanged, std::function<void()> completion);

    // Step of the exchange (queue only): writes the service's events and both stamps in
    // one transaction, skipping rows changed locally at or after `now`.
    void mergeEvents(const QList<QVPlayEvent>& events, double serverTimestamp, double now);

    // Metadata keys of the exchange.
    static const QString SyncLocalDateKey;
    static const QString SyncServerDateKey;

private:
    void openDatabase(const QString& path);
    bool openFile(const QString& path);
    void createSchema();
    // Runs a statement that yields no rows; a failure is logged at debug level.
    bool update(const QString& sql, std::initializer_list<QVariant> arguments = {});
    // What the last statement's failure says (queue only).
    QString lastErrorText() const;
    bool writePosition(const QString& key, double position, double playedInterval, double duration);
    void writeUnsavedPositionsOnQueue();
    double now() const;
    std::shared_ptr<QVPlayHistoryClient> playHistoryClient() const;

    void markItem(const ItemPtr& item, const QVDatabaseIMDBKey& key, const QString& field, bool value);
    void markItemField(const ItemPtr& item, const QString& field, bool value);
    void didMarkItem(const ItemPtr& item, const QString& field, const QVDatabaseIMDBKey& key, bool value);
    void didUpdatePosition(const ItemPtr& item, const QString& key, double position, double playedInterval,
                           double duration);
    bool reallyAddSubscription(const QString& imdbID, qint64 season, qint64 episode);
    void reallyUpdateSubscription(const QString& imdbID, qint64 season, qint64 episode);
    void insertDownloads(const QString& imdbID, qint64 type, qint64 season, const QList<qint64>& episodes,
                         qint64 quality, const QString& filename, bool finished);
    QList<QVPlayEvent> localChangesSince(double localStamp);
    double metadataDateSeconds(const QString& key);
    QSet<QString> rowsChangedSince(double now);

    struct UnsavedPosition {
        ItemPtr item;
        double position = 0;
        double playedInterval = 0;
        double duration = 0;
        QString reason;
    };

    Options m_options;
    platform::DispatchQueuePtr m_queue;
    // Queue only: by position key.
    QMap<QString, UnsavedPosition> m_unsavedPositions;
    std::shared_ptr<SQDatabase> m_database;
    std::shared_ptr<IMDBParser> m_parser;
    mutable std::mutex m_clientMutex;
    std::weak_ptr<QVPlayHistoryClient> m_client;
    bool m_clientSet = false;
};
