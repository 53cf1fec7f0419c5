/*
 * Builds the errors the renderer device reports and converts volumes and durations between the
 * player's terms and the renderer's. The functions keep no state of their own. volumeForRenderer
 * and volumeFromRenderer mirror each other: with location 10 and length 40, a volume of 0.5 is
 * sent as 30, and 30 reads back as 0.5.
 */
#include "casting/QVUPNPPlayerDeviceSupport.h"

#include "core/ErrorQV.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <limits>

namespace QVUPNPPlayerDeviceSupport {

// Without an application object the answer is false, whichever thread asks.
bool isMainThread() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

platform::Error errorOccurred() {
    return platform::Error::withDescription(QString(QVErrorDomain), 0, QStringLiteral("An error ocurred."));
}

platform::Error seekingUnsupportedError(const QString& name) {
    return platform::Error::withDescription(QString(QVErrorDomain), 0,
                                            QStringLiteral("%1 does not support seeking.").arg(name));
}

platform::Error deviceUnavailableError() {
    return platform::Error::withDescription(QString(QVErrorDomain), 0,
                                            QStringLiteral("The device is no longer available."));
}

platform::Error missingServiceError(const QString& name) {
    return platform::Error::withDescription(QString(QVErrorDomain), 0,
                                            QStringLiteral("%1 is not available.").arg(name));
}

quint32 truncatedUnsigned(float value) {
    if (!(value > 0))
        return 0;
    // float(max) rounds up to 4294967296, so a value left after this test is below 2^32 and fits
    // the cast, which would be undefined beyond it.
    if (value >= float(std::numeric_limits<quint32>::max()))
        return std::numeric_limits<quint32>::max();
    return static_cast<quint32>(value);
}

float volumeFromRenderer(quint16 current, const QVUPNPPlayerDevice::VolumeRange& range) {
    if (range.length == 0)
        return 0;
    // Not clamped: a current value outside the range gives a result below 0 or above 1.
    return (float(current) - float(range.location)) / float(range.length);
}

quint16 volumeForRenderer(float volume, const QVUPNPPlayerDevice::VolumeRange& range) {
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    const float value = float(range.location) + clamped * float(range.length);
    return static_cast<quint16>(truncatedUnsigned(value) & 0xFFFFu);
}

std::optional<double> positiveDuration(double seconds) {
    if (std::isfinite(seconds) && seconds > 0)
        return seconds;
    return std::nullopt;
}

} // namespace QVUPNPPlayerDeviceSupport
