#pragma once
// The four colours of a picture for the item page: a background that continues its
// left edge and up to three text colours (primary, secondary, detail) that stand out
// against it. Computed once, in the constructor, on a copy scaled to `scaledSize`
// pixels; immutable afterwards. Draws off screen, so callers run it off the main
// thread; instances share nothing.

#include "browse/QVCountedColor.h"

#include <QColor>
#include <QImage>
#include <QSize>

class QVArtColors {
public:
    QVArtColors(const QImage& image, const QSize& scaledSize);

    [[nodiscard]] QColor backgroundColor() const { return m_background; }
    [[nodiscard]] QColor primaryColor() const { return m_primary; }
    [[nodiscard]] QColor secondaryColor() const { return m_secondary; }
    [[nodiscard]] QColor detailColor() const { return m_detail; }
    [[nodiscard]] const QImage& scaledImage() const { return m_scaledImage; }
    [[nodiscard]] QSize scaledSize() const { return m_scaledSize; }

    // The top square of a portrait picture, the left square of a landscape one,
    // drawn over `size` pixels. A null image for an empty picture or size.
    [[nodiscard]] static QImage scaleImage(const QImage& image, const QSize& size);
    // The most frequent colour of the left column, passed over for a black or white
    // one when the next coloured one has more than 30% of its count. Invalid for a
    // null image. `imageColors` receives every pixel.
    [[nodiscard]] static QColor findEdgeColor(const QImage& image, QVCountedColorSet* imageColors);

    struct TextColors {
        QColor primary, secondary, detail;
    };
    [[nodiscard]] static TextColors findTextColors(const QVCountedColorSet& imageColors, const QColor& background);

private:
    void analyzeImage(const QImage& image);

    QSize m_scaledSize;
    QImage m_scaledImage;
    QColor m_background, m_primary, m_secondary, m_detail;
};
