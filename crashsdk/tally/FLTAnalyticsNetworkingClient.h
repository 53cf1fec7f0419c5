#pragma once
// Sends one packaged session fragment to the analytics URL: a POST of the fragment's log
// files as multipart file parts, with the Tally SDK's headers, through the kit's network
// client (up to 10 retries for time-outs, 408, 429 and 5xx, with capped back-off).
// Thread rules: thread-safe; the completion runs on a queue of the network client's.

#include "crashsdk/base/KELError.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELURLRequest.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class FLTAnalyticsNetworkingClient {
public:
    static inline const QByteArray developerToken = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
    static inline const QString logFileMIMEType = QStringLiteral("application/vnd.faultline.mac.events");
    static constexpr unsigned retryLimit = 10;

    FLTAnalyticsNetworkingClient();
    virtual ~FLTAnalyticsNetworkingClient() = default;

    [[nodiscard]] static KELURLRequest requestForLogFilesAtURLs(const QStringList& files, const QUrl& url,
                                                                const QString& APIKey);
    virtual void transmitLogFilesAtURLs(const QStringList& files, const QUrl& url, const QString& APIKey,
                                        std::function<void(const KELOptionalError&)> completion);
    [[nodiscard]] const std::shared_ptr<KELNetworkClient>& networkClient() const { return networkClient_; }

private:
    std::shared_ptr<KELNetworkClient> networkClient_;
};
