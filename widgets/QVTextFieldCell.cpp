#include "widgets/QVTextFieldCell.h"

#include "widgets/QVControlsGeometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// The lines of `text` wrapped to `width`, the last visible one elided when the text
// needs more than `maxHeight` (no limit when it is negative).
struct Laid {
    QStringList lines;
    qreal height = 0;
};

Laid layOut(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
    Laid laid;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        const bool overflows = maxHeight >= 0 && laid.height + 2 * metrics.lineSpacing() > maxHeight + 0.01;
        QString piece = text.mid(line.textStart(), line.textLength());
        if (overflows && line.textStart() + line.textLength() < text.size()) {
            // The last visible line takes the rest of the text, elided.
            piece = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            laid.lines.append(piece);
            laid.height += metrics.lineSpacing();
            break;
        }
        laid.lines.append(piece.trimmed());
        laid.height += metrics.lineSpacing();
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
    return std::ceil(layOut(m_string, m_font, systemTitleRectForBounds(bounds).width(), -1).height);
}

QRectF QVTextFieldCell::titleRectForBounds(const QRectF& bounds) const {
    return QVControlsGeometry::alignedTitleRect(systemTitleRectForBounds(bounds), textHeightForBounds(bounds),
                                                m_verticalAlignment);
}

void QVTextFieldCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const {
    const QRectF title = titleRectForBounds(frame);
    const Laid laid = layOut(m_string, m_font, title.width(), title.height());
    const QFontMetricsF metrics(m_font);
    painter.save();
    painter.setFont(m_font);
    painter.setPen(m_textColor);
    painter.setClipRect(frame);
    qreal y = title.y();
    for (const QString& line : laid.lines) {
        painter.drawText(QRectF(title.x(), y, title.width(), metrics.lineSpacing()),
                         int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
    painter.restore();
}
