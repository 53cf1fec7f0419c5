/*
 * Takes a report from its directory to an upload: it is processed, packaged into one file, its
 * directory removed, and the package handed to the network client. The result of the upload comes
 * back separately through reportUploadAtPathCompletedWithError, which deletes the package on
 * success and informs the delegate. Settings, API key and bundle identifier are asked of the
 * delegate whenever they are needed, so a change takes effect at the next step. The delegate is
 * held weakly; once it is gone, default settings and empty strings take its place.
 */
#include "crashsdk/reports/FLTReportsController.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"
#include "crashsdk/reports/FLTApplication.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTNetworkClient.h"
#include "crashsdk/reports/FLTPackageReportOperation.h"
#include "crashsdk/reports/FLTProcessReportOperation.h"
#include "crashsdk/reports/FLTServiceRequest.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

FLTReportsController::FLTReportsController(std::shared_ptr<kel::OperationQueue> queue,
                                           std::weak_ptr<FLTReportsControllerDelegate> delegate,
                                           std::shared_ptr<FLTNetworkClient> client,
                                           std::shared_ptr<FLTFileManager> fileManager)
    : queue_(std::move(queue)),
      delegate_(std::move(delegate)),
      client_(std::move(client)),
      fileManager_(std::move(fileManager)) {}

FLTSettings FLTReportsController::settings() const {
    const auto delegate = delegate_.lock();
    // The delegate's interface takes a non-const controller, hence the cast in this const getter.
    // The locked pointer keeps the delegate alive during the call.
    return delegate ? delegate->settingsForReportsController(const_cast<FLTReportsController&>(*this)) : FLTSettings();
}

QString FLTReportsController::appBundleIdentifier() const {
    const auto delegate = delegate_.lock();
    return delegate ? delegate->bundleIdentifierForReportsController(const_cast<FLTReportsController&>(*this)) : QString();
}

QString FLTReportsController::APIKey() const {
    const auto delegate = delegate_.lock();
    return delegate ? delegate->APIKeyForReportsController(const_cast<FLTReportsController&>(*this)) : QString();
}

QUrl FLTReportsController::reportURL() const {
    return FLTServiceRequest::applicationURLBuilder(settings().reportsEndpoint(), u"/sdk-api/v1/platforms/"_s,
                                                    appBundleIdentifier(), u"/reports"_s)
        .URL();
}

KELURLRequest FLTReportsController::mutableRequestWithURL(const QUrl& url, double timeout) const {
    return FLTServiceRequest::requestWithURL(url, timeout, APIKey(), "POST");
}

bool FLTReportsController::fillInRequest(KELURLRequest& request, const QString& path) const {
    const std::optional<qint64> size = fileManager_->fileSizeAtPath(path);
    if (!size)
        return false;
    // The package is named by its boundary, so "abc.multipartmime" gives the boundary "abc".
    // Renaming a package would make this header disagree with the separators inside the file.
    const QString boundary = QFileInfo(path).completeBaseName();
    request.setValue("Content-Type",
                     FLTServiceRequest::headerValue(KELMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(boundary)));
    request.setValue("Content-Length", QByteArray::number(*size));
    return true;
}

bool FLTReportsController::prepareAndSubmitReport(const std::shared_ptr<FLTInternalReport>& report, bool urgent,
                                                  bool withProcessing) {
    // The lambda writes to this local by reference, so the activity has to run it before
    // returning, and the answer is valid only after that.
    bool answer = false;
    FLTApplicationActivity(FLTActivitySuddenTerminationDisabled | FLTActivityAutomaticTerminationDisabled,
                           u"Faultline Crash Report Processing"_s,
                           [&] { answer = prepareAndSubmit(report, urgent, withProcessing); });
    return answer;
}

bool FLTReportsController::prepareAndSubmit(const std::shared_ptr<FLTInternalReport>& report, bool urgent,
                                            bool withProcessing) {
    if (!report)
        return false;
    if (withProcessing) {
        if (!fileManager_->moveItemAtPath(report->path(), fileManager_->processingPath())) {
            KELLog::log(u"[Faultline:Crash:Reports] Unable to move report for processing"_s);
            return false;
        }
        // The report object must follow its directory, since symbolication, packaging and the
        // final removal all work from its path.
        report->setPath(fileManager_->processingPath() + u'/' + report->directoryName());
        FLTProcessReportOperation(report, std::make_shared<FLTSymbolResolver>()).start();
    } else if (FLTProcessReportOperation::needsSymbolication(*report)) {
        // Left in "processing" by an earlier start that could not finish it.
        FLTProcessReportOperation(report, std::make_shared<FLTSymbolResolver>()).start();
    }
    // Returning here leaves the processed report in its directory. A later call without
    // withProcessing can take it up again, and symbolicates only if an output is lacking.
    if (!packagingEnabled()) {
        KELLog::log(u"[Faultline:Crash:Reports] Report packaging disabled"_s);
        return false;
    }
    FLTPackageReportOperation packaging(report, fileManager_);
    packaging.start();
    const std::optional<QString> packaged = packaging.finalPath();
    // No final path means no complete package, so the report directory must not be removed yet.
    if (!packaged) {
        KELLog::log(u"[Faultline:Crash:Reports] Unable to package report"_s);
        return false;
    }
    // The directory goes only after the package is complete, so the report exists in at least one
    // form throughout. A failed removal is logged and does not hold up the upload.
    if (!fileManager_->removeItemAtPath(report->path()))
        KELLog::log(u"[Faultline:Crash:Reports] Unable to remove a processing item"_s);
    KELLog::debug(u"[Faultline:Crash:Reports] Packaged id %1 for submission"_s.arg(report->identifier()));
    return uploadPackagedReportAtPath(*packaged, urgent);
}

bool FLTReportsController::uploadPackagedReportAtPath(const QString& path, bool urgent) {
    // The package has already been written at this point and stays on disk when submission is off.
    if (!submissionEnabled()) {
        KELLog::log(u"[Faultline:Crash:Reports] Submission disabled"_s);
        return false;
    }
    KELLog::debug(u"[Faultline:Crash:Reports] Submitting report%1"_s.arg(urgent ? u" as urgent"_s : QString()));
    return submitPackageMultipartMimeAtPath(path, urgent);
}

bool FLTReportsController::submitPackageMultipartMimeAtPath(const QString& path, bool synchronously) {
    KELLog::log(u"[Faultline:Crash:Reports] Submitting %1 %2"_s.arg(synchronously ? u"sync"_s : u"async"_s, path));
    const std::optional<qint64> size = fileManager_->fileSizeAtPath(path);
    // A missing or empty package is taken as one already dealt with, and no request is made.
    if (!size || *size == 0) {
        KELLog::debug(u"[Faultline:Crash:Reports] Already-submitted report being ignored"_s);
        return false;
    }
    // The short limit of 2 seconds applies only when the caller waits and the client has no
    // background requests; an urgent upload through a client that has them gets the same 10
    // seconds as an ordinary one.
    const double timeout = synchronously && !client_->supportsBackgroundRequests() ? urgentTimeout : asynchronousTimeout;
    KELURLRequest request = mutableRequestWithURL(reportURL(), timeout);
    if (!fillInRequest(request, path)) {
        KELLog::log(u"[Faultline:Crash:Reports] Could not determine size of multipart mime file"_s);
        return false;
    }
    // True from here on means that the upload was handed over, not that it succeeded.
    client_->startUploadRequest(request, path, synchronously);
    return true;
}

void FLTReportsController::reportUploadAtPathCompletedWithError(const QString& path, const KELOptionalError& error) {
    KELLog::debug(u"[Faultline:Crash:Reports] completed submission of %1"_s.arg(path));
    // After an error the package is kept, so that it can be sent again. The delegate is told in
    // either case, and only after the removal was tried, even if that removal failed.
    if (!error && !cleanUpSubmittedReportAtPath(path))
        KELLog::log(u"[Faultline:Crash:Reports] Unable to remove packaged submission"_s);
    if (const auto delegate = delegate_.lock())
        delegate->reportsControllerDidCompletePackageSubmission(*this, path, error);
}

bool FLTReportsController::cleanUpSubmittedReportAtPath(const QString& path) {
    return fileManager_->removeItemAtPath(path);
}
