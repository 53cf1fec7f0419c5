/*
 * Paints the backdrop in layers, the colour, the artwork and a gradient over the artwork, from the
 * values last set.
 */
#include "browse/QVItemBackgroundView.h"

#include "browse/QVItemPageRules.h"

#include <QLinearGradient>
#include <QPainter>

QVItemBackgroundView::QVItemBackgroundView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVItemBackgroundView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void QVItemBackgroundView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void QVItemBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fade = palette().color(QPalette::Window);
    if (m_backgroundColor.isValid()) {
        painter.fillRect(rect(), m_backgroundColor);
        fade = m_backgroundColor;
    }
    const auto placement = QVItemPageRules::artworkPlacement(m_image.size(), size());
    // Without a placement the colour fill is all that shows.
    if (!placement)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(placement->destination, m_image, placement->source);
    QLinearGradient gradient(placement->destination.topLeft(), placement->destination.topRight());
    QColor faint = fade;
    faint.setAlphaF(0.05f);
    gradient.setColorAt(0.0, fade);
    // The full colour holds for the first hundredth of the artwork's width, hiding its left edge,
    // then thins to 5 % at the right. On artwork 600 pixels wide that strip is 6 pixels.
    gradient.setColorAt(0.01, fade);
    gradient.setColorAt(1.0, faint);
    painter.fillRect(placement->destination, gradient);
}
