/*
 * Wraps, elides and draws a plain-text title. The layout goes in two passes: textHeightForBounds()
 * calls layOut() without a height limit to size the title rectangle, and linesForBounds() calls it
 * again with that rectangle's height as the limit. Both must use the same font and width, or the
 * lines drawn would not match the space found for them.
 */
#include "widgets/QVTextFieldCell.h"

#include "widgets/QVControlsGeometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// The lines of `text` wrapped to `width` at word boundaries. The last visible line takes
// the rest of the text, elided at its end: the line past which the text needs more than
// `maxHeight` (no limit when it is negative), or the first one that cannot hold its word.
// A word is never broken in two.
struct Laid {
    QStringList lines;
    qreal height = 0;
};

Laid layOut(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
    Laid laid;
    const QFontMetricsF metrics(font);
    const qreal room = std::max<qreal>(1, width);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        // True when another line would not fit after this one. With a spacing of 15 and a
        // maxHeight of 30, line one needs 0 + 30 and passes, line two needs 15 + 30 and is the
        // last; the 0.01 absorbs rounding.
        const bool lastRow = maxHeight >= 0 && laid.height + 2 * metrics.lineSpacing() > maxHeight + 0.01;
        const bool moreText = line.textStart() + line.textLength() < text.size();
        const QString piece = text.mid(line.textStart(), line.textLength());
        // WordWrap leaves an overlong word whole, so its line measures wider than the room.
        const bool wordTooWide = metrics.horizontalAdvance(piece.trimmed()) > room + 0.01;
        laid.height += metrics.lineSpacing();
        if ((lastRow && moreText) || wordTooWide) {
            // Takes all the text from this line on, not just its own piece, so the ellipsis stands
            // for everything left out.
            laid.lines.append(metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, room));
            break;
        }
        laid.lines.append(piece.trimmed());
    }
    layout.endLayout();
    if (laid.lines.isEmpty())
        laid.height = metrics.lineSpacing();
    return laid;
}

} // namespace

QRectF QVTextFieldCell::systemTitleRectForBounds(const QRectF& bounds) const {
    return bounds.adjusted(Padding, 0, -Padding, 0);
}

qreal QVTextFieldCell::textHeightForBounds(const QRectF& bounds) const {
    // Rounded up so that the second pass does not lose a line to a fraction: two lines of 14.6
    // need 29.2, which becomes 30.
    return std::ceil(layOut(m_string, m_font, systemTitleRectForBounds(bounds).width(), -1).height);
}

QRectF QVTextFieldCell::titleRectForBounds(const QRectF& bounds) const {
    return QVControlsGeometry::alignedTitleRect(systemTitleRectForBounds(bounds), textHeightForBounds(bounds),
                                                m_verticalAlignment);
}

QStringList QVTextFieldCell::linesForBounds(const QRectF& bounds) const {
    const QRectF title = titleRectForBounds(bounds);
    return layOut(m_string, m_font, title.width(), title.height()).lines;
}

void QVTextFieldCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const {
    const QRectF title = titleRectForBounds(frame);
    const QStringList lines = linesForBounds(frame);
    const QFontMetricsF metrics(m_font);
    painter.save();
    painter.setFont(m_font);
    painter.setPen(m_textColor);
    painter.setClipRect(frame);
    qreal y = title.y();
    for (const QString& line : lines) {
        // The mask drops vertical flags, and the single-line flag keeps the painter from breaking
        // a line again.
        painter.drawText(QRectF(title.x(), y, title.width(), metrics.lineSpacing()),
                         int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
    painter.restore();
}
