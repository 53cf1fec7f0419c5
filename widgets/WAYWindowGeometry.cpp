/*
 * Turns sizes, positions and margins into rectangles, edges and frames for a window with its own
 * title strip. The functions keep no state and change no widget, so the caller applies the
 * results. It also supplies the history: the strip height before a change, or the frame at the
 * start of a drag.
 */
#include "widgets/WAYWindowGeometry.h"

#include <algorithm>

namespace WAYWindowGeometry {

std::array<QRectF, 3> trafficLightFrames(qreal stripHeight, qreal leftMargin, qreal topMargin, bool centred,
                                         const QSizeF& buttonSize) {
    std::array<QRectF, 3> frames;
    const qreal w = buttonSize.width(), h = buttonSize.height();
    for (int i = 0; i < 3; ++i) {
        const qreal x = leftMargin + i * (w + StandardButtonSpacing);
        // A 12-high button centred in a 22-high strip gets y = 5.
        const qreal y = centred ? stripHeight * 0.5 - h * 0.5 : topMargin;
        frames[size_t(i)] = QRectF(x, y, w, h);
    }
    return frames;
}

TitleBarChange titleBarHeightChange(qreal previousHeight, qreal requestedHeight, const QRect& frame) {
    TitleBarChange change;
    change.height = std::max(DefaultTitleBarHeight, requestedHeight);
    // Measured from the clamped height, so going from 40 to a requested 10 gives 22 and a delta of
    // -18.
    change.delta = change.height - previousHeight;
    change.accessoryHeight = change.height - DefaultTitleBarHeight;
    change.frame = frame.adjusted(0, 0, 0, qRound(change.delta));
    return change;
}

QRectF titleRect(const QSizeF& stripSize, const QSizeF& textSize, qreal buttonsRight) {
    const qreal gap = 8;
    // Reserving the buttons' side twice keeps the title centred: width 200 and buttonsRight 55
    // leave 200 - 2 * 63 = 74. The outer max yields zero width in a narrow strip.
    const qreal room = std::max<qreal>(0, stripSize.width() - 2 * (buttonsRight + gap));
    const qreal width = std::min(textSize.width(), room);
    return QRectF((stripSize.width() - width) / 2, (stripSize.height() - textSize.height()) / 2, width,
                  textSize.height());
}

Qt::Edges resizeEdges(const QPoint& pos, const QSize& size, int border) {
    Qt::Edges edges;
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - border)
        edges |= Qt::BottomEdge;
    // Near a corner two edges combine, giving a diagonal resize.
    return edges;
}

QRect resizedFrame(const QRect& start, Qt::Edges edges, const QPoint& delta, const QSize& minimum) {
    // QRect's right and bottom are inclusive (left + width - 1), hence the ones below. With left
    // 0, right 99 and minimum width 50, dragging the left edge by 80 stops at 50.
    int left = start.left(), top = start.top(), right = start.right(), bottom = start.bottom();
    if (edges & Qt::LeftEdge)
        left = std::min(left + delta.x(), right - minimum.width() + 1);
    if (edges & Qt::RightEdge)
        right = std::max(right + delta.x(), left + minimum.width() - 1);
    if (edges & Qt::TopEdge)
        top = std::min(top + delta.y(), bottom - minimum.height() + 1);
    if (edges & Qt::BottomEdge)
        bottom = std::max(bottom + delta.y(), top + minimum.height() - 1);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace WAYWindowGeometry
