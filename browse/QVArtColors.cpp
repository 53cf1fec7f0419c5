/*
 * Picks a background and three text colours from a small square copy of a picture. One pass over
 * the copy counts its pixels and settles the background from the left column; the text colours are
 * then chosen from the same counts against that background, so the edge must be analysed first.
 * Slots that find no colour fall back to white or black.
 */
#include "browse/QVArtColors.h"

#include "browse/ColorDarkAddition.h"

#include <QPainter>

#include <algorithm>

using namespace ColorDarkAddition;

// Colours are told apart by their 8-bit ARGB value. m_order takes each one once, when first seen,
// which gives the stable sort a fixed order for equal counts.
void QVCountedColorSet::add(const QColor& color) {
    const QRgb key = color.rgba();
    auto found = m_counts.find(key);
    if (found == m_counts.end()) {
        m_counts.insert(key, 1);
        m_order.append(color);
    } else {
        ++*found;
    }
}

quint64 QVCountedColorSet::countForColor(const QColor& color) const {
    return m_counts.value(color.rgba(), 0);
}

void sortCountedColors(QList<QVCountedColor>& colors) {
    std::stable_sort(colors.begin(), colors.end(),
                     [](const QVCountedColor& a, const QVCountedColor& b) { return a.compare(b) < 0; });
}

QVArtColors::QVArtColors(const QImage& image, const QSize& scaledSize)
    : m_scaledSize(scaledSize)
    , m_scaledImage(scaleImage(image, scaledSize)) {
    analyzeImage(m_scaledImage);
}

QImage QVArtColors::scaleImage(const QImage& image, const QSize& size) {
    if (image.isNull() || size.isEmpty())
        return {};
    // The top square of a portrait picture, the leftmost of a landscape one, drawn
    // straight into the small copy (a square the picture's width would be huge for
    // a 10000×1 banner).
    const int m = std::min(image.width(), image.height());
    QImage scaled(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and drawing a translucent picture would let them
    // through.
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image, QRectF(0, 0, m, m));
    painter.end();
    return scaled;
}

QColor QVArtColors::findEdgeColor(const QImage& image, QVCountedColorSet* imageColors) {
    if (image.isNull())
        return {};
    QVCountedColorSet edge;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor color = image.pixelColor(x, y);
            imageColors->add(color);
            if (x == 0)
                edge.add(color);
        }
    }
    // The product is cut to a whole number: a height of 250 gives 2, so a colour needs 3 pixels;
    // below 100 it is 0 and one pixel is enough.
    const auto threshold = quint64(image.height() * 0.01);
    QList<QVCountedColor> sorted;
    for (const QColor& color : edge.colors()) {
        const quint64 count = edge.countForColor(color);
        if (count > threshold)
            sorted.append({color, count});
    }
    if (sorted.isEmpty())
        return {};
    sortCountedColors(sorted);
    QVCountedColor proposed = sorted.first();
    if (isBlackOrWhite(proposed.color)) {
        // Ratios are taken against the first colour. With black at 100, white at 60 is passed over
        // and red at 40 wins; red at 30 is exactly 0.3 and ends the search, leaving black.
        for (qsizetype i = 1; i < sorted.size(); ++i) {
            const QVCountedColor& next = sorted.at(i);
            if (double(next.count) / double(proposed.count) <= 0.3)
                break;
            if (!isBlackOrWhite(next.color)) {
                proposed = next;
                break;
            }
        }
    }
    return proposed.color;
}

QVArtColors::TextColors QVArtColors::findTextColors(const QVCountedColorSet& imageColors, const QColor& background) {
    const bool darkBackground = isDarkColor(background);
    QList<QVCountedColor> candidates;
    for (const QColor& color : imageColors.colors()) {
        const QColor adjusted = colorWithMinimumSaturation(color, 0.15);
        // Only colours on the other side of the dark and light divide from the background can
        // become text.
        if (isDarkColor(adjusted) != darkBackground)
            candidates.append({adjusted, imageColors.countForColor(adjusted)});
    }
    sortCountedColors(candidates);
    TextColors found;
    for (const QVCountedColor& candidate : std::as_const(candidates)) {
        const QColor& c = candidate.color;
        if (!isContrastingColor(c, background))
            continue;
        if (!found.primary.isValid()) {
            found.primary = c;
        } else if (!found.secondary.isValid()) {
            // The test is nested so that a colour too close to the primary is dropped here, not
            // passed to the branch below, which needs a valid secondary.
            if (isDistinct(found.primary, c))
                found.secondary = c;
        } else if (isDistinct(found.secondary, c) && isDistinct(found.primary, c)) {
            found.detail = c;
            break;
        }
    }
    return found;
}

void QVArtColors::analyzeImage(const QImage& image) {
    QVCountedColorSet imageColors;
    m_background = findEdgeColor(image, &imageColors);
    const TextColors text = findTextColors(imageColors, m_background);
    // Each empty slot gets the same fallback, so two or all three text colours may be equal.
    const QColor fallback = isDarkColor(m_background) ? QColor(Qt::white) : QColor(Qt::black);
    m_primary = text.primary.isValid() ? text.primary : fallback;
    m_secondary = text.secondary.isValid() ? text.secondary : fallback;
    m_detail = text.detail.isValid() ? text.detail : fallback;
}
