#pragma once
// The base of the kit's service calls (settings download, onboarding): an asynchronous
// operation with the application's API key, whose requests carry the kit's default headers.
// Thread rules: as KELAsyncOperation.

#include "crashsdk/network/KELAsyncOperation.h"
#include "crashsdk/network/KELURLRequest.h"

class KELNetworkOperation : public KELAsyncOperation {
public:
    explicit KELNetworkOperation(QString APIKey)
        : APIKey_(std::move(APIKey)) {}

    [[nodiscard]] const QString& APIKey() const { return APIKey_; }

    static QString userAgentString();  // "io.keel.sdk.mac/1.6.6 (49)"
    static QString localeIdentifier(); // the current locale, as "en_US"

    [[nodiscard]] KELURLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const QUrl& url) const;
    [[nodiscard]] KELURLRequest mutableRequestWithDefaultHTTPHeadersForURL(const QUrl& url, double timeout) const;

private:
    QString APIKey_;
};

namespace KELSDK {
inline const QString identifier = QStringLiteral("io.keel.sdk.mac");
inline const QString version = QStringLiteral("1.6.6");
inline const QString buildVersion = QStringLiteral("49");
inline const QByteArray developerToken = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
} // namespace KELSDK
