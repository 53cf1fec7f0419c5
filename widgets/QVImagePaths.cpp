// The glyphs' paths, in y-up coordinates before each icon's transform. The bubble and
// the downloads arrow are the product's reference shapes; the others are drawn in the
// same construction inside their icons' boxes.

#include "widgets/QVDrawing.h"
#include "widgets/QVImages.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

using QVDrawing::PathBuilder;

QPainterPath play() { return PathBuilder().polygon({{18, 16}, {38, 28}, {18, 40}}, 2).path(); }

QPainterPath pauseBars() {
    return PathBuilder().roundedRect({18, 16, 7, 24}, 2).roundedRect({31, 16, 7, 24}, 2).path();
}

// Two triangles pointing right as one outline; `mirrored` points them left.
QPainterPath fastForward(bool mirrored) {
    QList<QPointF> points{{12, 16}, {28, 26}, {28, 16}, {44, 28}, {28, 40}, {28, 30}, {12, 40}};
    if (mirrored) {
        for (QPointF& p : points)
            p.setX(56 - p.x());
        std::reverse(points.begin(), points.end());
    }
    return PathBuilder().polygon(points, 1).path();
}

// A speech bubble; its three dots run the other way and stay empty.
QPainterPath subtitles() {
    PathBuilder b;
    b.moveTo(44, 52).lineTo(12, 52).curveTo(0, 40, 5.37, 52, 0, 46.63).lineTo(0, 22);
    b.curveTo(12, 10, 0, 15.37, 5.37, 10).lineTo(14, 10).lineTo(14, 0).lineTo(28, 10).lineTo(44, 10);
    b.curveTo(56, 22, 50.63, 10, 56, 15.37).lineTo(56, 40).curveTo(44, 52, 56, 46.63, 50.63, 52).close();
    for (qreal x : {16.0, 28.0, 40.0}) {
        b.moveTo(x, 19).curveTo(x - 4, 23, x - 2.21, 19, x - 4, 20.79).curveTo(x, 27, x - 4, 25.21, x - 2.21, 27);
        b.curveTo(x + 4, 23, x + 2.21, 27, x + 4, 25.21).curveTo(x, 19, x + 4, 20.79, x + 2.21, 19).close();
    }
    return b.path();
}

// A dial: the disc, and a hole of the face around a hand pointing up.
QPainterPath timer() {
    const QPointF c(28, 28);
    const qreal inner = 22, half = 2;
    const qreal reach = qRadiansToDegrees(std::asin(half / inner));
    PathBuilder b;
    b.circle(c, 28);
    b.arc(c, inner, 90 - reach, -270 + reach, true).lineTo(28 - half, 28 - half).lineTo(28 + half, 28 - half).close();
    return b.path();
}

// A filled dial with two hands cut out of it.
QPainterPath timerSelected() {
    return PathBuilder()
        .circle({28, 28}, 28)
        .roundedRect({26, 26, 4, 22}, 1, true)
        .roundedRect({30, 26, 14, 4}, 1, true)
        .path();
}

// A crescent: the arc of a disc about (28, 28) outside a bite about (56, 28), from the
// bite's upper crossing round the left to its lower one, and back along the bite.
void crescent(PathBuilder& b, qreal radius, qreal biteRadius, bool clockwise) {
    const QPointF c(28, 28), bite(56, 28);
    // Where the two circles cross: x from the difference of their equations.
    const qreal x = (radius * radius - biteRadius * biteRadius + 56 * 56 - 28 * 28) / (2 * 28);
    const qreal y = std::sqrt(radius * radius - (x - 28) * (x - 28));
    const qreal outerAngle = qRadiansToDegrees(std::atan2(y, x - 28));
    const qreal biteAngle = qRadiansToDegrees(std::atan2(y, x - 56));
    if (!clockwise)
        b.arc(c, radius, outerAngle, 360 - outerAngle, true).arc(bite, biteRadius, 360 - biteAngle, biteAngle);
    else
        b.arc(bite, biteRadius, biteAngle, 360 - biteAngle, true).arc(c, radius, 360 - outerAngle, outerAngle);
    b.close();
}

QPainterPath moon() {
    PathBuilder b;
    crescent(b, 28, std::hypot(8.0, std::sqrt(28.0 * 28 - 20 * 20)), false);
    crescent(b, 23, 25, true);
    return b.path();
}

QPainterPath moonSelected() {
    PathBuilder b;
    crescent(b, 28, std::hypot(8.0, std::sqrt(28.0 * 28 - 20 * 20)), false);
    return b.path();
}

// A screen frame open at the bottom, with a triangle rising into the gap.
QPainterPath airPlay() {
    return PathBuilder()
        .polygon({{0, 8}, {14, 8}, {14, 12}, {4, 12}, {4, 36}, {52, 36}, {52, 12}, {42, 12}, {42, 8}, {56, 8},
                  {56, 40}, {0, 40}})
        .polygon({{14, 0}, {42, 0}, {28, 18}}, 1)
        .path();
}

// A filled screen notched where the triangle stands.
QPainterPath airPlaySelected() {
    return PathBuilder()
        .polygon({{0, 8}, {16, 8}, {28, 20}, {40, 8}, {56, 8}, {56, 40}, {0, 40}}, 2)
        .polygon({{14, 0}, {42, 0}, {28, 16}}, 1)
        .path();
}

// Two beamed notes as one outline: heads of radius 10, stems 4 wide, a beam 8 thick.
QPainterPath note() {
    const QPointF left(10.24, 10.56), right(46.01, 18.56);
    auto beamTop = [](qreal x) { return 47.98 + (x - 16.24) * 8 / 39.77; };
    const qreal meet = qRadiansToDegrees(std::acos(0.6)); // where a stem's inner edge meets its head
    PathBuilder b;
    b.moveTo(20.24, 10.56).lineTo(20.24, beamTop(20.24) - 8).lineTo(52.01, beamTop(52.01) - 8);
    b.lineTo(52.01, right.y() + 8).arc(right, 10, meet, 360);
    b.lineTo(56.01, beamTop(56.01)).lineTo(16.24, beamTop(16.24)).lineTo(16.24, left.y() + 8);
    b.arc(left, 10, meet, 360).close();
    return b.path();
}

// A cloud of three bumps over a flat base, raised by `base`, its outline `inset` inside
// the full cloud; counter-clockwise unless `clockwise`.
void cloud(PathBuilder& b, qreal base, qreal inset, bool clockwise) {
    const QPointF left(10, base + 10), top(28, base + 18), right(46, base + 10);
    const qreal small = 10 - inset, big = 18 - inset;
    // The bumps cross where the small ones meet the big one, above the base.
    auto crossing = [&](QPointF c1, qreal r1, QPointF c2, qreal r2) {
        const QPointF d = c2 - c1;
        const qreal dist = std::hypot(d.x(), d.y());
        const qreal a = (r1 * r1 - r2 * r2 + dist * dist) / (2 * dist);
        const qreal h = std::sqrt(r1 * r1 - a * a);
        const QPointF mid = c1 + d * (a / dist), across = QPointF(-d.y(), d.x()) * (h / dist);
        const QPointF one = mid + across, other = mid - across;
        return one.y() > other.y() ? one : other; // the upper crossing
    };
    auto angle = [](QPointF c, QPointF p) { return qRadiansToDegrees(std::atan2(p.y() - c.y(), p.x() - c.x())); };
    // Angles taken onward from `from`, turning the outline's way.
    auto onward = [clockwise](qreal from, qreal to) {
        while (!clockwise && to <= from)
            to += 360;
        while (clockwise && to >= from)
            to -= 360;
        return to;
    };
    const QPointF rightTop = crossing(right, small, top, big), leftTop = crossing(top, big, left, small);
    if (!clockwise) {
        b.moveTo(10, base + inset).lineTo(46, base + inset);
        b.arc(right, small, -90, onward(-90, angle(right, rightTop)));
        b.arc(top, big, angle(top, rightTop), onward(angle(top, rightTop), angle(top, leftTop)));
        b.arc(left, small, angle(left, leftTop), onward(angle(left, leftTop), 270));
    } else {
        b.moveTo(46, base + inset).lineTo(10, base + inset);
        b.arc(left, small, 270, onward(270, angle(left, leftTop)));
        b.arc(top, big, angle(top, leftTop), onward(angle(top, leftTop), angle(top, rightTop)));
        b.arc(right, small, angle(right, rightTop), onward(angle(right, rightTop), -90));
    }
    b.close();
}

QPainterPath cloudEmpty() {
    PathBuilder b;
    cloud(b, 0, 0, false);
    cloud(b, 0, 4, true);
    return b.path();
}

// The cloud with an arrow running the other way: cut out inside it, solid below it.
QPainterPath cloudDownload(bool selected) {
    PathBuilder b;
    cloud(b, 18, 0, false);
    // The arrows' points run clockwise.
    if (selected)
        b.polygon({{24, 44}, {32, 44}, {32, 32}, {38, 32}, {28, 22}, {18, 32}, {24, 32}});
    else
        b.polygon({{24, 30}, {32, 30}, {32, 12}, {40, 12}, {28, 0}, {16, 12}, {24, 12}});
    return b.path();
}

QPainterPath downloadsArrow() {
    return PathBuilder()
        .moveTo(3, 9)
        .lineTo(3, 5)
        .lineTo(0.5, 5)
        .lineTo(4, 0.5)
        .lineTo(7.5, 5)
        .lineTo(5, 5)
        .lineTo(5, 9)
        .lineTo(3, 9)
        .close()
        .path();
}

} // namespace

QPainterPath QVImages::pathOf(QVIcon icon) {
    switch (icon) {
    case QVIcon::Play: return play();
    case QVIcon::Pause: return pauseBars();
    case QVIcon::FastBackward: return fastForward(true);
    case QVIcon::FastForward: return fastForward(false);
    case QVIcon::Subtitles: return subtitles();
    case QVIcon::Timer: return timer();
    case QVIcon::TimerSelected: return timerSelected();
    case QVIcon::Moon: return moon();
    case QVIcon::MoonSelected: return moonSelected();
    case QVIcon::AirPlay: return airPlay();
    case QVIcon::AirPlaySelected: return airPlaySelected();
    case QVIcon::Note: return note();
    case QVIcon::CloudEmpty: return cloudEmpty();
    case QVIcon::CloudDownload: return cloudDownload(false);
    case QVIcon::CloudDownloadSelected: return cloudDownload(true);
    case QVIcon::DownloadsArrow: return downloadsArrow();
    case QVIcon::DownloadsArrowCircle: break;
    }
    return {};
}
