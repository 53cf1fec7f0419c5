#pragma once
// What a time interpolator polls: the current time and duration (on a background
// queue, -1 when unknown), and where it reports the interpolated values (main thread).

#include "platform/foundation/Error.h"

#include <optional>

class QVTimeInterpolator;

class QVTimeInterpolatorDelegate {
public:
    virtual ~QVTimeInterpolatorDelegate() = default;

    virtual double timeInterpolatorUpdateTime(QVTimeInterpolator& interpolator,
                                              std::optional<platform::Error>& error) = 0;
    virtual double timeInterpolatorUpdateDuration(QVTimeInterpolator& interpolator,
                                                  std::optional<platform::Error>& error) = 0;
    virtual void timeInterpolatorDidUpdateTime(QVTimeInterpolator& interpolator, double time) = 0;
    virtual void timeInterpolatorDidUpdateDuration(QVTimeInterpolator& interpolator, double duration) = 0;
    // Nothing: does not answer (the tick goes on). false skips a tick.
    virtual std::optional<bool> timeInterpolatorShouldUpdate(QVTimeInterpolator& interpolator) {
        (void)interpolator;
        return std::nullopt;
    }
};
