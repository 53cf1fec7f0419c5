#pragma once
// Starts crash reporting for one run and deals with the reports earlier runs left: prepares
// the store, notices (by the launch marker) whether the previous launch died before its
// first event-loop turn, opens this run's report directory, installs the capture, and
// hands every earlier report to the kit delegate, to the user prompt or straight to the
// reports controller. Also the delegate of the reports controller and the upload client,
// and the keeper of the running report's background-state key.
//
// Thread rules: created and started on the main thread; start-up (up to the installed
// capture), earlier active reports and the prompt run there; the rest of start-up (the
// "processing" and "prepared" folders, the delayed handler check) is one task on the
// kit's pool. Removal, preparation, packaging, uploads, delegate answers and
// prompt answers run as operations of the work queue "com.faultline.mac.work-queue", one at
// a time. detectedCrash() runs on the crashing thread with every other thread held.

#include "crashsdk/FLTAlertPresenter.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTHost.h"
#include "crashsdk/reports/FLTNetworkClient.h"
#include "crashsdk/reports/FLTReportsController.h"
#include "crashsdk/reports/FLTSettings.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FLTCrashReportingController;
class FLTFileManager;
class FLTInternalReport;

class FLTCrashReportingControllerDelegate {
public:
    virtual ~FLTCrashReportingControllerDelegate() = default;
    virtual bool shouldInstallCrashCallback() = 0;
    virtual void detectedCrash() = 0;
    virtual bool reportingControllerCanUseBackgroundSessions(FLTCrashReportingController&) = 0;
    virtual bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController&) = 0;
    // The completion takes "submit" and may be called on any thread.
    virtual void reportingControllerDidDetectReportForLastExecution(FLTCrashReportingController&,
                                                                    const std::shared_ptr<FLTInternalReport>&,
                                                                    std::function<void(bool submit)> completion) = 0;
    virtual void reportingControllerInternalDidDetectReportForLastExecution(FLTCrashReportingController&,
                                                                            const std::shared_ptr<FLTInternalReport>&) = 0;
    virtual bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController&, int signal) = 0;
    virtual QString APIKeyForCrashReportingController(FLTCrashReportingController&) = 0;
    virtual QString installIDForCrashReportingController(FLTCrashReportingController&) = 0;
    virtual bool isFirstInstallForCrashReportingController(FLTCrashReportingController&) = 0;
    virtual FLTSettings settingsForCrashReportingController(FLTCrashReportingController&) = 0;
};

class FLTCrashReportingController final : public FLTReportsControllerDelegate,
                                          public FLTNetworkClientDelegate,
                                          public std::enable_shared_from_this<FLTCrashReportingController> {
public:
    enum PromptChoice : qint64 { NotAsked = 0, DoNotSend = 1, Send = 2, AlwaysSend = 3 };
    static constexpr double defaultRetryInterval = 600.0;

    static std::shared_ptr<FLTCrashReportingController> create(std::shared_ptr<FLTFileManager> fileManager,
                                                               std::weak_ptr<FLTCrashReportingControllerDelegate> delegate);
    ~FLTCrashReportingController() override;

    // Start-up; true only when this run's report directory was set up.
    bool startWithProfilingMark(FLTProfileMark mark, const std::optional<QString>& betaToken);

    [[nodiscard]] uint32_t machExceptionMask();
    [[nodiscard]] static QString bundleIdentifier();
    [[nodiscard]] bool checkPreconditions() const;
    [[nodiscard]] bool needsToPrompt();
    [[nodiscard]] bool delegateNeedsToBeInformedOfReports();
    [[nodiscard]] bool canProcessUrgentReports();
    void removeReport(const std::shared_ptr<FLTInternalReport>& report);
    void deliverCrashDelegateCallback();
    [[nodiscard]] QString launchFailureMarkerPath() const;
    [[nodiscard]] FLTSettings settings();
    [[nodiscard]] qint64 promptChoice() const { return promptChoice_.load(); }

    [[nodiscard]] const std::shared_ptr<kel::OperationQueue>& operationQueue() const { return queue_; }
    [[nodiscard]] const std::shared_ptr<FLTNetworkClient>& networkClient() const { return networkClient_; }
    [[nodiscard]] std::shared_ptr<FLTReportsController> reportsController();
    [[nodiscard]] const std::shared_ptr<FLTFileManager>& fileManager() const { return fileManager_; }
    // The report directory of this run, when start-up made one.
    [[nodiscard]] std::shared_ptr<FLTInternalReport> currentReport() const { return currentReport_; }

    void setAlertPresenter(std::shared_ptr<FLTAlertPresenter> presenter);
    // Seconds before a failed upload is tried again (600 unless a test sets another).
    void setRetryInterval(double seconds) { retryInterval_ = seconds; }

    // Reports of earlier runs.
    void processExistingActiveReportPath(const QString& path, bool urgent);
    void handleDelegateCompletionForReport(const std::shared_ptr<FLTInternalReport>& report, bool submit);
    void handleExistingFilesInProcessing();
    void handleExistingFilesInPrepared();
    void displayPermissionAlertForReport(const std::shared_ptr<FLTInternalReport>& report);
    void handlePromptCompleteForReport(const std::shared_ptr<FLTInternalReport>& report, bool submit, bool alwaysSubmit);
    void retryUploadForReportAtPath(const QString& path);

    // FLTNetworkClientDelegate
    bool networkClientCanUseBackgroundSessions(FLTNetworkClient& client) override;
    void networkClientDidFinishUploadWithPath(FLTNetworkClient&, const QString& path, const KELOptionalError& error) override;
    // FLTReportsControllerDelegate
    void reportsControllerDidCompletePackageSubmission(FLTReportsController&, const QString& path,
                                                       const KELOptionalError& error) override;
    FLTSettings settingsForReportsController(FLTReportsController&) override { return settings(); }
    QString APIKeyForReportsController(FLTReportsController&) override;
    QString bundleIdentifierForReportsController(FLTReportsController&) override { return bundleIdentifier(); }

private:
    FLTCrashReportingController(std::shared_ptr<FLTFileManager> fileManager,
                                std::weak_ptr<FLTCrashReportingControllerDelegate> delegate);
    [[nodiscard]] std::shared_ptr<FLTCrashReportingControllerDelegate> delegate() const { return delegate_.lock(); }
    bool createLaunchMarker();
    bool setUpCurrentReport();
    bool prepareProcessingFolders(); // "processing", "prepared", and no unfinished package
    void startCrashReporter(FLTProfileMark mark, const std::optional<QString>& betaToken);
    void fillConfiguration(const std::optional<QString>& betaToken);
    void crashReportingSetupCompleted(FLTProfileMark mark);
    void scheduleHandlerCheck(); // the warnings two seconds after start-up
    void setupStateNotifications();
    static void recordInitialStateKey();
    void processExistingReportPaths(const QStringList& paths, bool urgent);
    void uploadPreexistingFiles(const QStringList& paths);
    void setupAndDisplayAlert(const QStringList& texts, const std::shared_ptr<FLTInternalReport>& report);

    const std::shared_ptr<FLTFileManager> fileManager_;
    const std::weak_ptr<FLTCrashReportingControllerDelegate> delegate_;
    const std::shared_ptr<kel::OperationQueue> queue_;
    std::shared_ptr<FLTNetworkClient> networkClient_;
    std::once_flag reportsOnce_;
    std::shared_ptr<FLTReportsController> reportsController_;
    std::once_flag settingsOnce_;
    std::optional<FLTSettings> settings_;
    std::atomic<qint64> promptChoice_{NotAsked};
    std::shared_ptr<FLTAlertPresenter> presenter_; // main thread
    std::atomic<double> retryInterval_{defaultRetryInterval};
    std::shared_ptr<FLTInternalReport> currentReport_;
    quint64 activeObserver_ = 0;
    quint64 inactiveObserver_ = 0;
    // The capture configuration and the texts its pointers point into; kept for the
    // process, since the capture reads them on its own queues.
    FLTContextInitData configuration_;
    QByteArray APIKey_, reportPath_, reportIdentifier_, installIdentifier_, betaToken_;
};
