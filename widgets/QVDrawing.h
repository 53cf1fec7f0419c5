#pragma once
// Drawing helpers shared by the drawn images, the spinner and the user button. Their
// shapes are designed in a y-up system (origin at the bottom left, positive angles
// counter-clockwise); Qt draws y-down. The conversion lives here and nowhere else.
// Any thread (QImage and QPainter on images only).

#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <QTransform>

namespace QVDrawing {

// The transform from y-up coordinates in a box `height` high to Qt's y-down ones.
[[nodiscard]] QTransform yUpTransform(qreal height);

// A transparent ARGB32-premultiplied image of `size` points times `ratio` pixels, with
// that device-pixel ratio set. A ratio that is not a positive finite number counts as 1.
[[nodiscard]] QImage newImage(const QSizeF& size, qreal ratio);

// Prepares `painter` (on an image from newImage) to draw in points, y-up, antialiased.
void beginYUp(QPainter& painter, qreal heightInPoints, qreal ratio);

// A path built from absolute y-up coordinates, in the steps the glyphs are written in.
class PathBuilder {
public:
    PathBuilder& moveTo(qreal x, qreal y);
    PathBuilder& lineTo(qreal x, qreal y);
    // A cubic curve to (x, y) with the controls (c1x, c1y) and (c2x, c2y).
    PathBuilder& curveTo(qreal x, qreal y, qreal c1x, qreal c1y, qreal c2x, qreal c2y);
    PathBuilder& close();
    // A circular arc from the current point's angle `fromDegrees` to `toDegrees` about
    // `centre` (counter-clockwise when toDegrees > fromDegrees), split at the quarter
    // turns so that its extreme points are end points. Starts a subpath when `start`.
    PathBuilder& arc(QPointF centre, qreal radius, qreal fromDegrees, qreal toDegrees, bool start = false);
    // Closed subpaths: a circle, a polygon whose corners are rounded by `radius`
    // (0 for sharp ones), each counter-clockwise unless `clockwise`.
    PathBuilder& circle(QPointF centre, qreal radius, bool clockwise = false);
    PathBuilder& polygon(const QList<QPointF>& points, qreal radius = 0);
    PathBuilder& roundedRect(const QRectF& rect, qreal radius, bool clockwise = false);

    [[nodiscard]] QPainterPath path() const { return m_path; }

private:
    QPainterPath m_path;
};

// The box of a path's end points (curve controls left out) and its number of subpaths.
[[nodiscard]] QRectF endPointBox(const QPainterPath& path);
[[nodiscard]] int subpathCount(const QPainterPath& path);

} // namespace QVDrawing
