/*
 * Turns a list of log files into one multipart POST and hands it to the kit's network client.
 * Building the request is a static step that needs no client and sends nothing; transmitting
 * builds the same request and starts the task. Of the outcome, the caller gets only the error.
 */
#include "crashsdk/tally/FLTAnalyticsNetworkingClient.h"

#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"

#include <QFileInfo>

FLTAnalyticsNetworkingClient::FLTAnalyticsNetworkingClient()
    : networkClient_(KELNetworkClient::create(nullptr, KELSDKPinnedCertificates())) {}

KELURLRequest FLTAnalyticsNetworkingClient::requestForLogFilesAtURLs(const QStringList& files, const QUrl& url,
                                                                     const QString& APIKey) {
    KELURLRequest request;
    request.url = url;
    request.method = "POST";
    request.cachePolicy = KELURLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = 20.0;
    request.setValue("User-Agent", "Tally Mac SDK/1.2.0");
    request.setValue("X-FAULTLINE-DEVELOPER-TOKEN", developerToken);
    request.setValue("X-FAULTLINE-API-CLIENT-TYPE", "Tally Mac SDK");
    request.setValue("X-FAULTLINE-API-CLIENT-VERSION", "7");
    request.setValue("X-FAULTLINE-API-CLIENT-DISPLAY-VERSION", "1.2.0");
    request.setValue("X-FAULTLINE-API-CLIENT-BUILD-VERSION", "7");
    request.setValue("X-FAULTLINE-API-KEY", APIKey.toUtf8());
    // The files are captured by reference, so the encoder callback must run before populateRequest
    // returns.
    KELMultipartMimeStreamEncoder::populateRequest(request, [&files](KELMultipartMimeStreamEncoder& encoder) {
        for (const QString& file : files) {
            // The base name serves as both names of the part, so files of equal name from
            // different directories would not be told apart by it.
            const QString name = QFileInfo(file).fileName();
            encoder.addFile(file, name, logFileMIMEType, name);
        }
    });
    return request;
}

void FLTAnalyticsNetworkingClient::transmitLogFilesAtURLs(const QStringList& files, const QUrl& url,
                                                          const QString& APIKey,
                                                          std::function<void(const KELOptionalError&)> completion) {
    // Captures the completion but not this client. The completion is called without a test, so it
    // must not be empty.
    networkClient_->startDataTaskWithRequest(
        requestForLogFilesAtURLs(files, url, APIKey), retryLimit,
        [completion = std::move(completion)](const KELNetworkPayload&, const KELURLResponse&,
                                             const KELOptionalError& error) { completion(error); });
}
