#pragma once
// The records the analytics controller writes: an application's event (Tally events and
// life-cycle events), whose payload is the compact JSON of its values plus "eventId"; and
// the metadata record that heads every log file. An event is built on the caller's thread
// for every logged event, so it holds its payload text alone (one buffer) and gives its
// values back from that text when asked. Also the sources of fresh identifiers
// and timestamps, as small classes a test can replace.
// Immutable after construction; any thread.

#include "crashsdk/tally/eventlog/FLTEventLogEvent.h"

#include <QVariantMap>

#include <functional>
#include <memory>

class FLTTallyEvent;

class FLTAnalyticsEvent : public FLTEventLogEvent {
public:
    static std::shared_ptr<FLTAnalyticsEvent> create(quint64 priority, quint64 timestamp, const QString& key,
                                                     const QString& eventIdentifier, const QVariantMap& payloadValues = {});
    // Priority 2, the Tally event's key, its payload dictionary as the values.
    static std::shared_ptr<FLTAnalyticsEvent> createWithTallyEvent(const FLTTallyEvent& event, quint64 timestamp,
                                                                   const QString& eventIdentifier);

    [[nodiscard]] const QString& eventIdentifier() const { return eventIdentifier_; }
    // The values the payload was made of (the payload without "eventId").
    [[nodiscard]] QVariantMap stringPayloadValueDict() const;
    [[nodiscard]] QString description() const override;

    FLTAnalyticsEvent(quint64 priority, quint64 timestamp, const QString& key, const QString& eventIdentifier,
                      QByteArray payload);

private:
    QString eventIdentifier_;
};

// Life-cycle records: their payload is {"eventId": ...} alone.
class FLTAnalyticsApplicationLifecycleEvent final : public FLTAnalyticsEvent {
public:
    static inline const QString willTerminate = QStringLiteral("NSApplicationWillTerminateNotification");
    static inline const QString willResignActive = QStringLiteral("NSApplicationWillResignActiveNotification");
    static inline const QString didBecomeActive = QStringLiteral("NSApplicationDidBecomeActiveNotification");

    static std::shared_ptr<FLTAnalyticsEvent> applicationInstalled(quint64 timestamp, const QString& eventIdentifier);
    static std::shared_ptr<FLTAnalyticsEvent> applicationLaunched(quint64 timestamp, const QString& eventIdentifier);
    static std::shared_ptr<FLTAnalyticsEvent> applicationCrashed(quint64 timestamp, const QString& eventIdentifier);
    // Nothing for a notification that is not one of the three above.
    static std::shared_ptr<FLTAnalyticsEvent> withApplicationNotificationName(const QString& name, quint64 timestamp,
                                                                              const QString& eventIdentifier,
                                                                              bool highPriorityEventOnBackground);
};

// Key "metadata"; the payload is the metadata document's JSON (none when there is none).
class FLTAnalyticsMetadataEvent final : public FLTEventLogEvent {
public:
    FLTAnalyticsMetadataEvent(quint64 priority, quint64 timestamp, std::optional<QByteArray> metadataJSONData);
    [[nodiscard]] std::optional<QByteArray> metadataJSONData() const { return payload(); }
};

class FLTAnalyticsIdentifierGenerator {
public:
    virtual ~FLTAnalyticsIdentifierGenerator() = default;
    [[nodiscard]] virtual QString generateSessionFragmentIdentifier();
    [[nodiscard]] virtual QString generateEventIdentifier();
};

// Now in whole milliseconds since 1970, from an injectable clock of seconds since 1970.
class FLTAnalyticsTimestampGenerator {
public:
    using Clock = std::function<double()>;
    explicit FLTAnalyticsTimestampGenerator(Clock clock = {});
    virtual ~FLTAnalyticsTimestampGenerator() = default;
    [[nodiscard]] virtual quint64 generateAnalyticsTimestamp();
    [[nodiscard]] double now() const;
    [[nodiscard]] static double systemNow();

private:
    Clock clock_;
};
