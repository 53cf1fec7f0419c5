/*
 * Draws a moving light bar and a bottom mark over the picture of a circular button. The setters
 * store state, then refresh just what depends on it: the cloud pictures and tooltip follow the
 * working flag and the count, while the mark is chosen afresh on each paint. An endless animation
 * feeds m_gradientCentre, which drawTrack reads. Because its end point comes from the button's
 * size and it runs only while visible and working, show, resize and setWorking all pass through
 * restartMoving.
 */
#include "torrents/views/QVCloudDownloadsButton.h"

#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVDownloadsViewsRules.h"
#include "widgets/QVImages.h"
#include "widgets/QVNamedImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Geometry = QVDownloadsViewsGeometry;
namespace Rules = QVDownloadsViewsRules;

namespace {
const QColor ErrorRed = QColor::fromRgbF(0.9490196078431372, 0.13725490196078433, 0.00784313725490196, 1.0);
// One alpha for each of the five gradient stops. The values mirror around 0.9, so the light is
// strongest in the middle and almost gone at both edges.
constexpr double GradientAlphas[] = {0.03, 0.33, 0.9, 0.33, 0.03};

QEasingCurve easeOut() {
    // The ease-out timing curve: control points (0, 0) and (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The third point ends the segment; an easing curve has to finish at (1, 1), or the animation
    // would not arrive at its end value.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}
} // namespace

QVCloudDownloadsButton::QVCloudDownloadsButton(QWidget* parent) : QVCircularButton(parent) {
    setCheckable(false);
    m_moving.setDuration(Geometry::CloudGradientDuration);
    // Minus one loops without end; only stop() halts it.
    m_moving.setLoopCount(-1);
    m_moving.setEasingCurve(easeOut());
    QObject::connect(&m_moving, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_gradientCentre = value.toDouble();
        update();
    });
    updateImages();
    updateTooltip();
    restartMoving();
}

void QVCloudDownloadsButton::setColor(const QColor& color) {
    m_color = color;
    updateImages();
    update();
}

void QVCloudDownloadsButton::setSecondaryColor(const QColor& color) {
    m_secondaryColor = color;
    update();
}

// Spreads the alphas evenly, at 0, 0.25, 0.5, 0.75 and 1. An unset secondary colour is invalid and
// gives black.
QGradientStops QVCloudDownloadsButton::gradientStops() const {
    const QColor base = m_secondaryColor.isValid() ? m_secondaryColor : QColor(Qt::black);
    QGradientStops stops;
    for (int i = 0; i < 5; ++i) {
        QColor stop = base;
        stop.setAlphaF(float(GradientAlphas[i]));
        stops.append({i / 4.0, stop});
    }
    return stops;
}

void QVCloudDownloadsButton::setCount(qint64 count) {
    m_count = count;
    updateTooltip();
    updateImages();
    update();
}

void QVCloudDownloadsButton::setWorking(bool working) {
    m_working = working;
    updateTooltip();
    updateImages();
    // A disabled button takes no clicks, so a second search can't be started from here during the
    // first.
    setEnabled(!working);
    restartMoving();
    update();
}

void QVCloudDownloadsButton::setShowError(bool showError) {
    m_showError = showError;
    update();
}

void QVCloudDownloadsButton::updateImages() {
    const qreal ratio = devicePixelRatioF();
    if (Rules::cloudShowsDownloads(m_working, m_count)) {
        setImage(QVImages::imageOfCloudDownloadWithColor(m_color, ratio));
        setAlternateImage(QVImages::imageOfCloudDownloadSelectedWithColor(m_color, ratio));
    } else {
        setImage(QVImages::imageOfCloudEmptyWithColor(m_color, ratio));
    }
}

void QVCloudDownloadsButton::updateTooltip() { setToolTip(Rules::cloudTooltip(m_working, m_count)); }

// Rewinds the light to the left start and recomputes its end for the current size. Needs m_working
// to be set already, as it decides whether the animation starts.
void QVCloudDownloadsButton::restartMoving() {
    m_moving.stop();
    m_moving.setStartValue(Geometry::cloudGradientStartX());
    m_moving.setEndValue(Geometry::cloudGradientEndX(size()));
    m_gradientCentre = Geometry::cloudGradientStartX();
    if (m_working && isVisible())
        m_moving.start();
}

void QVCloudDownloadsButton::resizeEvent(QResizeEvent* event) {
    QVCircularButton::resizeEvent(event);
    restartMoving();
}

void QVCloudDownloadsButton::showEvent(QShowEvent* event) {
    QVCircularButton::showEvent(event);
    restartMoving();
}

// Stops the timer while nobody can see the bar. m_working is kept, so showEvent can start it
// again.
void QVCloudDownloadsButton::hideEvent(QHideEvent* event) {
    QVCircularButton::hideEvent(event);
    m_moving.stop();
}

void QVCloudDownloadsButton::paintEvent(QPaintEvent* event) {
    QVCircularButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The base class has painted the cloud by now; the track goes over it and the mark over both.
    if (m_working)
        drawTrack(painter);
    switch (Rules::cloudMark(m_working, m_count, m_showError)) {
    case Rules::CloudMark::Error:
        drawBottomError(painter);
        break;
    case Rules::CloudMark::Refresh:
        drawBottomImageWithName(painter, QStringLiteral("view-refresh"));
        break;
    case Rules::CloudMark::None:
        break;
    }
}

void QVCloudDownloadsButton::drawTrack(QPainter& painter) const {
    const QRectF track = Geometry::cloudTrackRect(size());
    QPainterPath round;
    round.addRoundedRect(track, 2, 2);
    painter.fillPath(round, m_color);
    painter.save();
    painter.setClipPath(round);
    // Centres the light on m_gradientCentre, measured from the track's left edge. At 0 half of it
    // lies outside the track, which the rounded clip cuts off.
    const QRectF moving(track.left() + m_gradientCentre - Geometry::CloudGradientWidth / 2, track.top(),
                        Geometry::CloudGradientWidth, track.height());
    QLinearGradient gradient(moving.left(), 0, moving.right(), 0);
    gradient.setStops(gradientStops());
    painter.fillRect(moving, gradient);
    painter.restore();
}

void QVCloudDownloadsButton::drawBottomError(QPainter& painter) const {
    const QRectF disc = Geometry::cloudErrorRect(size());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ErrorRed);
    painter.drawEllipse(disc);
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(8);
    painter.setFont(bold);
    // The disc was drawn without a pen; text needs one to show.
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, QStringLiteral("!"));
}

void QVCloudDownloadsButton::drawBottomImageWithName(QPainter& painter, const QString& name) const {
    const QImage image = QVNamedImages::imageNamed(name, QSize(18, 18), devicePixelRatioF());
    if (image.isNull())
        return;
    const QImage tinted = QVNamedImages::tinted(image, m_color);
    // The device-independent size keeps the arrow in widget units: 36 pixels at ratio 2 count as
    // 18.
    painter.drawImage(Geometry::cloudRefreshRect(size(), tinted.deviceIndependentSize()), tinted);
}
