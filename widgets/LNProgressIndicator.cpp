/*
 * Paints a ring of lines, either as an endless spinner or as a progress display. Setters store a
 * value and then call the reload functions that depend on it: animation, visibility or window
 * mask. While animating, `m_spin` runs from 0 to 1 over and over and spinTo turns each fraction
 * into an angle, which paintEvent applies before drawLines fills the lines.
 */
#include "widgets/LNProgressIndicator.h"

#include "widgets/LNSpinnerGeometry.h"
#include "widgets/QVDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace Geometry = LNSpinnerGeometry;

LNProgressIndicatorException::LNProgressIndicatorException() : std::invalid_argument(Reason) {}

LNProgressIndicator::LNProgressIndicator(QWidget* parent) : QWidget(parent) {
    // Clicks go through to whatever lies beneath the indicator.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    m_spin.setLoopCount(-1);
    QObject::connect(&m_spin, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& value) { spinTo(value.toDouble()); });
    reloadAnimation();
    reloadVisibility();
}

void LNProgressIndicator::setIndeterminate(bool indeterminate) {
    // Set before setAnimates(false), because reloadVisibility reads it: a determinate indicator is
    // not hidden for being stopped.
    m_indeterminate = indeterminate;
    if (!indeterminate)
        setAnimates(false);
    update();
}

void LNProgressIndicator::setProgress(double progress) {
    // NaN is refused as out-of-range values are: drawing rounds n − progress·n to a line.
    if (!(progress >= 0 && progress <= 1))
        throw LNProgressIndicatorException();
    m_progress = progress;
    // An indeterminate indicator does not draw the progress, so the value is only kept for later.
    if (!m_indeterminate)
        update();
}

void LNProgressIndicator::setAnimates(bool animates) {
    m_animates = animates;
    update();
    reloadAnimation();
    reloadVisibility();
}

void LNProgressIndicator::setHideWhenStopped(bool hide) {
    m_hideWhenStopped = hide;
    reloadVisibility();
}

void LNProgressIndicator::setLengthOfLine(double length) {
    m_lengthOfLine = length;
    reloadMask();
    update();
}

void LNProgressIndicator::setWidthOfLine(double width) {
    m_widthOfLine = width;
    reloadMask();
    update();
}

void LNProgressIndicator::setNumberOfLines(unsigned lines) {
    // Zero is raised to one, so the geometry functions are not handed an empty ring.
    m_numberOfLines = std::max(1u, lines);
    update();
    // The step angles depend on the number of lines, so the turn starts again from fraction 0.
    reloadAnimation();
}

void LNProgressIndicator::setInnerMargin(double margin) {
    m_innerMargin = margin;
    reloadMask();
    update();
}

void LNProgressIndicator::setAnimationDuration(double seconds) {
    m_animationDuration = seconds;
    reloadAnimation();
}

void LNProgressIndicator::setSteppedAnimation(bool stepped) {
    m_steppedAnimation = stepped;
    reloadAnimation();
}

void LNProgressIndicator::setColor(const QColor& color) {
    m_color = color;
    update();
}

void LNProgressIndicator::setMaskedToRing(bool masked) {
    m_maskedToRing = masked;
    if (masked)
        setAttribute(Qt::WA_NativeWindow);
    reloadMask();
    update();
}

void LNProgressIndicator::reloadAnimation() {
    // Stopping and going back to fraction 0 comes first, so an indicator that no longer animates
    // rests at its starting angle.
    m_spin.stop();
    spinTo(0);
    if (!m_animates)
        return;
    // A duration that is no positive number of seconds turns at the default pace.
    const double seconds = std::isfinite(m_animationDuration) && m_animationDuration > 0 ? m_animationDuration : 0.6;
    // Whole milliseconds, from 1 to one hour: 0.6 s gives 600, while 0.0001 s rounds to 0 and is
    // raised to 1.
    m_spin.setDuration(int(std::clamp(std::lround(seconds * 1000), 1L, 3'600'000L)));
    m_spin.start();
}

void LNProgressIndicator::spinTo(double fraction) {
    if (m_steppedAnimation) {
        // One line position at a time: repaint only when the step changes.
        const int step = Geometry::stepAt(fraction, m_numberOfLines);
        // The step alone is not enough: smooth turning also records it, so after a switch to steps
        // the number may match while the angle still lies between two lines.
        if (step == m_step && m_spinAngle == Geometry::steppedAngle(step, m_numberOfLines))
            return;
        m_step = step;
        m_spinAngle = Geometry::steppedAngle(step, m_numberOfLines);
    } else {
        m_step = Geometry::stepAt(fraction, m_numberOfLines);
        m_spinAngle = Geometry::smoothAngle(fraction);
    }
    update();
}

void LNProgressIndicator::reloadVisibility() {
    // All three must hold, so progress stays visible although nothing turns.
    const bool hidden = m_hideWhenStopped && !m_animates && m_indeterminate;
    // A top-level indicator is never shown from here: only its owner shows a window.
    if (hidden)
        hide();
    else if (parentWidget())
        show();
}

void LNProgressIndicator::reloadMask() {
    if (!m_maskedToRing) {
        clearMask();
        return;
    }
    // Rounded up so that the mask does not cut the outer ends of the lines: a radius of 10.2
    // becomes 11 and the ellipse 22 by 22.
    const int radius = int(std::ceil(Geometry::ringRadius(m_widthOfLine, m_lengthOfLine, m_innerMargin)));
    const QPoint centre(width() / 2, height() / 2);
    setMask(QRegion(QRect(centre - QPoint(radius, radius), QSize(2 * radius, 2 * radius)), QRegion::Ellipse));
}

// The mask is centred from the widget's size, so each resize needs a new one.
void LNProgressIndicator::resizeEvent(QResizeEvent*) { reloadMask(); }

void LNProgressIndicator::drawLines(QPainter& painter, const QSizeF& size) const {
    const unsigned n = m_numberOfLines;
    const QPointF centre(size.width() / 2, size.height() / 2);
    QPainterPath base;
    // One line is built here and rotated into every position; corners of half its width give it
    // round ends.
    base.addRoundedRect(Geometry::baseLineRect(size, m_widthOfLine, m_lengthOfLine, m_innerMargin),
                        m_widthOfLine / 2, m_widthOfLine / 2);
    auto fillLine = [&](unsigned i, double alpha) {
        QColor colour = m_color;
        // The line's alpha scales the colour's own: 0.5 of a colour at 0.5 gives 0.25.
        colour.setAlphaF(float(colour.alphaF() * alpha));
        painter.fillPath(Geometry::rotatedPath(base, Geometry::lineAngle(i, n), centre), colour);
    };
    if (m_indeterminate) {
        for (unsigned i = 0; i < n; ++i)
            fillLine(i, Geometry::lineAlpha(i, n));
    } else {
        // Only the lines that stand for the progress are drawn, all in the full colour.
        for (unsigned i : Geometry::determinateLines(m_progress, n))
            fillLine(i, 1);
    }
}

QImage LNProgressIndicator::progressImage(qreal devicePixelRatio) const {
    QImage image = QVDrawing::newImage(size(), devicePixelRatio);
    QPainter painter(&image);
    QVDrawing::beginYUp(painter, height(), devicePixelRatio);
    // The spin angle is not applied, so the image shows the ring at rest even while the widget
    // turns.
    drawLines(painter, size());
    return image;
}

void LNProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_maskedToRing)
        painter.fillRect(rect(), Qt::black); // a native window has no transparency
    QVDrawing::beginYUp(painter, height(), devicePixelRatioF());
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The true combines the rotation with the y-up transform set just before; replacing that
    // transform would lose the flip. Rotation therefore happens in y-up coordinates, about the
    // centre.
    painter.setTransform(Geometry::rotationTransform(float(m_spinAngle), centre), true);
    drawLines(painter, size());
}
