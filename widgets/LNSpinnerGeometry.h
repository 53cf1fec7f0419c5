#pragma once
// The spinner's geometry as free functions: where its lines stand, which lines a
// progress value draws, how strong each line is and how the ring turns. Angles are in
// radians in a y-up system, positive counter-clockwise. Any thread.

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

namespace LNSpinnerGeometry {

// The line before rotation: a bar `width` wide and `length` long below the centre of
// `bounds`, its inner end `margin` from the centre (y-up).
[[nodiscard]] QRectF baseLineRect(const QSizeF& bounds, double width, double length, double margin);

// Line i of n stands at π + i·2π/n (line 0 straight above the centre), computed in double
// precision and passed on as a float, as the drawing does.
[[nodiscard]] float lineAngle(unsigned line, unsigned lines);

// Indeterminate lines fade around the ring: line i has alpha 1 − i/n.
[[nodiscard]] double lineAlpha(unsigned line, unsigned lines);

// The lines a determinate indicator draws for `progress` (0 to 1): n, n − 1, ... while
// above round(n − progress·n). Line n stands where line 0 does, so the ring fills
// clockwise from the top.
[[nodiscard]] QList<unsigned> determinateLines(double progress, unsigned lines);

// The stepped spin: the ring after step k of n stands at −2πk/n (clockwise), and the step
// reached at `fraction` (0 to 1) of a turn's duration is floor(fraction·n) mod n.
[[nodiscard]] double steppedAngle(int step, unsigned lines);
[[nodiscard]] int stepAt(double fraction, unsigned lines);
// The smooth spin turns at a steady rate: −2π·fraction.
[[nodiscard]] double smoothAngle(double fraction);

// The rotation by `angle` about `point`: translate by the point, rotate, translate back.
[[nodiscard]] QTransform rotationTransform(float angle, QPointF point);
// The path rotated about `point`; an angle of exactly 0 gives the path unchanged.
[[nodiscard]] QPainterPath rotatedPath(const QPainterPath& path, float angle, QPointF point);
// The path rotated about the centre of its own bounds.
[[nodiscard]] QPainterPath rotatedPath(const QPainterPath& path, float angle);

// The outer radius of the ring, for masking a native indicator to it.
[[nodiscard]] double ringRadius(double width, double length, double margin);

} // namespace LNSpinnerGeometry
