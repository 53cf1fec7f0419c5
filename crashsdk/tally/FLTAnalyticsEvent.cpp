/*
 * Builds analytics records whose payload is finished JSON text. The factories collect values as
 * key and value pairs, and makeEvent has payloadText add the identifier and serialise them, so the
 * record keeps the text and not the values. Reading the values back means parsing that text again.
 * The life-cycle factories choose a priority and key and go through the same path with no values.
 * Identifiers and timestamps come in as arguments; the two generators at the end can produce them.
 */
#include "crashsdk/tally/FLTAnalyticsEvent.h"

#include "crashsdk/base/KELJson.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/tally/FLTTallyEvent.h"

#include <QDateTime>
#include <QVarLengthArray>

#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// The payload's members: the values, then "eventId" (which replaces a value of that key).
using Members = QVarLengthArray<KELJson::Member, 8>;

// Changes the caller's array by adding the identifier to it, so call it once for each array.
QByteArray payloadText(Members& members, const QString& eventIdentifier) {
    members.emplace_back(u"eventId"_s, eventIdentifier);
    // One buffer per thread, reused: only the finished text is allocated.
    thread_local std::string text;
    // Text of the thread's previous call, or of one that failed part-way, would otherwise stand
    // before this object.
    text.clear();
    // The QByteArray takes its own copy of the characters, which it must, as the next call on this
    // thread overwrites the buffer.
    if (KELJson::appendCompactObject(text, members))
        return QByteArray(text.data(), qsizetype(text.size()));
    // Second route, for members the direct writer declines. Insertion replaces an equal key, so
    // the last one wins: a caller's own "eventId" gives way to the identifier appended above.
    QVariantMap document;
    for (const KELJson::Member& member : members)
        document.insert(member.first, member.second);
    return KELJson::compact(document);
}

// The identifier goes both into the text and into the event's field, so eventIdentifier() needs no
// parsing. make_shared is also why the constructor has to be public.
std::shared_ptr<FLTAnalyticsEvent> makeEvent(quint64 priority, quint64 timestamp, const QString& key,
                                             const QString& eventIdentifier, Members& members) {
    return std::make_shared<FLTAnalyticsEvent>(priority, timestamp, key, eventIdentifier,
                                               payloadText(members, eventIdentifier));
}

} // namespace

// Takes the payload as it is and doesn't check that it holds the same identifier; the factories
// see to that.
FLTAnalyticsEvent::FLTAnalyticsEvent(quint64 priority, quint64 timestamp, const QString& key,
                                     const QString& eventIdentifier, QByteArray payload)
    : FLTEventLogEvent(priority, timestamp, key, std::move(payload)), eventIdentifier_(eventIdentifier) {}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsEvent::create(quint64 priority, quint64 timestamp, const QString& key,
                                                             const QString& eventIdentifier,
                                                             const QVariantMap& payloadValues) {
    // Eight members fit without a heap allocation. One place goes to "eventId", so up to seven
    // values stay inline.
    Members members;
    for (auto it = payloadValues.cbegin(); it != payloadValues.cend(); ++it)
        members.emplace_back(it.key(), it.value());
    return makeEvent(priority, timestamp, key, eventIdentifier, members);
}

std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsEvent::createWithTallyEvent(const FLTTallyEvent& event, quint64 timestamp,
                                                                           const QString& eventIdentifier) {
    // The members of the event's payload dictionary, without building it.
    Members members;
    for (auto it = event.metadata().cbegin(); it != event.metadata().cend(); ++it)
        members.emplace_back(it.key(), it.value());
    // Added after the metadata, so in the map route of payloadText these two replace metadata
    // entries with the same keys.
    members.emplace_back(u"predefined_attributes"_s, event.predefinedAttributes());
    members.emplace_back(u"custom_attributes"_s, event.customAttributes());
    return makeEvent(2, timestamp, event.key(), eventIdentifier, members);
}

// An absent payload, text that does not parse, or JSON that is no object gives an empty map. Each
// call parses anew, and the values have the types the parser gives them, which need not be those
// passed to create().
QVariantMap FLTAnalyticsEvent::stringPayloadValueDict() const {
    QVariantMap values = KELJson::parse(payload().value_or(QByteArray())).value_or(QVariant()).toMap();
    values.remove(u"eventId"_s);
    return values;
}

QString FLTAnalyticsEvent::description() const {
    // The three-argument arg() substitutes in a single pass, so a "%1" inside the key or the JSON
    // is left as text.
    return u"FLTAnalyticsEvent {id=%1, key=%2, stringPayloadValueDict=%3}"_s.arg(
        eventIdentifier_, key(), QString::fromUtf8(KELJson::compact(stringPayloadValueDict())));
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

// Returns null for other names, so the caller must check the result before using it.
std::shared_ptr<FLTAnalyticsEvent> FLTAnalyticsApplicationLifecycleEvent::withApplicationNotificationName(
    const QString& name, quint64 timestamp, const QString& identifier, bool highPriorityEventOnBackground) {
    if (name == willTerminate)
        return create(1, timestamp, u"app_terminated"_s, identifier);
    // The flag matters for this notification alone: true gives priority 0, false gives 1.
    if (name == willResignActive)
        return create(highPriorityEventOnBackground ? 0 : 1, timestamp, u"app_became_inactive"_s, identifier);
    if (name == didBecomeActive)
        return create(0, timestamp, u"app_became_active"_s, identifier);
    return nullptr;
}

// The fixed key is not among the sampled types of FLTAnalyticsEventFilter, so sampling does not
// drop this record.
FLTAnalyticsMetadataEvent::FLTAnalyticsMetadataEvent(quint64 priority, quint64 timestamp,
                                                     std::optional<QByteArray> metadataJSONData)
    : FLTEventLogEvent(priority, timestamp, u"metadata"_s, std::move(metadataJSONData)) {}

QString FLTAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() {
    return KELCreateUUIDString();
}

QString FLTAnalyticsIdentifierGenerator::generateEventIdentifier() {
    return KELCreateUUIDString();
}

// Calling an empty std::function throws, so an empty clock is replaced here and now() can call
// clock_ without a test.
FLTAnalyticsTimestampGenerator::FLTAnalyticsTimestampGenerator(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&systemNow)) {}

quint64 FLTAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
    const double seconds = now();
    // Fractions of a millisecond are dropped: 12.3456 s gives 12345. Zero, negative and NaN
    // readings fail the comparison and give 0, as converting a negative double to an unsigned type
    // is undefined.
    return seconds > 0 ? quint64(std::floor(seconds * 1000.0)) : 0;
}

double FLTAnalyticsTimestampGenerator::now() const {
    return clock_();
}

// Follows the system's wall clock, so a later call can return an earlier time after the clock is
// set back.
double FLTAnalyticsTimestampGenerator::systemNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
