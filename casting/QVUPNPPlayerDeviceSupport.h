#pragma once
// What the renderer device's files share: its pending preparation, its reached services,
// the errors it makes and the volume scaling. Internal to casting/.

#include "casting/QVUPNPPlayerDevice.h"

#include "Netvane/standard/UPNPAVTransportService.h"
#include "Netvane/standard/UPNPConnectionManagerService.h"
#include "Netvane/standard/UPNPRenderingControlService.h"

#include <atomic>
#include <vector>

// A preparation sent to the renderer and waiting to be settled by its events or, after a
// bounded wait, by reading the renderer's state back.
struct QVUPNPPlayerDevice::Preparation {
    ErrorCompletion completion;
    QString url;                          // the media's URL as sent
    std::atomic<bool> waitEnded = false;  // a new preparation or a stop ended the wait
};

struct QVUPNPPlayerDevice::Services {
    std::shared_ptr<UPNPAVTransportService> transport;
    std::shared_ptr<UPNPRenderingControlService> renderingControl;
    std::shared_ptr<UPNPConnectionManagerService> connectionManager;

    // The services the renderer has, in the order they are observed.
    std::vector<std::shared_ptr<UPNPService>> all() const {
        std::vector<std::shared_ptr<UPNPService>> list;
        for (const std::shared_ptr<UPNPService>& service :
             {std::shared_ptr<UPNPService>(transport), std::shared_ptr<UPNPService>(renderingControl),
              std::shared_ptr<UPNPService>(connectionManager)}) {
            if (service)
                list.push_back(service);
        }
        return list;
    }
};

namespace QVUPNPPlayerDeviceSupport {

inline const QString TransportStatusOK = QStringLiteral("OK");
inline const QString TransportStatusError = QStringLiteral("ERROR_OCCURRED");

bool isMainThread();
// "An error ocurred." in QVErrorDomain, code 0.
platform::Error errorOccurred();
// "%@ does not support seeking." with the renderer's name.
platform::Error seekingUnsupportedError(const QString& name);
// "The device is no longer available.": the renderer left the network mid-session.
platform::Error deviceUnavailableError();
// The renderer lacks (or did not describe) the service an operation needs.
platform::Error missingServiceError(const QString& name);

// A float bound as an unsigned integer: truncated, negatives and NaN as 0, saturated.
quint32 truncatedUnsigned(float value);
// (current - location) / length in single precision; 0 for an empty range.
float volumeFromRenderer(quint16 current, const QVUPNPPlayerDevice::VolumeRange& range);
// location + volume x length in single precision, the volume clamped to 0...1 first (NaN as
// 0), truncated and kept to its low 16 bits.
quint16 volumeForRenderer(float volume, const QVUPNPPlayerDevice::VolumeRange& range);
// A duration that is positive and finite, else nothing.
std::optional<double> positiveDuration(double seconds);

} // namespace QVUPNPPlayerDeviceSupport
