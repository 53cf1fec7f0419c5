#pragma once
// Where the subscribe button draws: the follower count on the left, the filled part with
// its arrow notch on the right (from `split`), the word centred between the notch tip
// and the right edge, and the gear. Pure; any thread.

#include <QPointF>
#include <QPolygonF>
#include <QSizeF>

namespace QVSubscribeButtonGeometry {

inline constexpr double MinimumSplit = 40;
inline constexpr double NotchDepth = 8;

struct Layout {
    double split = 0;
    QPointF count;
    QPointF word;
    QPointF gear;
    QPolygonF filledClip;
};

// `bounds` from the origin; text sizes as the font measures them.
[[nodiscard]] Layout layout(const QSizeF& bounds, const QSizeF& countSize, const QSizeF& wordSize,
                            const QSizeF& gearSize);

// The spinner's frame: 22 × 22, centred vertically, x at mid-x + split ÷ 2 − 11.
[[nodiscard]] QPointF spinnerOrigin(const QSizeF& bounds, double split);

} // namespace QVSubscribeButtonGeometry
