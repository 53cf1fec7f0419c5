/*
 * Paints simple glyphs as vector shapes, so that one set of coordinates serves every image size.
 * Each public method passes a lambda to drawn(), which prepares a transparent image and a painter
 * with a solid brush and no pen. Filled shapes use that state as it is; outlined ones first switch
 * to strokePen() and, where a closed shape must stay hollow, drop the brush.
 */
#include "app/widgets/QVImages.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Draws `shape` on a 100 x 100 grid scaled to the image.
QImage drawn(const QColor& color, int size, const std::function<void(QPainter&)>& shape) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 64 one grid unit is 0.64 pixels, so x = 25 lands on pixel 16.
    painter.scale(size / 100.0, size / 100.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    shape(painter);
    return image;
}

// `left` and `right` are the x extents whichever way it points; the flag only decides which of
// them carries the tip.
QPolygonF triangle(double left, double right, bool pointsRight) {
    if (pointsRight)
        return QPolygonF({QPointF(left, 20), QPointF(right, 50), QPointF(left, 80)});
    return QPolygonF({QPointF(right, 20), QPointF(left, 50), QPointF(right, 80)});
}

QPen strokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

QImage QVImages::imageOfPlayWithColor(const QColor& color, int size) {
    return drawn(color, size, [](QPainter& p) { p.drawPolygon(triangle(25, 82, true)); });
}

QImage QVImages::imageOfPauseWithColor(const QColor& color, int size) {
    return drawn(color, size, [](QPainter& p) {
        p.drawRoundedRect(QRectF(26, 20, 16, 60), 3, 3);
        p.drawRoundedRect(QRectF(58, 20, 16, 60), 3, 3);
    });
}

QImage QVImages::imageOfFastBackwardWithColor(const QColor& color, int size) {
    return drawn(color, size, [](QPainter& p) {
        // The two triangles meet at x = 50, where the tip of the right one touches the base of the
        // left one.
        p.drawPolygon(triangle(12, 50, false));
        p.drawPolygon(triangle(50, 88, false));
    });
}

QImage QVImages::imageOfFastForwardWithColor(const QColor& color, int size) {
    return drawn(color, size, [](QPainter& p) {
        p.drawPolygon(triangle(12, 50, true));
        p.drawPolygon(triangle(50, 88, true));
    });
}

QImage QVImages::imageOfNoteWithColor(const QColor& color, int size) {
    return drawn(color, size, [color](QPainter& p) {
        p.drawEllipse(QPointF(32, 74), 14, 11);
        p.drawEllipse(QPointF(72, 66), 14, 11);
        // Set after the heads, which are thus filled without an outline. The polyline is not
        // filled even though the brush is still on.
        p.setPen(strokePen(color, 7));
        p.drawPolyline(QPolygonF({QPointF(43, 74), QPointF(43, 20), QPointF(83, 12), QPointF(83, 66)}));
    });
}

QImage QVImages::imageOfSubtitlesWithColor(const QColor& color, int size) {
    return drawn(color, size, [color](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(strokePen(color, 7));
        p.drawRoundedRect(QRectF(10, 22, 80, 56), 8, 8);
        // The round caps add 3.5 units to each end, so this dash ends at 55.5 and the next starts
        // at 56.5, leaving a gap of one unit.
        p.drawLine(QPointF(24, 52), QPointF(52, 52));
        p.drawLine(QPointF(60, 52), QPointF(76, 52));
        p.drawLine(QPointF(24, 64), QPointF(44, 64));
        p.drawLine(QPointF(52, 64), QPointF(76, 64));
    });
}

QImage QVImages::imageOfAirPlayWithColor(const QColor& color, int size) {
    return drawn(color, size, [color](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(30, 90), QPointF(50, 66), QPointF(70, 90)}));
        p.setBrush(Qt::NoBrush);
        p.setPen(strokePen(color, 7));
        // Left open between x = 28 and x = 72 so that the outline does not run across the
        // triangle, which must be drawn before the brush is dropped.
        p.drawPolyline(QPolygonF({QPointF(28, 72), QPointF(10, 72), QPointF(10, 12), QPointF(90, 12),
                                  QPointF(90, 72), QPointF(72, 72)}));
    });
}

QImage QVImages::imageOfMoonSelectedWithColor(const QColor& color, int size) {
    return drawn(color, size, [](QPainter& p) {
        QPainterPath moon;
        moon.addEllipse(QPointF(50, 50), 40, 40);
        QPainterPath bite;
        bite.addEllipse(QPointF(72, 36), 34, 34);
        // The second circle cuts through the upper right rim, leaving a crescent about 32 units
        // thick at the lower left.
        p.drawPath(moon.subtracted(bite));
    });
}

QImage QVImages::imageOfVolumeWithColor(const QColor& color, bool high, int size) {
    return drawn(color, size, [color, high](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(8, 38), QPointF(26, 38), QPointF(48, 16), QPointF(48, 84),
                                 QPointF(26, 62), QPointF(8, 62)}));
        p.setBrush(Qt::NoBrush);
        p.setPen(strokePen(color, 7));
        const int waves = high ? 3 : 1;
        for (int i = 0; i < waves; ++i) {
            // Radii are 14, 28 and 42; with half the pen's width the largest reaches x = 93.5,
            // still inside the grid.
            const double r = 14 + i * 14;
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock, so this is a quarter circle opening to the right.
            p.drawArc(QRectF(48 - r, 50 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        }
    });
}
