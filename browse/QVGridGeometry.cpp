/*
 * Works out the rectangles of a sectioned grid of cells and of the parts inside one cell, as plain
 * arithmetic that touches no widget. Layout picks its columns once and stacks the sections in its
 * constructor, so that its queries answer from stored tops and row counts without walking the
 * sections again. Those queries and the constructor must agree on one row pitch, the item height
 * plus VerticalSpacing. The cell functions start from imageRect, which takes off the same margins
 * that itemSizeWithThumbnailRatio adds.
 */
#include "browse/QVGridGeometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace QVGridGeometry {

QSizeF itemSizeWithThumbnailRatio(double ratio) {
    // Negated so that a NaN, which fails the comparison, takes the fallback too.
    if (!(ratio > 0))
        return {180, 324};
    // A ratio of 0.5 gives an image of 160 × 320 in a cell of 180 × 400; a ratio of 2 gives 220 ×
    // 110 in 240 × 190.
    const double width = ratio < 1 ? 160 : 220;
    return {std::round(width + ImageMarginWidth), std::round(width / ratio + ImageMarginHeight)};
}

qreal headerHeight(bool hasPlainTitle) {
    return hasPlainTitle ? HeaderHeight : 0;
}

qreal headerSubtitleX(qreal titleWidth) {
    return titleWidth > 0 ? titleWidth + 20 : 10;
}

Columns columns(qreal width, qreal itemWidth) {
    Columns result;
    if (itemWidth > 0 && width > 0)
        result.count = std::max(1, int(std::floor(width / itemWidth)));
    // One more gap than columns, for the two edges: width 1000 with items 180 wide makes 5 columns
    // and gaps of 100 / 6, about 16.7. An item wider than the view leaves a negative rest, hence
    // the floor of 0.
    result.gap = std::max<qreal>(0, (width - result.count * itemWidth) / (result.count + 1));
    return result;
}

Layout::Layout(qreal width, QSizeF itemSize, const QList<int>& itemCounts, const QList<qreal>& headerHeights)
    : m_width(width), m_itemSize(itemSize), m_columns(columns(width, itemSize.width())) {
    qreal top = 0;
    for (int i = 0; i < itemCounts.size(); ++i) {
        Section section;
        section.top = top;
        // value() gives 0 past the end, so sections beyond a shorter header list have no header.
        section.header = headerHeights.value(i);
        section.items = std::max(0, itemCounts.at(i));
        // Rounds up: 11 items in 5 columns take 3 rows, 0 items take none. The column count is at
        // least 1, so this never divides by zero.
        section.rows = (section.items + m_columns.count - 1) / m_columns.count;
        top += section.header + section.rows * (itemSize.height() + VerticalSpacing);
        m_sections << section;
    }
    m_height = top;
}

QRectF Layout::headerRect(int section) const {
    const Section s = m_sections.value(section);
    return {0, s.top, m_width, s.header};
}

QRectF Layout::itemRect(int section, int item) const {
    const Section s = m_sections.value(section);
    const int row = item / m_columns.count;
    const int column = item % m_columns.count;
    // Rounded only once, in the result, so that a fractional gap does not add up its error from
    // column to column.
    const qreal x = m_columns.gap + column * (m_itemSize.width() + m_columns.gap);
    const qreal y = s.top + s.header + row * (m_itemSize.height() + VerticalSpacing);
    return {std::round(x), y, m_itemSize.width(), m_itemSize.height()};
}

std::pair<int, int> Layout::itemsInBand(int section, qreal top, qreal bottom) const {
    const Section s = m_sections.value(section);
    const qreal rowHeight = m_itemSize.height() + VerticalSpacing;
    if (s.items == 0 || rowHeight <= 0)
        return {0, 0};
    const qreal itemsTop = s.top + s.header;
    // Clamped while still floating, so that a band far past the end cannot overflow.
    const int firstRow = int(std::clamp(std::floor((top - itemsTop) / rowHeight), 0.0, double(s.rows)));
    // Floor for the first row and ceil for the end take in rows the band only partly covers. With
    // rows 100 apart from 0, the band 150 to 300 gives rows 1 and 2; row 3 starts at 300 and stays
    // out.
    const int endRow = int(std::clamp(std::ceil((bottom - itemsTop) / rowHeight), 0.0, double(s.rows)));
    const int first = std::min(s.items, firstRow * m_columns.count);
    // The last row may be short: of 11 items in 5 columns, rows 1 and 2 give first 5 and count 6.
    const int end = std::min(s.items, endRow * m_columns.count);
    return {first, std::max(0, end - first)};
}

QRectF imageRect(QSizeF cellSize) {
    return {10, 10, std::max<qreal>(0, cellSize.width() - ImageMarginWidth),
            std::max<qreal>(0, cellSize.height() - ImageMarginHeight)};
}

QRectF magnifiedRect(const QRectF& image) {
    const qreal dx = image.width() * 0.015;
    const qreal dy = image.height() * 0.015;
    return image.adjusted(-dx, -dy, dx, dy);
}

QRectF titleRect(const QRectF& image, qreal titleHeight) {
    return {image.x(), image.bottom() + 5, image.width(), titleHeight};
}

QRectF subtitleRect(const QRectF& image, qreal titleHeight, qreal subtitleHeight) {
    return {image.x(), image.bottom() + 5 + titleHeight, image.width(), subtitleHeight};
}

QRectF positionBadgeRect(const QRectF& image, QSizeF badgeSize) {
    return {image.x() + 3, image.y() + 3, badgeSize.width(), badgeSize.height()};
}

QRectF countBadgeRect(const QRectF& image, QSizeF badgeSize) {
    return {image.right() - badgeSize.width() - 3, image.y() + 3, badgeSize.width(), badgeSize.height()};
}

QList<QRectF> annotationRects(const QRectF& image, const QList<QSizeF>& sizes) {
    QList<QRectF> rects;
    qreal bottom = image.bottom() - 5;
    for (const QSizeF& size : sizes) {
        rects << QRectF(image.x() + 5, bottom - size.height(), size.width(), size.height());
        bottom -= size.height() + 5;
    }
    return rects;
}

namespace {

QList<QRectF> framesInRow(const QList<qreal>& widths, qreal spacing, qreal x, qreal height) {
    QList<QRectF> frames;
    for (qreal width : widths) {
        frames << QRectF(x, 0, width, height);
        x += width + spacing;
    }
    return frames;
}

qreal sum(const QList<qreal>& widths) {
    return std::accumulate(widths.cbegin(), widths.cend(), qreal(0));
}

} // namespace

QList<QRectF> sectionButtonFrames(const QList<qreal>& titleWidths, bool hasSections, bool hasTitle, QSizeF barSize) {
    const qsizetype count = titleWidths.size();
    if (count == 0)
        return {};
    const qreal room = barSize.width();
    if (!hasSections && hasTitle)
        return framesInRow(QList<qreal>(count, room), SectionButtonSpacing, 0, barSize.height());
    QList<qreal> natural, wide;
    for (qreal title : titleWidths) {
        natural << std::ceil(std::max<qreal>(0, title) + 2 * SectionButtonPadding);
        wide << std::max(SectionButtonWidth, natural.last());
    }
    const qreal gaps = qreal(count - 1);
    // Two titles 50 wide in a bar of 150: at 90 each they need 182 even when 2 apart, so the
    // second pass takes 66 each, 10 apart, 142 in all, starting at 4.
    for (const QList<qreal>* widths : {&wide, &natural}) {
        const qreal spacing = gaps > 0 ? std::clamp((room - sum(*widths)) / gaps, SectionButtonLeastSpacing,
                                                    SectionButtonSpacing)
                                       : SectionButtonSpacing;
        const qreal total = sum(*widths) + gaps * spacing;
        if (total <= room)
            return framesInRow(*widths, spacing, std::round(float((room - total) * 0.5)), barSize.height());
    }
    return framesInRow(natural, SectionButtonLeastSpacing, 0, barSize.height());
}

} // namespace QVGridGeometry
