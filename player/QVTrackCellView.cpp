/*
 * Places the marker and the title side by side and paints the separator itself.
 */
#include "player/QVTrackCellView.h"

#include <QHBoxLayout>
#include <QPainter>

QVTrackCellView::QVTrackCellView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    activeIndicator = new QLabel(QStringLiteral("\u2713"), this);
    activeIndicator->setFixedWidth(14);
    textField = new QLabel(this);
    textField->setTextFormat(Qt::PlainText);
    layout->addWidget(activeIndicator);
    layout->addWidget(textField, 1);
    // Clicks pass through to the list beneath, which then selects the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVTrackCellView::paintEvent(QPaintEvent*) {
    if (!m_drawsSeparator)
        return;
    QPainter painter(this);
    painter.setPen(textField->palette().color(QPalette::WindowText));
    // Half a pixel up puts the one-pixel line on the middle of the bottom pixel row.
    painter.drawLine(QPointF(5, height() - 0.5), QPointF(width() - 5, height() - 0.5));
}
