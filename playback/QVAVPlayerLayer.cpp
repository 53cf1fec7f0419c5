/*
 * Paints the current picture and the captions in one pass. New images, caption changes and frame
 * changes all meet in the needsDisplay signal, which also runs followFrame() to keep the caption
 * layer as large as this one. The caption layer is only referenced here, so whoever owns it
 * attaches and detaches it.
 */
#include "playback/QVAVPlayerLayer.h"

#include "subtitles/QVSubtitlesLayer.h"

#include <QPainter>

QVAVPlayerLayer::QVAVPlayerLayer(QObject* parent) : QVRenderLayer(parent) {
    // setFrame() announces every change through needsDisplay: follow it there.
    connect(this, &QVRenderLayer::needsDisplay, this, &QVAVPlayerLayer::followFrame);
}

void QVAVPlayerLayer::setSubtitlesLayer(QVSubtitlesLayer* layer) {
    if (m_subtitlesLayer == layer)
        return;
    if (m_subtitlesLayer)
        disconnect(m_subtitlesLayer, nullptr, this, nullptr);
    m_subtitlesLayer = layer;
    // Forgetting the old bounds makes followFrame(), run by the signal below, size the new layer
    // even though this layer's own frame has not changed.
    m_captionFrame = QRectF();
    if (layer)
        connect(layer, &QVSubtitlesLayer::needsDisplay, this, &QVRenderLayer::needsDisplay);
    emit needsDisplay();
}

void QVAVPlayerLayer::followFrame() {
    const QRectF bounds(QPointF(0, 0), frame().size());
    if (m_subtitlesLayer && bounds != m_captionFrame) {
        m_captionFrame = bounds;
        m_subtitlesLayer->setFrame(bounds);
    }
}

void QVAVPlayerLayer::setImage(const QImage& image, const QSizeF& displaySize) {
    m_image = image;
    m_displaySize = displaySize.isEmpty() ? QSizeF(image.size()) : displaySize;
    emit needsDisplay();
}

QRectF QVAVPlayerLayer::aspectFillRect(const QSizeF& imageSize, const QRectF& bounds) {
    if (imageSize.isEmpty() || bounds.isEmpty())
        return bounds;
    // A 1920x1080 image in 1000x1000 bounds scales to about 1778x1000 and starts at x = -389, so
    // both sides are cut equally.
    const QSizeF filled = imageSize.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(bounds.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
}

void QVAVPlayerLayer::drawInContext(QPainter& painter) {
    const QRectF bounds(QPointF(0, 0), frame().size());
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    painter.fillRect(bounds, Qt::black);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(aspectFillRect(m_displaySize, bounds), m_image);
    }
    painter.restore();
    if (m_subtitlesLayer) {
        followFrame();
        painter.save();
        // The caption layer draws from its own origin, so the painter is moved to its corner
        // first.
        painter.translate(m_subtitlesLayer->frame().topLeft());
        m_subtitlesLayer->drawInContext(painter);
        painter.restore();
    }
}
