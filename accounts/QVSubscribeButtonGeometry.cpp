#include "accounts/QVSubscribeButtonGeometry.h"

#include <cmath>

namespace QVSubscribeButtonGeometry {

Layout layout(const QSizeF& bounds, const QSizeF& countSize, const QSizeF& wordSize, const QSizeF& gearSize) {
    Layout result;
    const double midY = bounds.height() / 2;
    result.split = 10 + countSize.width();
    double countX = 5;
    if (result.split < MinimumSplit) {
        result.split = MinimumSplit;
        countX = std::round(20 - countSize.width() / 2);
    }
    result.count = {countX, std::round(midY - countSize.height() / 2)};
    result.gear = {result.split + 11, std::round(midY - gearSize.height() / 2)};
    const double m = std::round(bounds.height() / 2);
    const double s = result.split;
    result.filledClip = QPolygonF({{s, 0}, {s, m - NotchDepth}, {s + NotchDepth, m}, {s, m + NotchDepth},
                                   {s, bounds.height()}, {bounds.width(), bounds.height()}, {bounds.width(), 0}});
    const double tip = s + NotchDepth;
    result.word = {tip + std::round((bounds.width() - tip - wordSize.width()) / 2),
                   std::round(midY - wordSize.height() / 2)};
    return result;
}

QPointF spinnerOrigin(const QSizeF& bounds, double split) {
    return {bounds.width() / 2 + split / 2 - 11, std::round((bounds.height() - 22) / 2)};
}

} // namespace QVSubscribeButtonGeometry
