/*
 * Runs a test of one torrent site and shows its outcome as a small lamp next to a spinner. setSite
 * and the network-change notification both lead to updateSiteStatus, which resets the cell, starts
 * the spinner and hands the site to the test service. The answer is moved to the main thread,
 * matched against the site now shown, and ends in stopAnimationWithSuccess, directly or through
 * setError. Only an answer that passes that match is also reported.
 */
#include "browse/QVTorrentSiteStatusCellView.h"

#include "core/QVNetworkManager.h"
#include "widgets/LNProgressIndicator.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int LightSize = 12;

// A round status light, shaded so that it reads as a lamp.
QPixmap statusLight(const QColor& color, qreal ratio) {
    // The pixmap is sized in device pixels but drawn in logical units: at ratio 1.25 it is 15
    // pixels wide, while the painter still works on a 12-unit square.
    QPixmap pixmap(QSize(LightSize, LightSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(LightSize * 0.35, LightSize * 0.35), LightSize * 0.7);
    gradient.setColorAt(0, color.lighter(160));
    gradient.setColorAt(1, color);
    painter.setBrush(gradient);
    painter.setPen(QPen(color.darker(140), 1));
    // Inset by half a unit, so the one-unit outline ends at the pixmap's edge instead of being cut
    // off.
    painter.drawEllipse(QRectF(0.5, 0.5, LightSize - 1, LightSize - 1));
    return pixmap;
}

} // namespace

QVTorrentSiteStatusCellView::QVTorrentSiteStatusCellView(QVTorrentSiteServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_imageView(new QLabel(this)),
      m_progressIndicator(new LNProgressIndicator(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    m_progressIndicator->setFixedSize(16, 16);
    m_progressIndicator->setHideWhenStopped(true);
    m_imageView->setFixedSize(LightSize, LightSize);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_imageView);
    layout->addStretch();
    if (m_services.center) {
        QPointer<QVTorrentSiteStatusCellView> self(this);
        m_observer = m_services.center->addObserver(QString(QVNetworkManagerConfigurationKeysChangedNotification), nullptr,
                                                    [self](const platform::Notification&) {
                                                        if (self)
                                                            self->updateSiteStatus();
                                                    });
    }
}

QVTorrentSiteStatusCellView::~QVTorrentSiteStatusCellView() {
    // The token stays 0 when no observer was added, so there is nothing to remove then.
    if (m_services.center && m_observer)
        m_services.center->removeObserver(m_observer);
}

void QVTorrentSiteStatusCellView::setSite(const QString& site) {
    m_site = site;
    updateSiteStatus();
}

void QVTorrentSiteStatusCellView::updateSiteStatus() {
    m_imageView->clear();
    m_imageView->setToolTip(QString());
    m_status = Status::None;
    // With no site or no test service the cell stays at None, without a light, and nothing is
    // reported.
    if (m_site.isEmpty() || !m_services.testSite)
        return;
    m_status = Status::Testing;
    m_progressIndicator->setAnimates(true);
    QPointer<QVTorrentSiteStatusCellView> self(this);
    // The callback keeps its own copies of the site and the report function, because the cell may
    // be gone or show another site when the answer comes.
    const QString tested = m_site;
    const auto report = m_services.reportSite;
    m_services.testSite(tested, [self, tested, report](const std::optional<QString>&, const auto& error) {
        // The guarded pointer is looked at only inside this call, on the application's thread,
        // where widgets live and die.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, tested, report, error] {
            if (!self || self->m_site != tested)
                return; // the cell shows another site now
            if (error)
                self->setError(*error);
            else
                self->stopAnimationWithSuccess(true);
            if (report)
                report(tested, !error);
        });
    });
}

void QVTorrentSiteStatusCellView::setError(const platform::Error& error) {
    // Goes first, as it sets the status and the red light; the tooltip then stays until the next
    // test clears it.
    stopAnimationWithSuccess(false);
    m_imageView->setToolTip(error.localizedDescription());
}

void QVTorrentSiteStatusCellView::stopAnimationWithSuccess(bool success) {
    m_progressIndicator->setAnimates(false);
    m_status = success ? Status::Working : Status::Failing;
    m_imageView->setPixmap(statusLight(success ? QColor(40, 190, 60) : QColor(220, 50, 40), devicePixelRatioF()));
}
