#pragma once
// Turns analytics events into log lines and, from time to time, into uploads. One session
// per process run, cut into fragments (a directory of 0.log, 1.log, 2.log). Events are
// appended to the open fragment on one serial queue per priority; a maintenance run
// (timer, priority-0 event, oversized file) closes the open fragment, gzips every closed
// one into "PACKAGED", uploads them one by one, prunes beyond the pending-file limit and
// tidies the tree. Tunables come from the settings document's "analytics" section.
//
// Thread rules:
//   - log*() may be called from any thread; priorities 0 and 1 are written before they
//     return, priority 2 later. Logging never waits for maintenance or uploads; only a
//     priority-0 or -1 event logged while the start still opens the first fragment waits
//     for it (a few milliseconds, once).
//   - The start (metadata, first fragment, session information) runs on the maintenance
//     queue; the caller of createStartingInBackground() goes on at once.
//   - A priority's file URL and open file are touched only on that priority's queue
//     ("com.faultline.analytics.high-priority", "...medium-priority", "...low-priority").
//   - The fragment fields, the repository and every maintenance step run on
//     "com.faultline.analytics.maintenance".
//   - Settings fields are written on the maintenance queue and read anywhere (atomics).
//   - The timer and the observers hold the controller weakly.

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELQueue.h"
#include "crashsdk/tally/FLTAnalyticsEvent.h"
#include "crashsdk/tally/FLTAnalyticsKeelFacts.h"
#include "crashsdk/tally/FLTAnalyticsSettings.h"
#include "crashsdk/tally/eventlog/FLTEventLogFile.h"
#include "crashsdk/tally/eventlog/FLTEventLogSessionRepository.h"

#include <QDateTime>
#include <QStringList>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FLTAnalyticsMetadataController;
class FLTAnalyticsNetworkingClient;
class FLTTallyCustomEvent;
class FLTTallyEvent;
class FLTTallyPredefinedEvent;
class FLTUserDefaults;
class KELNotificationCenter;

inline const QString FLTAnalyticsControllerErrorDomain = QStringLiteral("FLTAnalyticsControllerErrorDomain");

// What each step of one maintenance run reported (nothing: it went well).
struct FLTAnalyticsMaintenanceReport {
    KELOptionalError openNewSessionFragment;
    KELOptionalError packageClosedSessionFragments;
    KELOptionalError transmitPackagedSessionFragments;
    KELOptionalError pruneSessionFragmentLogFiles;
    KELOptionalError cleanUpRepository;
};

class FLTAnalyticsController : public std::enable_shared_from_this<FLTAnalyticsController> {
public:
    struct Collaborators {
        FLTAnalyticsKeelFacts facts; // the shared Keel's when left empty
        std::shared_ptr<FLTAnalyticsIdentifierGenerator> identifierGenerator;
        std::shared_ptr<FLTAnalyticsTimestampGenerator> timestampGenerator;
        std::shared_ptr<FLTAnalyticsMetadataController> metadataController; // made when empty
        std::shared_ptr<FLTAnalyticsNetworkingClient> networkingClient;
        FLTUserDefaults* userDefaults = nullptr;           // the standard store when null
        KELNotificationCenter* notificationCenter = nullptr; // the default centre when null
        // The length of one "second" of the settings' intervals, and the timer's leeway.
        std::chrono::milliseconds secondLength{1000};
        std::chrono::milliseconds timerLeeway{10000};
    };
    using MaintenanceCompletion = std::function<void(const FLTAnalyticsMaintenanceReport&)>;

    static inline const QString lastSessionIdentifierKey = QStringLiteral("com.faultline.insights.lastsessionidentifier");
    static inline const QString lastSessionTimestampKey = QStringLiteral("com.faultline.insights.lastsessiontimestamp");
    static inline const QString lastSessionMetadataKey = QStringLiteral("com.faultline.insights.lastsessionmetadata");
    static inline const QString lastMaintenanceDateKey = QStringLiteral("com.faultline.insights.lastmaintenancedate");

    // Runs on the maintenance queue once the first fragment is open, before any other
    // event is written (the start's own events: installed, launched).
    using AfterStart = std::function<void(FLTAnalyticsController&)>;

    // Starts and waits for the start: nothing when the first fragment cannot be opened.
    static std::shared_ptr<FLTAnalyticsController> create(const QString& sessionIdentifier, const QString& rootDirectory,
                                                          const std::optional<QString>& betaToken);
    static std::shared_ptr<FLTAnalyticsController> create(const QString& sessionIdentifier, const QString& rootDirectory,
                                                          const std::optional<QString>& betaToken,
                                                          Collaborators collaborators);
    // Returns at once: the metadata, the first fragment, the session information and the
    // settings are prepared on the maintenance queue. Meanwhile priority-2 events gather
    // and a priority-0 or -1 event waits for the start (it must be written before its call
    // returns); if the start fails, every event is dropped, as with no controller.
    static std::shared_ptr<FLTAnalyticsController> createStartingInBackground(
        const QString& sessionIdentifier, const QString& rootDirectory, const std::optional<QString>& betaToken,
        Collaborators collaborators, AfterStart afterStart = {});
    ~FLTAnalyticsController();
    // Waits until the background start has ended; true when it opened the first fragment.
    [[nodiscard]] bool waitUntilStarted(std::chrono::milliseconds timeout) const;
    // The start has ended without a fragment.
    [[nodiscard]] bool startFailed() const;
    FLTAnalyticsController(const FLTAnalyticsController&) = delete;
    FLTAnalyticsController& operator=(const FLTAnalyticsController&) = delete;

    [[nodiscard]] static bool deviceMeetsMinimumRequirements() { return true; } // JSON is always there
    // No inside an application extension (bundle information "NSExtension").
    [[nodiscard]] static bool supported();
    [[nodiscard]] static QList<QStringList> mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(const QStringList& files);
    // max(0, interval - seconds since the last maintenance); a date in the future counts as now.
    [[nodiscard]] static double initialMaintenanceTimeWithFlushInterval(double interval, double lastMaintenance, double now);

    // Events.
    void logPredefinedEvent(const FLTTallyPredefinedEvent& event);
    void logCustomEvent(const FLTTallyCustomEvent& event);
    void logAppInstalled();
    void logAppLaunched();
    void logPreviousSessionCrashedOnDate(const std::optional<QDateTime>& date);
    void logEvent(const std::shared_ptr<FLTEventLogEvent>& event);
    void applicationLifecycleEvent(const QString& notificationName);
    // Returns once every event handed over so far is written (tools and tests; never on a
    // priority queue).
    void waitForPendingEvents();

    // Settings, applied asynchronously on the maintenance queue.
    void setSettings(const std::optional<QVariantMap>& settings);
    [[nodiscard]] bool analyticsFeatureSwitchEnabled() const;
    [[nodiscard]] bool customEventsFeatureSwitchEnabled() const;
    [[nodiscard]] bool predefinedEventsFeatureSwitchEnabled() const;
    [[nodiscard]] const FLTAnalyticsSettingsFields& settingsFields() const { return settings_; }

    // Maintenance: the completion runs on the maintenance queue once every step is done.
    void maintainSessionFragments(MaintenanceCompletion completion);
    void maintainSessionFragmentsIgnoringError();
    // Told after every maintenance run, whoever started it (tests and tools).
    void setMaintenanceObserver(MaintenanceCompletion observer);

    [[nodiscard]] const QString& sessionIdentifier() const { return sessionIdentifier_; }
    [[nodiscard]] quint64 sessionTimestamp() const { return sessionTimestamp_; }
    [[nodiscard]] const QString& analyticsRootDirectoryURL() const { return root_; }
    [[nodiscard]] const std::shared_ptr<kel::DispatchQueue>& sessionMaintenanceQueue() const { return maintenanceQueue_; }
    [[nodiscard]] const std::shared_ptr<FLTAnalyticsMetadataController>& metadataController() const { return metadata_; }
    [[nodiscard]] std::optional<QByteArray> metadataJSONData() const;
    [[nodiscard]] const FLTEventLogSessionRepository& logSessionRepository() const { return repository_; }
    // The open fragment's directory (read on the maintenance queue, or for tests when idle).
    [[nodiscard]] QString currentSessionFragmentDirectoryURL() const;
    [[nodiscard]] bool isTimerScheduled() const;

private:
    struct PriorityState {
        std::shared_ptr<kel::DispatchQueue> queue;
        QString fileURL;                             // on `queue`
        std::unique_ptr<FLTEventLogEventFile> file; // on `queue`
        // Low priority: events handed over and not yet taken by the queue. One queue task
        // takes all that gathered, so a busy caller costs no task (nor wake-up) per event.
        std::mutex handOverMutex;
        std::vector<std::shared_ptr<FLTEventLogEvent>> handedOver; // under handOverMutex
        bool takeQueued = false;                                   // under handOverMutex
        bool held = false; // under handOverMutex: events gather, unqueued, until the start ends
        std::vector<std::shared_ptr<FLTEventLogEvent>> taken;      // on `queue`
        // The next fragment's file, taken on `queue` by whichever comes first: the writer
        // between two events (of a batch too) or the task queued for it. The group is left
        // once taken.
        std::mutex switchMutex;
        std::optional<QString> nextFileURL;                // under switchMutex
        std::shared_ptr<kel::DispatchGroup> switchGroup; // under switchMutex
        std::atomic<bool> switchPending{false};
    };
    struct LastSession {
        QString identifier;
        quint64 timestamp = 0;
        QByteArray metadata;
    };

    FLTAnalyticsController(const QString& sessionIdentifier, const QString& root, const std::optional<QString>& betaToken,
                           Collaborators collaborators);
    enum class StartState { Pending, Started, Failed };
    void beginStart(AfterStart afterStart);
    // Runs `task` on the maintenance queue, after the start (which reaches that queue
    // through the start-up queue).
    void onMaintenanceQueue(kel::Task task);
    bool start(quint64 metadataTimestamp); // maintenance queue
    void finishStart(bool prepared);       // maintenance queue
    void observe();
    void dispatchToQueue(const std::shared_ptr<kel::DispatchQueue>& queue, bool asynchronous, const kel::Task& block);
    QString nextEventIdentifier();
    quint64 now();
    void logTallyEvent(const FLTTallyEvent& event);

    // Settings (maintenance queue).
    void applySettings(const std::optional<QVariantMap>& settings);
    void handleDisabledFeatureSwitch();
    void scheduleSessionMaintenance();
    void cancelTimer();
    QDateTime lastMaintenanceDate();

    // Event writing (priority queues).
    void handOverLowPriorityEvent(const std::shared_ptr<FLTEventLogEvent>& event); // any thread
    void writeHandedOverEvents();
    void writeEvent(const std::shared_ptr<FLTEventLogEvent>& event);
    bool ensureLogFileExistsForPriority(quint64 priority, KELOptionalError* error);
    void handleSizeTriggeredMaintainSessionFragmentForLogFile(const FLTEventLogFile& file);
    static void takePendingFileSwitch(PriorityState& state);
    void handlePriorityTriggeredMaintainSessionFragmentForEvent(const FLTEventLogEvent& event);

    // Fragments and maintenance steps (maintenance queue).
    bool prepareNewSessionFragmentWithIdentifier(const QString& identifier, quint64 timestamp, KELOptionalError* error);
    bool isOpenSessionFragmentDirectoryURL(const QString& directory) const;
    KELOptionalError runOpenNewSessionFragment();
    KELOptionalError runPackageClosedSessionFragments();
    bool packageLogsFromActiveSessionFragmentDirectoryURL(const QString& active, const QString& packaged,
                                                          KELOptionalError* error);
    void transmitPackagedSessionFragments(std::function<void(const KELOptionalError&)> completion);
    void transmitNextPackagedSessionFragment(std::function<void(const KELOptionalError&)> completion);
    KELOptionalError pruneSessionFragmentLogFiles();
    KELOptionalError cleanUpRepository();
    void finishMaintenance(const FLTAnalyticsMaintenanceReport& report, const MaintenanceCompletion& completion);

    // Between runs.
    void readLastSessionInformation();
    void saveCurrentSessionInformation();
    void logCrashOnMaintenanceQueue(quint64 crashTime);

    const QString root_;
    const QString sessionIdentifier_;
    const std::optional<QString> betaToken_;
    Collaborators collaborators_;
    FLTUserDefaults& userDefaults_;
    KELNotificationCenter& notificationCenter_;
    std::shared_ptr<FLTAnalyticsMetadataController> metadata_; // set before the start ends, then only read
    FLTEventLogSessionRepository repository_;
    quint64 sessionTimestamp_ = 0;
    FLTAnalyticsSettingsFields settings_;

    std::shared_ptr<kel::DispatchQueue> maintenanceQueue_;
    std::array<PriorityState, 3> priorities_;

    // On the maintenance queue.
    QString currentFragmentIdentifier_;
    quint64 currentFragmentTimestamp_ = 0;
    QString currentFragmentDirectory_;
    std::optional<QStringList> sessionFragmentsToTransmit_;
    bool loggedAnalyticsEnabled_ = false;
    std::optional<LastSession> lastSession_;
    std::shared_ptr<kel::TimerSource> timer_;
    quint64 timerStartToken_ = 0;
    quint64 timerGeneration_ = 0;

    std::atomic<bool> performSessionMaintenanceAfterSettingsArrive_{false};
    // A size-triggered run is queued and has not switched fragments yet: the events that
    // pass the size meanwhile queue no other (a burst would queue one run per event).
    std::atomic<bool> sizeTriggeredRunPending_{false};
    std::vector<quint64> observerTokens_;
    mutable std::mutex observerMutex_;
    MaintenanceCompletion maintenanceObserver_;
    mutable std::mutex fragmentMutex_; // guards currentFragmentDirectory_ for readers off the queue
    mutable std::mutex startMutex_;
    mutable std::condition_variable startChanged_;
    std::atomic<StartState> startState_{StartState::Pending};
    bool startHandedOver_ = false;                   // under startMutex_
    std::vector<kel::Task> maintenanceBeforeStart_; // under startMutex_
};
