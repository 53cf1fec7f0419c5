#pragma once
// Describes the application to the service in a multipart form: a create (POST to the
// platform's application collection, retried up to 10 times) or an update (PUT to the
// application's resource, retried once). The body is built in memory before sending.
// Thread rules: started from any thread; its delegate hears once, on the network
// client's completion queue.

#include "crashsdk/keel/KELApplicationIdentiferModel.h"
#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELNetworkOperation.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"

#include <QUrl>
#include <QVariantMap>

class KELOnboardingOperation;

class KELOnboardingOperationDelegate {
public:
    virtual ~KELOnboardingOperationDelegate() = default;
    virtual void onboardingOperationDidCompleteAppUpdateWithError(KELOnboardingOperation& operation,
                                                                   const KELOptionalError& error) = 0;
    virtual void onboardingOperationDidCompleteAppCreationWithError(KELOnboardingOperation& operation,
                                                                     const KELOptionalError& error) = 0;
};

namespace KELSDKOnboardingError {
inline const QString domain = QStringLiteral("KELSDKOnboardingErrorDomain");
}

class KELOnboardingOperation final : public KELNetworkOperation {
public:
    struct Parameters {
        std::weak_ptr<KELOnboardingOperationDelegate> delegate;
        bool shouldCreate = true;
        QString APIKey;
        QVariantMap kitVersionsByKitBundleIdentifier;
        std::shared_ptr<KELApplicationIdentiferModel> appIdentifierModel; // may be null
        QString endpointString;
        std::weak_ptr<KELNetworkClient> networkClient;
    };

    explicit KELOnboardingOperation(Parameters parameters);

    void main() override;
    [[nodiscard]] bool shouldCreate() const { return parameters_.shouldCreate; }
    [[nodiscard]] QUrl appCreateURL() const;
    [[nodiscard]] QUrl appUpdateURL() const;
    [[nodiscard]] KELURLRequest onboardingRequestForAppCreate(bool create) const;
    // The form's fields, in their order.
    void encodeForm(KELMultipartMimeStreamEncoder& encoder) const;
    [[nodiscard]] KELOptionalError error() const;
    static KELError errorForCode(qint64 code, const QVariantMap& userInfo = {});

private:
    void beginAppConfigure();

    Parameters parameters_;
    mutable std::mutex errorMutex_;
    KELOptionalError error_;
};
