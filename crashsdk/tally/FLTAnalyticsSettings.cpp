/*
 * Reads the analytics part of a settings document into typed values and publishes them to other
 * threads. Each value goes through a helper that checks its type and range, so a bad entry falls
 * back alone and does not spoil the rest. The resulting plain structure is then stored field by
 * field, where readers pick up single values without waiting for a whole update.
 */
#include "crashsdk/tally/FLTAnalyticsSettings.h"

#include "crashsdk/base/KELValue.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

bool isNumber(const QVariant& value) {
    // Checked by stored type because QVariant would also convert strings and booleans: "5" or true
    // is no number here.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A count, size or interval: 0 unless a finite, positive number; capped at `maximum`.
template <typename T>
T unsignedValue(const QVariant& value) {
    if (!isNumber(value))
        return 0;
    // The double is enough to test sign and finiteness, but holds whole numbers exactly only up to
    // 2^53, so 64-bit integers are read again below.
    const double number = value.toDouble();
    if (!std::isfinite(number) || number <= 0)
        return 0;
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::LongLong) {
        // The value is known to be positive here, so the cast cannot wrap. For a quint32,
        // 5000000000 is capped at 4294967295.
        const quint64 whole = value.typeId() == QMetaType::ULongLong ? value.toULongLong() : quint64(value.toLongLong());
        return whole > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : T(whole);
    }
    // Needs >=, as the largest quint64 rounds up to 2^64 as a double, and converting that back is
    // undefined. Below the cap, fractions are cut: 0.5 gives 0.
    if (number >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(number);
}

// Unlike unsignedValue, negative numbers are kept.
qint64 signedValue(const QVariant& value) {
    if (!isNumber(value))
        return 0;
    if (value.typeId() != QMetaType::Double)
        return value.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return 0;
    // The bounds lie just inside the 64-bit range of about 9.22e18, so the conversion below cannot
    // overflow.
    if (number >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

bool boolValue(const QVariant& value) {
    return KELBoolValue(value).value_or(false);
}

QUrl urlValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return {};
    // Strict parsing rejects malformed text instead of mending it. The host test also drops
    // relative addresses such as "/v1/events".
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        return {};
    return url;
}

} // namespace

FLTAnalyticsSettingsValues FLTAnalyticsSettingsValues::fromSettings(const std::optional<QVariantMap>& settings) {
    FLTAnalyticsSettingsValues values;
    if (!settings)
        return values;
    // A missing section becomes an empty map, so its numbers read as 0 and its URL as empty.
    const QVariantMap features = settings->value(u"features"_s).toMap();
    const QVariantMap analytics = settings->value(u"analytics"_s).toMap();
    values.haveSettings = true;
    values.shouldCollectAnalytics = boolValue(features.value(u"collect_analytics"_s));
    values.analyticsURL = urlValue(analytics.value(u"url"_s));
    values.shouldFlushOnBackground = boolValue(analytics.value(u"flush_on_background"_s));
    values.maxByteSizePerFile = unsignedValue<quint64>(analytics.value(u"max_byte_size_per_file"_s));
    values.flushIntervalSecs = unsignedValue<quint32>(analytics.value(u"flush_interval_secs"_s));
    values.maxPendingSendFileCount = unsignedValue<quint32>(analytics.value(u"max_pending_send_file_count"_s));
    // Once a document exists, the initial true no longer applies: a value that cannot be read as a
    // boolean turns tracking off.
    values.trackCustomEvents = boolValue(analytics.value(u"track_custom_events"_s));
    values.trackPredefinedEvents = boolValue(analytics.value(u"track_predefined_events"_s));
    values.samplingRate = signedValue(analytics.value(u"sampling_rate"_s));
    return values;
}

// Not one atomic update: a reader that asks for several fields during a store can get old and new
// values mixed.
void FLTAnalyticsSettingsFields::store(const FLTAnalyticsSettingsValues& values) {
    {
        std::lock_guard lock(urlMutex_);
        url_ = values.analyticsURL;
    }
    collect_ = values.shouldCollectAnalytics;
    flushOnBackground_ = values.shouldFlushOnBackground;
    maxBytes_ = values.maxByteSizePerFile;
    flushInterval_ = values.flushIntervalSecs;
    maxPending_ = values.maxPendingSendFileCount;
    trackCustom_ = values.trackCustomEvents;
    trackPredefined_ = values.trackPredefinedEvents;
    samplingRate_ = values.samplingRate;
    // Written last, so a thread that sees the first true here also sees the values stored before
    // it.
    haveSettings_ = values.haveSettings;
}

QUrl FLTAnalyticsSettingsFields::analyticsURL() const {
    // The copy is made under the lock, so the caller's URL is unaffected by a later store.
    std::lock_guard lock(urlMutex_);
    return url_;
}
