/*
 * Turns shapes given in y-up points into Qt paths and sets up images and painters to draw them.
 * The builder appends to a single path and returns itself, so steps chain and each continues from
 * where the last one ended. Circles are made from arcs and rounded rectangles from polygons, with
 * cubic curves for all the round parts. The functions at the end measure a finished path by
 * walking its elements.
 */
#include "widgets/QVDrawing.h"

#include <QLineF>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace QVDrawing {

// Maps y to height - y and leaves x alone: in a box 20 high, y = 0 lands on 20 and y = 20 on 0.
QTransform yUpTransform(qreal height) { return QTransform(1, 0, 0, -1, 0, height); }

// Each side is rounded to whole pixels on its own: 10.5 points at ratio 1.5 make 15.75, so 16
// pixels.
QImage newImage(const QSizeF& size, qreal ratio) {
    if (!std::isfinite(ratio) || ratio <= 0)
        ratio = 1;
    QImage image(qRound(size.width() * ratio), qRound(size.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    return image;
}

void beginYUp(QPainter& painter, qreal heightInPoints, qreal ratio) {
    // A painter on an image with a device-pixel ratio already draws in points.
    Q_UNUSED(ratio);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Combined with the painter's current transform rather than replacing it, so an offset or
    // scale set earlier still applies.
    painter.setTransform(yUpTransform(heightInPoints), true);
}

PathBuilder& PathBuilder::moveTo(qreal x, qreal y) {
    m_path.moveTo(x, y);
    return *this;
}

PathBuilder& PathBuilder::lineTo(qreal x, qreal y) {
    m_path.lineTo(x, y);
    return *this;
}

// The end point comes first here but last in Qt's cubicTo.
PathBuilder& PathBuilder::curveTo(qreal x, qreal y, qreal c1x, qreal c1y, qreal c2x, qreal c2y) {
    m_path.cubicTo(c1x, c1y, c2x, c2y, x, y);
    return *this;
}

PathBuilder& PathBuilder::close() {
    m_path.closeSubpath();
    return *this;
}

namespace {

QPointF onCircle(QPointF centre, qreal radius, qreal degrees) {
    const qreal a = qDegreesToRadians(degrees);
    return centre + QPointF(std::cos(a), std::sin(a)) * radius;
}

// One cubic for an arc of at most a quarter turn.
void arcSegment(QPainterPath& path, QPointF centre, qreal radius, qreal from, qreal to) {
    const qreal a = qDegreesToRadians(from), b = qDegreesToRadians(to);
    // The controls' distance along the tangents: about 0.5523 times the radius for a quarter turn.
    // It is negative when the angle falls, which turns both tangents round for a clockwise arc.
    const qreal k = 4.0 / 3.0 * std::tan((b - a) / 4) * radius;
    const QPointF p1 = onCircle(centre, radius, from), p2 = onCircle(centre, radius, to);
    path.cubicTo(p1 + k * QPointF(-std::sin(a), std::cos(a)), p2 - k * QPointF(-std::sin(b), std::cos(b)), p2);
}

} // namespace

PathBuilder& PathBuilder::arc(QPointF centre, qreal radius, qreal fromDegrees, qreal toDegrees, bool start) {
    const QPointF first = onCircle(centre, radius, fromDegrees);
    if (start)
        m_path.moveTo(first);
    else if (QLineF(m_path.currentPosition(), first).length() > 1e-9)
        m_path.lineTo(first);
    const qreal direction = toDegrees >= fromDegrees ? 1 : -1;
    qreal at = fromDegrees;
    // From 30 to 200 degrees the pieces end at 90, 180 and 200, the last cut back from 270. The
    // small tolerances keep a rounding error near a quarter turn from adding a sliver; equal
    // angles add no curve.
    while ((toDegrees - at) * direction > 1e-9) {
        // The next quarter turn in the arc's direction, or its end.
        qreal next = direction > 0 ? std::floor(at / 90 + 1e-9) * 90 + 90 : std::ceil(at / 90 - 1e-9) * 90 - 90;
        if ((next - toDegrees) * direction > 0)
            next = toDegrees;
        arcSegment(m_path, centre, radius, at, next);
        at = next;
    }
    return *this;
}

PathBuilder& PathBuilder::circle(QPointF centre, qreal radius, bool clockwise) {
    arc(centre, radius, 0, clockwise ? -360 : 360, true);
    return close();
}

PathBuilder& PathBuilder::polygon(const QList<QPointF>& points, qreal radius) {
    const qsizetype n = points.size();
    if (n < 3)
        return *this;
    if (radius <= 0) {
        m_path.moveTo(points.first());
        for (qsizetype i = 1; i < n; ++i)
            m_path.lineTo(points[i]);
        return close();
    }
    // Each corner is cut `radius` along both of its edges and bridged by a curve whose
    // controls sit on the corner.
    auto towards = [radius](QPointF from, QPointF to) {
        // Capped at half the edge, so the cuts from its two ends meet in the middle at most: with
        // radius 8 on an edge 10 long, each takes 5.
        const QPointF d = to - from;
        const qreal length = std::hypot(d.x(), d.y());
        return from + d * (std::min(radius, length / 2) / length);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF corner = points[i], before = points[(i + n - 1) % n], after = points[(i + 1) % n];
        const QPointF in = towards(corner, before), out = towards(corner, after);
        // The outline starts where the first corner's cut begins, so the closing line runs from
        // the last corner's curve to there as the final straight edge.
        if (i == 0)
            m_path.moveTo(in);
        else
            m_path.lineTo(in);
        m_path.cubicTo(corner, corner, out);
    }
    return close();
}

PathBuilder& PathBuilder::roundedRect(const QRectF& r, qreal radius, bool clockwise) {
    // In y-up terms QRectF's "top" is the lower edge: these corners run counter-clockwise.
    QList<QPointF> corners{QPointF(r.left(), r.top()), QPointF(r.right(), r.top()),
                           QPointF(r.right(), r.bottom()), QPointF(r.left(), r.bottom())};
    if (clockwise)
        std::reverse(corners.begin(), corners.end());
    return polygon(corners, radius);
}

QRectF endPointBox(const QPainterPath& path) {
    // Inverted infinities let the first point set all four sides.
    qreal left = qInf(), right = -qInf(), bottom = qInf(), top = -qInf();
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement) {
            i += 2; // two controls, then the end point
            const QPainterPath::Element end = path.elementAt(i);
            left = std::min(left, end.x), right = std::max(right, end.x);
            bottom = std::min(bottom, end.y), top = std::max(top, end.y);
            continue;
        }
        left = std::min(left, e.x), right = std::max(right, e.x);
        bottom = std::min(bottom, e.y), top = std::max(top, e.y);
    }
    // The smallest y goes into the rectangle's top, the same y-up reading of QRectF that
    // roundedRect uses.
    return path.elementCount() ? QRectF(QPointF(left, bottom), QPointF(right, top)) : QRectF();
}

int subpathCount(const QPainterPath& path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).type == QPainterPath::MoveToElement;
    return count;
}

} // namespace QVDrawing
