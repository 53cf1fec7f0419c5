/*
 * Sends the application's description to the service as one multipart request and reports the
 * outcome. main() runs beginAppConfigure(), which encodes the form into memory, builds the create
 * or update request around it and hands that to the network client. The completion stores the
 * error, tells the delegate and then marks the operation done. It holds a shared reference to the
 * operation, so the object lives until the completion is released.
 */
#include "crashsdk/keel/KELOnboardingOperation.h"

#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELSettings.h"
#include "crashsdk/network/KELURLBuilder.h"

#include <QBuffer>

using namespace Qt::StringLiterals;

// The base is initialised before parameters_, so the API key is read before the move empties
// parameters.
KELOnboardingOperation::KELOnboardingOperation(Parameters parameters)
    : KELNetworkOperation(parameters.APIKey), parameters_(std::move(parameters)) {}

KELError KELOnboardingOperation::errorForCode(qint64 code, const QVariantMap& userInfo) {
    return KELError{KELSDKOnboardingError::domain, code, userInfo};
}

QUrl KELOnboardingOperation::appCreateURL() const {
    KELURLBuilder builder = KELURLBuilder::URLWithBase(parameters_.endpointString);
    builder.appendComponent(u"/spi/v1/platforms/"_s);
    builder.escapeAndAppendComponent(KELSettings::appPlatform());
    builder.appendComponent(u"/apps"_s);
    return builder.URL();
}

QUrl KELOnboardingOperation::appUpdateURL() const {
    KELURLBuilder builder = KELURLBuilder::URLWithBase(parameters_.endpointString);
    builder.appendComponent(u"/spi/v1/platforms/"_s);
    builder.escapeAndAppendComponent(KELSettings::appPlatform());
    builder.appendComponent(u"/apps/"_s);
    builder.escapeAndAppendComponent(KELApplicationGetEscapedBundleIdentifier());
    return builder.URL();
}

KELURLRequest KELOnboardingOperation::onboardingRequestForAppCreate(bool create) const {
    KELURLRequest request = mutableRequestWithDefaultHTTPHeadersForURL(create ? appCreateURL() : appUpdateURL(), 10.0);
    request.method = create ? "POST" : "PUT";
    return request;
}

void KELOnboardingOperation::encodeForm(KELMultipartMimeStreamEncoder& encoder) const {
    const KELApplicationIdentiferModel* model = parameters_.appIdentifierModel.get();
    encoder.addValue(KELApplicationGetEscapedBundleIdentifier(), u"app[identifier]"_s);
    // Without a model, the instance identifier, SDK versions, slices and icon are left out and the
    // rest of the form is still written.
    if (model)
        encoder.addValue(model->instanceIdentifier(), u"app[instance_identifier]"_s);
    encoder.addValue(KELApplicationGetDisplayName(), u"app[name]"_s);
    encoder.addValue(KELApplicationGetBundleVersion(), u"app[build_version]"_s);
    encoder.addValue(KELApplicationGetShortVersion(), u"app[display_version]"_s);
    encoder.addValue(KELApplicationGetInstallationSource(), u"app[source]"_s);
    if (model) {
        encoder.addValue(model->minimumSDKString(), u"app[minimum_sdk_version]"_s);
        encoder.addValue(model->builtSDKString(), u"app[built_sdk_version]"_s);
    }
    // A kit key org.example.kit gives the field app[build][libraries][org.example.kit]. The
    // two-argument arg() fills both places in one pass, so a %1 inside the key isn't expanded.
    const QVariantMap& kits = parameters_.kitVersionsByKitBundleIdentifier;
    for (auto it = kits.cbegin(); it != kits.cend(); ++it)
        encoder.addValue(it.value(), u"%1[%2]"_s.arg(u"app[build][libraries]"_s, it.key()));
    if (!model)
        return;
    // The field names carry no index, so each arch must be followed directly by its uuid to keep
    // the pairs together.
    for (auto it = model->architectureUUIDMap().cbegin(); it != model->architectureUUIDMap().cend(); ++it) {
        encoder.addValue(it.key(), u"app[slices][][arch]"_s);
        encoder.addValue(it.value(), u"app[slices][][uuid]"_s);
    }
    // Asking for data() may run the PNG encoding here. An icon that can't be encoded is left out
    // whole, so no hash goes without its image.
    const std::shared_ptr<KELIcon> icon = model->icon();
    if (!icon || icon->data().isEmpty() || icon->dataHash().isEmpty())
        return;
    encoder.addValue(icon->dataHash(), u"app[icon][hash]"_s);
    encoder.addValue(icon->prerendered() ? u"true"_s : u"false"_s, u"app[icon][prerendered]"_s);
    encoder.addValue(QString::number(qulonglong(icon->size().width())), u"app[icon][width]"_s);
    encoder.addValue(QString::number(qulonglong(icon->size().height())), u"app[icon][height]"_s);
    encoder.addFileData(icon->data(), u"icon.png"_s, u"image/png"_s, u"app[icon][data]"_s);
}

void KELOnboardingOperation::main() {
    beginAppConfigure();
}

void KELOnboardingOperation::beginAppConfigure() {
    QByteArray body;
    QBuffer stream(&body);
    KELMultipartMimeStreamEncoder encoder(&stream, KELMultipartMimeStreamEncoder::generateBoundary());
    // The encoding has to finish before the length header and the body are taken below, as both
    // depend on the complete form.
    encoder.encode([this](KELMultipartMimeStreamEncoder& form) { encodeForm(form); });
    KELURLRequest request = onboardingRequestForAppCreate(parameters_.shouldCreate);
    request.setValue("Content-Type", encoder.contentTypeHTTPHeaderValue().toUtf8());
    request.setValue("Content-Length", encoder.contentLengthHTTPHeaderValue().toUtf8());
    request.body = body;

    const bool create = parameters_.shouldCreate;
    auto self = std::static_pointer_cast<KELOnboardingOperation>(shared_from_this());
    // The error is stored before the delegate hears, so error() already answers inside the
    // callback. The inner block frees errorMutex_ first, because error() locks it again. If the
    // delegate is gone, the operation is still marked done.
    const auto done = [self, create](const KELOptionalError& error) {
        {
            std::lock_guard lock(self->errorMutex_);
            self->error_ = error;
        }
        if (const auto delegate = self->parameters_.delegate.lock()) {
            if (create)
                delegate->onboardingOperationDidCompleteAppCreationWithError(*self, error);
            else
                delegate->onboardingOperationDidCompleteAppUpdateWithError(*self, error);
        }
        self->markDone();
    };
    const std::shared_ptr<KELNetworkClient> client = parameters_.networkClient.lock();
    // Without a client the completion runs at once on this thread, so the operation still ends and
    // the delegate gets a noTask error.
    if (!client)
        return done(KELNetworkResponseHandler::errorForCode(KELNetworkError::noTask));
    client->startDataTaskWithRequest(request, create ? 10 : 1,
                                     [done](const KELNetworkPayload&, const KELURLResponse&,
                                            const KELOptionalError& error) { done(error); });
}

// Also empty while the request is still running, so it means success only after completion.
KELOptionalError KELOnboardingOperation::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}
