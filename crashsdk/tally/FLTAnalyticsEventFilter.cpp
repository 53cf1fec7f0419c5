/*
 * Decides whether sampling drops an event. The exemptions are tried first, and only an event that
 * meets none of them is judged by the installation's hash. That verdict depends on the identifier
 * and the rate alone, so it is the same for each sampled event of an installation.
 */
#include "crashsdk/tally/FLTAnalyticsEventFilter.h"

#include "crashsdk/tally/eventlog/FLTEventLogEvent.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace FLTAnalyticsEventFilter {

bool shouldDiscardEvent(const FLTEventLogEvent* event, const std::optional<QString>& betaToken,
                        const QString& installationID, qint64 factor) {
    if (!event)
        return true;
    if (betaToken)
        return false;
    if (!samplingEnabledForEventType(event->key()))
        return false;
    return shouldDiscardEventWithInstallationID(installationID, factor);
}

bool shouldDiscardEventWithInstallationID(const QString& installationID, qint64 factor) {
    // A null identifier is not sampled. An empty one hashes to 0, which every factor divides, so
    // it is kept too.
    if (installationID.isNull() || factor < 2)
        return false;
    const qint64 hash = javaHashCodeForString(installationID);
    // The hash may be negative, which does no harm: with factor 10, -20 leaves 0 and is kept, -7
    // leaves -7 and is discarded.
    return hash % factor != 0;
}

bool samplingEnabledForEventType(const QString& type) {
    static const QSet<QString> sampled = {u"app_launched"_s,         u"app_terminated"_s,         u"app_crashed"_s,
                                          u"app_memory_warning"_s,   u"app_entered_background"_s, u"app_entered_foreground"_s,
                                          u"app_became_inactive"_s, u"app_became_active"_s};
    return sampled.contains(type);
}

qint32 javaHashCodeForString(const QString& text) {
    // Unsigned, because signed overflow is undefined in C++. "ab" gives 31 * 97 + 98 = 3105.
    quint32 hash = 0;
    for (const QChar unit : text)
        hash = 31 * hash + unit.unicode();
    return qint32(hash);
}

} // namespace FLTAnalyticsEventFilter
