/*
 * Turns the downloads manager's state into an image and a bar, and fades between looks. A
 * notification only triggers updateStateAnimated, which reads the manager afresh and compares the
 * outcome with the look now shown. If they differ, a snapshot of the old look covers the button
 * and fades out while the new look is set beneath it.
 */
#include "torrents/views/QVActiveDownloadsButton.h"

#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVDownloadsViewsRules.h"
#include "widgets/QVImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

namespace Geometry = QVDownloadsViewsGeometry;

namespace {
// The bar takes whole numbers, so a fraction is set in thousandths: 0.4567 becomes 456.
constexpr int ButtonBarScale = 1000;
} // namespace

// Shows what the button showed before a change, fading out over the new look.
class QVActiveDownloadsButton::FadeOverlay : public QWidget {
public:
    // Clicks pass through to the button. It starts hidden, since a child would otherwise appear
    // together with its parent.
    explicit FadeOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    // Takes the button's size anew for each fade, as it may have been resized since the last, and
    // raises the snapshot above the bar.
    void show(const QPixmap& snapshot) {
        m_snapshot = snapshot;
        m_opacity = 1;
        setGeometry(parentWidget()->rect());
        raise();
        QWidget::show();
        update();
    }
    void setOpacity(double opacity) {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(0, 0, m_snapshot);
    }

private:
    QPixmap m_snapshot;
    double m_opacity = 1;
};

QVActiveDownloadsButton::QVActiveDownloadsButton(QWidget* parent)
    : QVActiveDownloadsButton(QVDownloadsManager::sharedManager(), parent) {}

QVActiveDownloadsButton::QVActiveDownloadsButton(std::shared_ptr<QVDownloadsManager> manager, QWidget* parent)
    : QVTrackingButton(parent), m_manager(std::move(manager)), m_progressIndicator(new QProgressBar(this)),
      m_overlay(new FadeOverlay(this)) {
    setToolTip(tr("Show Downloads"));
    setAccessibleName(tr("Show Downloads"));
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A hidden widget gets its resize event only when shown, and the update below needs the bar's
    // width, so the bar is placed now.
    m_progressIndicator->setGeometry(Geometry::toolbarBarRect(size()).toAlignedRect());
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setDuration(FadeDuration);
    QObject::connect(&m_fade, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& value) { m_overlay->setOpacity(value.toDouble()); });
    QObject::connect(&m_fade, &QVariantAnimation::finished, m_overlay, &QWidget::hide);
    updateStateAnimated(false);
    observe();
}

QVActiveDownloadsButton::~QVActiveDownloadsButton() = default;

void QVActiveDownloadsButton::observe() {
    const QString names[] = {QVDownloadsManager::DidAddDownloadNotification,
                             QVDownloadsManager::DidRemoveDownloadNotification,
                             QVDownloadsManager::DidUpdateDownloadNotification};
    for (int i = 0; i < 3; ++i)
        m_observers[i] = platform::ScopedObserver(names[i], m_manager.get(), [this](const platform::Notification&) {
            updateView();
        });
}

void QVActiveDownloadsButton::updateStateAnimated(bool animated) {
    const bool downloading = m_manager && m_manager->isDownloading();
    const auto progress =
        downloading ? QVDownloadsViewsRules::barProgress(m_manager->downloadProgress()) : std::optional<double>(0.0);
    // What shows: the image, and the bar's mode and filled pixels. Updates that change
    // none of it (most progress updates) need no fade.
    const Look look{downloading, !progress, int(progress.value_or(0) * m_progressIndicator->width())};
    // With a bar 30 pixels wide, progress of 0.50 and 0.52 both give 15 pixels, so no fade starts;
    // 0.54 gives 16 and does.
    if (animated && isVisible() && look != m_look) {
        // A fade in progress restarts from what shows now, the old snapshot included.
        const QPixmap snapshot = grab();
        // Starting a running animation has no effect, so it is stopped first. Stopping early
        // doesn't emit finished, so the overlay isn't hidden in between.
        m_fade.stop();
        m_overlay->show(snapshot);
        m_fade.start();
    }
    // The null test makes the constructor's call create an image even when nothing runs, as
    // m_downloading already starts out false.
    const bool imageChanged = m_image.isNull() || downloading != m_downloading;
    m_look = look;
    m_downloading = downloading;
    if (imageChanged) {
        const QColor ink = palette().color(QPalette::ButtonText);
        m_image = m_downloading ? QVImages::imageOfDownloadsArrowWithColor(ink, devicePixelRatioF())
                                : QVImages::imageOfDownloadsArrowCircleWithColor(ink, devicePixelRatioF());
        m_cell.setImageTranslation(m_downloading ? QSizeF(0, -3) : QSizeF(0, 0));
        update();
    }
    if (progress) {
        m_progressIndicator->setRange(0, ButtonBarScale);
        m_progressIndicator->setValue(int(*progress * ButtonBarScale));
    } else {
        // An empty range puts the bar in its busy state, used when barProgress gives no value.
        m_progressIndicator->setRange(0, 0);
    }
    m_progressIndicator->setVisible(m_downloading);
}

void QVActiveDownloadsButton::resizeEvent(QResizeEvent* event) {
    QVTrackingButton::resizeEvent(event);
    m_progressIndicator->setGeometry(Geometry::toolbarBarRect(size()).toAlignedRect());
}

void QVActiveDownloadsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A rounded bezel, darker while pressed or under the pointer.
    const QRectF bezel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Pressed wins over hover, and 0 skips the fill.
    const int shade = isDown() ? 40 : (mouseInside() ? 20 : 0);
    if (shade > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, shade));
        painter.drawRoundedRect(bezel, 4, 4);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // This outline runs 1.5 inside the edge and its pen reaches 0.75 to each side, so the
        // focus ring isn't clipped.
        painter.drawRoundedRect(bezel.adjusted(1, 1, -1, -1), 4, 4);
    }
    if (!m_image.isNull())
        painter.drawImage(m_cell.imageRectForBounds(QRectF(rect()), m_image.deviceIndependentSize()), m_image);
}
