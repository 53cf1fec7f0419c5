/*
 * Wraps a cell in a widget: the setters pass values to the cell and ask for a repaint, and
 * paintEvent() lets the cell draw into the whole widget.
 */
#include "widgets/QVTextField.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

QVTextField::QVTextField(QWidget* parent) : QWidget(parent) {
    // changeEvent() reports only later changes, so the cell gets its first font and colour here.
    m_cell.setFont(font());
    m_cell.setTextColor(palette().color(QPalette::WindowText));
}

void QVTextField::setVerticalAlignment(int alignment) {
    m_cell.setVerticalAlignment(alignment);
    update();
}

void QVTextField::setStringValue(const QString& string) {
    m_cell.setStringValue(string);
    updateGeometry();
    update();
}

void QVTextField::setAlignment(Qt::Alignment alignment) {
    m_cell.setAlignment(alignment);
    update();
}

void QVTextField::setTextColor(const QColor& color) {
    m_cell.setTextColor(color);
    update();
}

QSize QVTextField::sizeHint() const {
    const QFontMetrics metrics(font());
    // Room for one unwrapped line: a text 50 wide gives 50 + 2 * 2 + 1 = 55, the last pixel being
    // slack for the cell's fractional measuring.
    return QSize(metrics.horizontalAdvance(m_cell.stringValue()) + 2 * int(QVTextFieldCell::Padding) + 1,
                 metrics.height());
}

void QVTextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        m_cell.setFont(font());
    else if (event->type() == QEvent::PaletteChange)
        m_cell.setTextColor(palette().color(QPalette::WindowText));
    QWidget::changeEvent(event);
}

void QVTextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_cell.drawInteriorWithFrame(painter, QRectF(rect()));
}
