#include "crashsdk/tally/FLTAnalyticsEvent.h"

#include "crashsdk/base/KELJson.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/tally/FLTTallyEvent.h"

#include <QDateTime>

#include <cmath>

using namespace Qt::StringLiterals;

FLTAnalyticsEvent::FLTAnalyticsEvent(quint64 priority, quint64 timestamp, const QString& key,
                                     const QString& eventIdentifier, const QVariantMap& values, QByteArray payload)
    : FLTEventLogEvent(priority, timestamp, key, std::move(payload)), eventIdentifier_(eventIdentifier), values_(values) {}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsEvent::create(quint64 priority, quint64 timestamp, const QString& key,
                                                             const QString& eventIdentifier,
                                                             const QVariantMap& payloadValues) {
    QVariantMap document = payloadValues;
    document.insert(u"eventId"_s, eventIdentifier);
    return std::shared_ptr<FLTAnalyticsEvent>(
        new FLTAnalyticsEvent(priority, timestamp, key, eventIdentifier, payloadValues, KELJson::compact(document)));
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsEvent::createWithTallyEvent(const FLTTallyEvent& event, quint64 timestamp,
                                                                           const QString& eventIdentifier) {
    return create(2, timestamp, event.key(), eventIdentifier, event.payloadDictionary());
}

QString FLTAnalyticsEvent::description() const {
    return u"FLTAnalyticsEvent {id=%1, key=%2, stringPayloadValueDict=%3}"_s.arg(
        eventIdentifier_, key(), QString::fromUtf8(KELJson::compact(values_)));
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsApplicationLifecycleEvent::applicationInstalled(quint64 timestamp,
                                                                                               const QString& identifier) {
    return create(0, timestamp, u"app_installed"_s, identifier);
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsApplicationLifecycleEvent::applicationLaunched(quint64 timestamp,
                                                                                              const QString& identifier) {
    return create(1, timestamp, u"app_launched"_s, identifier);
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsApplicationLifecycleEvent::applicationCrashed(quint64 timestamp,
                                                                                             const QString& identifier) {
    return create(1, timestamp, u"app_crashed"_s, identifier);
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsApplicationLifecycleEvent::withApplicationNotificationName(
    const QString& name, quint64 timestamp, const QString& identifier, bool highPriorityEventOnBackground) {
    if (name == willTerminate)
        return create(1, timestamp, u"app_terminated"_s, identifier);
    if (name == willResignActive)
        return create(highPriorityEventOnBackground ? 0 : 1, timestamp, u"app_became_inactive"_s, identifier);
    if (name == didBecomeActive)
        return create(0, timestamp, u"app_became_active"_s, identifier);
    return nullptr;
}

FLTAnalyticsMetadataEvent::FLTAnalyticsMetadataEvent(quint64 priority, quint64 timestamp,
                                                     std::optional<QByteArray> metadataJSONData)
    : FLTEventLogEvent(priority, timestamp, u"metadata"_s, std::move(metadataJSONData)) {}

QString FLTAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() {
    return KELCreateUUIDString();
}

QString FLTAnalyticsIdentifierGenerator::generateEventIdentifier() {
    return KELCreateUUIDString();
}

FLTAnalyticsTimestampGenerator::FLTAnalyticsTimestampGenerator(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&systemNow)) {}

quint64 FLTAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
    const double seconds = now();
    return seconds > 0 ? quint64(std::floor(seconds * 1000.0)) : 0;
}

double FLTAnalyticsTimestampGenerator::now() const {
    return clock_();
}

double FLTAnalyticsTimestampGenerator::systemNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
