#pragma once
// The second engine's picture: the latest frame drawn aspect-fill on black, then the
// caption layer over it, in one paint. Its caption layer always covers its bounds:
// whenever the frame changes, the caption layer's frame follows. Asks for a redraw on
// each new frame and whenever the caption layer does.
//
// Main thread only. The caption layer is the engine's (a child of this layer).

#include "playback/QVRenderLayer.h"

#include <QImage>
#include <QPointer>

#include "subtitles/QVSubtitlesLayer.h"

class QVAVPlayerLayer : public QVRenderLayer {
    Q_OBJECT
public:
    explicit QVAVPlayerLayer(QObject* parent = nullptr);

    QVSubtitlesLayer* subtitlesLayer() const { return m_subtitlesLayer.data(); }
    void setSubtitlesLayer(QVSubtitlesLayer* layer);

    // The frame to draw (a null image: black only), shown at `displaySize` (the
    // image's own size when empty: non-square pixels widen it).
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image, const QSizeF& displaySize = {});

    void drawInContext(QPainter& painter) override;

    // Where an image of `imageSize` lands in `bounds` when it fills them, keeping its
    // aspect ratio (the overflow is cut at the bounds).
    [[nodiscard]] static QRectF aspectFillRect(const QSizeF& imageSize, const QRectF& bounds);

private:
    void followFrame();

    QImage m_image;
    QSizeF m_displaySize;
    QPointer<QVSubtitlesLayer> m_subtitlesLayer;
    QRectF m_captionFrame;
};
