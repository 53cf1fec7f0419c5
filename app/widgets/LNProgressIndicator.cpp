/*
 * Draws a spinner whose bright line moves one place at each timer tick. The timer advances m_step
 * and asks for a repaint, and painting derives each line's opacity from its distance to that step.
 * Stopping keeps the step, so the next start goes on from there.
 */
#include "app/widgets/LNProgressIndicator.h"

#include <QPainter>
#include <QRegion>

#include <cmath>

LNProgressIndicator::LNProgressIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(80);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % int(std::max(1u, numberOfLines));
        update();
    });
}

void LNProgressIndicator::setAnimates(bool animates) {
    if (animates)
        m_timer.start();
    else
        m_timer.stop();
    if (hideWhenStopped)
        setVisible(animates);
}

void LNProgressIndicator::resizeEvent(QResizeEvent*) {
    // With the default sizes this is int(8.33 + 15 + 3.75) = 27, a little beyond the round caps,
    // which end at about 25.2.
    const int outer = int(innerMargin + lengthOfLine + widthOfLine);
    const QPoint centre = rect().center();
    QRegion ring(QRect(centre - QPoint(outer, outer), QSize(2 * outer, 2 * outer)), QRegion::Ellipse);
    setMask(ring);
}

void LNProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect().center());
    const unsigned lines = std::max(1u, numberOfLines);
    for (unsigned i = 0; i < lines; ++i) {
        QColor colour = m_color;
        const int age = (int(i) - m_step + int(lines)) % int(lines);
        colour.setAlphaF(float(0.25 + 0.75 * (age + 1) / lines));
        QPen pen(colour, widthOfLine, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const double angle = 2 * M_PI * i / lines;
        painter.drawLine(QPointF(std::cos(angle) * innerMargin, std::sin(angle) * innerMargin),
                         QPointF(std::cos(angle) * (innerMargin + lengthOfLine),
                                 std::sin(angle) * (innerMargin + lengthOfLine)));
    }
}
