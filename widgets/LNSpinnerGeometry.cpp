/*
 * Computes the spinner's layout, fading, filling and turning from its arguments alone, keeping no
 * state between calls. One unrotated bar serves for the whole ring: a line's angle turns it about
 * the centre to its place.
 */
#include "widgets/LNSpinnerGeometry.h"

#include <cmath>
#include <numbers>

namespace LNSpinnerGeometry {

QRectF baseLineRect(const QSizeF& bounds, double width, double length, double margin) {
    return QRectF(bounds.width() / 2 - width / 2, bounds.height() / 2 - margin - length, width, length);
}

float lineAngle(unsigned line, unsigned lines) {
    return float(std::numbers::pi + line * 2 * std::numbers::pi / lines);
}

double lineAlpha(unsigned line, unsigned lines) { return 1.0 - double(line) / lines; }

QList<unsigned> determinateLines(double progress, unsigned lines) {
    QList<unsigned> drawn;
    // Negated so that NaN, for which both comparisons are false, is refused too.
    if (!(progress >= 0 && progress <= 1)) // never for a stored value: the setter refuses these
        return drawn;
    const long first = std::lround(lines - progress * lines);
    // With 8 lines, progress 0.5 gives first = 4 and draws 8, 7, 6, 5; 0 draws none.
    for (long i = lines; i > first; --i)
        drawn.append(unsigned(i));
    return drawn;
}

double steppedAngle(int step, unsigned lines) { return -2 * std::numbers::pi * step / lines; }

int stepAt(double fraction, unsigned lines) {
    if (lines == 0 || !std::isfinite(fraction))
        return 0;
    // The remainder brings a finished turn back to the start: fraction 1 with 8 lines gives 8 % 8
    // = 0.
    return int(std::floor(fraction * lines)) % int(lines);
}

double smoothAngle(double fraction) { return -2 * std::numbers::pi * fraction; }

QTransform rotationTransform(float angle, QPointF point) {
    QTransform transform;
    // QTransform applies the last call first: the point goes to the origin, is turned there, then
    // moves back.
    transform.translate(point.x(), point.y());
    transform.rotateRadians(angle);
    transform.translate(-point.x(), -point.y());
    return transform;
}

QPainterPath rotatedPath(const QPainterPath& path, float angle, QPointF point) {
    if (angle == 0)
        return path;
    return rotationTransform(angle, point).map(path);
}

QPainterPath rotatedPath(const QPainterPath& path, float angle) {
    const QRectF bounds = path.boundingRect();
    return rotatedPath(path, angle, QPointF(bounds.x() + bounds.width() * 0.5, bounds.y() + bounds.height() * 0.5));
}

double ringRadius(double width, double length, double margin) { return margin + length + width; }

} // namespace LNSpinnerGeometry
