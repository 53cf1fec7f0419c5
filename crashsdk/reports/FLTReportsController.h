#pragma once
// Takes one report of an earlier run to the service: moves it into "processing", has it
// symbolicated and packaged, builds the upload request with the service's headers and
// hands it to the upload client; when an upload ends, removes the package (on success)
// and tells its delegate, which retries failures. Preparation runs inside a process
// activity, so that quitting waits for it.
//
// Thread rules: operations run on the caller's thread (the work queue, or the main
// thread for urgent reports at start-up); no lock is taken.

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/network/KELURLRequest.h"
#include "crashsdk/reports/FLTSettings.h"

#include <QUrl>

#include <memory>

class FLTFileManager;
class FLTInternalReport;
class FLTNetworkClient;
class FLTReportsController;

class FLTReportsControllerDelegate {
public:
    virtual ~FLTReportsControllerDelegate() = default;
    virtual void reportsControllerDidCompletePackageSubmission(FLTReportsController&, const QString& path,
                                                               const KELOptionalError& error) = 0;
    virtual FLTSettings settingsForReportsController(FLTReportsController&) = 0;
    virtual QString APIKeyForReportsController(FLTReportsController&) = 0;
    virtual QString bundleIdentifierForReportsController(FLTReportsController&) = 0;
};

class FLTReportsController {
public:
    static constexpr double asynchronousTimeout = 10.0;
    static constexpr double urgentTimeout = 2.0;

    FLTReportsController(std::shared_ptr<kel::OperationQueue> queue, std::weak_ptr<FLTReportsControllerDelegate> delegate,
                         std::shared_ptr<FLTNetworkClient> client, std::shared_ptr<FLTFileManager> fileManager);

    [[nodiscard]] const std::shared_ptr<kel::OperationQueue>& operationQueue() const { return queue_; }
    [[nodiscard]] const std::shared_ptr<FLTNetworkClient>& networkClient() const { return client_; }
    [[nodiscard]] const std::shared_ptr<FLTFileManager>& fileManager() const { return fileManager_; }

    [[nodiscard]] FLTSettings settings() const;
    [[nodiscard]] QString appBundleIdentifier() const;
    [[nodiscard]] QString APIKey() const;
    [[nodiscard]] bool submissionEnabled() const { return settings().shouldSubmitReports(); }
    [[nodiscard]] bool packagingEnabled() const { return settings().shouldPackageReports(); }
    [[nodiscard]] QUrl reportURL() const;
    [[nodiscard]] KELURLRequest mutableRequestWithURL(const QUrl& url, double timeout) const;
    bool fillInRequest(KELURLRequest& request, const QString& path) const;

    bool prepareAndSubmitReport(const std::shared_ptr<FLTInternalReport>& report, bool urgent, bool withProcessing);
    bool uploadPackagedReportAtPath(const QString& path, bool urgent);
    bool submitPackageMultipartMimeAtPath(const QString& path, bool synchronously);
    void reportUploadAtPathCompletedWithError(const QString& path, const KELOptionalError& error);
    bool cleanUpSubmittedReportAtPath(const QString& path);

private:
    bool prepareAndSubmit(const std::shared_ptr<FLTInternalReport>& report, bool urgent, bool withProcessing);

    const std::shared_ptr<kel::OperationQueue> queue_;
    const std::weak_ptr<FLTReportsControllerDelegate> delegate_;
    const std::shared_ptr<FLTNetworkClient> client_;
    const std::shared_ptr<FLTFileManager> fileManager_;
};
