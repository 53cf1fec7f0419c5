#pragma once
// Sampling of life-cycle events: with a rate N of at least 2, an installation keeps them
// only when the Java string hash of its installation identifier is divisible by N, so the
// same installations always report. Custom, predefined and metadata records, and beta
// testers' events, are never sampled. Pure functions; any thread.

#include <QString>

#include <optional>

class FLTEventLogEvent;

namespace FLTAnalyticsEventFilter {

[[nodiscard]] bool shouldDiscardEvent(const FLTEventLogEvent* event, const std::optional<QString>& betaToken,
                                      const QString& installationID, qint64 factor);
[[nodiscard]] bool shouldDiscardEventWithInstallationID(const QString& installationID, qint64 factor);
[[nodiscard]] bool samplingEnabledForEventType(const QString& type);
// h = 31 * h + c over the UTF-16 units, wrapping in signed 32 bits.
[[nodiscard]] qint32 javaHashCodeForString(const QString& text);

} // namespace FLTAnalyticsEventFilter
