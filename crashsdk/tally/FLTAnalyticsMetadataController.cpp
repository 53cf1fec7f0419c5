/*
 * Gathers facts about the installation, the application and the host into one document and keeps
 * it both as a map and as JSON text. The kit's facts are read first into a plain structure, which
 * create() then combines with the timestamp, the beta token and values asked of the host. Strings
 * that are null are left out of the document, so a reader must expect keys to be missing.
 */
#include "crashsdk/tally/FLTAnalyticsMetadataController.h"

#include "crashsdk/Keel.h"
#include "crashsdk/base/KELJson.h"
#include "crashsdk/keel/KELApplication.h"

#include <QLocale>

#include <unistd.h>

using namespace Qt::StringLiterals;

FLTAnalyticsKeelFacts FLTAnalyticsKeelFacts::fromSharedSDK() {
    Keel& keel = Keel::sharedSDK();
    FLTAnalyticsKeelFacts facts;
    // If reading the key throws, APIKey stays null and setValue later leaves "api_key" out of the
    // document.
    try {
        facts.APIKey = keel.APIKey();
    } catch (const KELException&) {
        // A malformed configuration was reported at start; analytics goes on without a key.
    }
    facts.installID = keel.installID();
    facts.isFirstInstall = keel.isFirstInstall();
    facts.executionIdentifier = keel.executionIdentifier();
    facts.instanceIdentifier = keel.instanceIdentifier();
    // Holds a reference to the shared Keel and asks it on each call, so later settings are seen;
    // the function must not be called after that object is gone. An empty map counts as no
    // settings.
    facts.settings = [&keel]() -> std::optional<QVariantMap> {
        const QVariantMap settings = keel.settings();
        return settings.isEmpty() ? std::nullopt : std::optional(settings);
    };
    return facts;
}

FLTAnalyticsMetadataController::FLTAnalyticsMetadataController(QVariantMap metadata, QByteArray json)
    : metadata_(std::move(metadata)), json_(std::move(json)) {}

std::shared_ptr<FLTAnalyticsMetadataController> FLTAnalyticsMetadataController::create(
    quint64 timestamp, const std::optional<QString>& betaToken, const FLTAnalyticsKeelFacts& facts) {
    // There is no advertising identifier here, so the kit's token stays as it is.
    QVariantMap metadata = metadataWithTimeStamp(timestamp, betaToken, facts);
    // Serialised before the map is moved into the controller; after the move there would be
    // nothing dependable to write.
    QByteArray json = KELJson::compact(metadata);
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<FLTAnalyticsMetadataController>(new FLTAnalyticsMetadataController(std::move(metadata), json));
}

namespace {

// Only null is skipped: an empty string that is not null is still written.
void setValue(QVariantMap& document, const QString& key, const QString& value) {
    if (!value.isNull())
        document.insert(key, value);
}

} // namespace

QVariantMap FLTAnalyticsMetadataController::metadataWithTimeStamp(quint64 timestamp,
                                                                  const std::optional<QString>& betaToken,
                                                                  const FLTAnalyticsKeelFacts& facts) {
    QVariantMap document;
    document.insert(u"generator"_s, generator);
    document.insert(u"links_ad_support"_s, false);
    document.insert(u"advertising_tracking_enabled"_s, false);
    setValue(document, u"api_key"_s, facts.APIKey);
    setValue(document, u"session_id"_s, facts.executionIdentifier);
    // Milliseconds become whole seconds, rounded down: 1999 gives 1.
    document.insert(u"started_at"_s, qint64(timestamp / 1000));
    setValue(document, u"install_id"_s, facts.installID);
    // A token in another form than "2:TOKEN" leaves the key out rather than passing the raw text
    // on.
    if (const std::optional<QString> tester = unwrapBetaToken(betaToken))
        document.insert(u"beta_tester_token"_s, *tester);
    const QString model = KELHostGetModel();
    setValue(document, u"model"_s, model);
    setValue(document, u"machine"_s, model);
    setValue(document, u"locale"_s, hostLocale());
    setValue(document, u"os_build"_s, KELHostGetOSBuildVersion());
    setValue(document, u"os_version"_s, KELHostGetOSDisplayVersion());
    document.insert(u"platform"_s, u"Mac"_s);
    document.insert(u"platform_code"_s, 0);
    document.insert(u"cores"_s, hostNumCores());
    document.insert(u"jailbroken"_s, false);
    setValue(document, u"bundle_id"_s, KELApplicationGetEscapedBundleIdentifier());
    setValue(document, u"bundle_version"_s, KELApplicationGetBundleVersion());
    setValue(document, u"bundle_short_version"_s, KELApplicationGetShortVersion());
    setValue(document, u"instance_id"_s, facts.instanceIdentifier);
    return document;
}

std::optional<QString> FLTAnalyticsMetadataController::unwrapBetaToken(const std::optional<QString>& betaToken) {
    if (!betaToken)
        return std::nullopt;
    // split keeps empty parts. "2:abc" gives "abc", while "abc", "1:abc" and "2:a:b" give nothing;
    // "2:" gives an empty token, which still counts as present.
    const QStringList parts = betaToken->split(u':');
    if (parts.size() != 2 || parts.first() != u"2"_s)
        return std::nullopt;
    return parts.last();
}

qint64 FLTAnalyticsMetadataController::hostNumCores() {
    return qint64(::sysconf(_SC_NPROCESSORS_ONLN));
}

QString FLTAnalyticsMetadataController::hostLocale() {
    return QLocale::system().name();
}
