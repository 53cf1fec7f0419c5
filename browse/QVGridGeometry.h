#pragma once
// The grid's and the cell's geometry as free functions: cell sizes from a thumbnail ratio,
// the header, columns and gaps, where each section and item lies, which items a band of
// the content shows, and where a cell puts its image, titles and badges. Everything is
// y-down (origin at the top left); the cell's rules are designed from the bottom, so
// they are converted here, once. Any thread.

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace QVGridGeometry {

// A cell is larger than its image by this much: 10 on each side, 70 below for the titles.
inline constexpr qreal ImageMarginWidth = 20;
inline constexpr qreal ImageMarginHeight = 80;
inline constexpr qreal VerticalSpacing = 10;
inline constexpr qreal HeaderHeight = 25;

// 180 × 324 without a usable ratio (0, negative, not a number); else an image 160 wide
// (portrait) or 220 wide (square or landscape) of that ratio, plus the margin, rounded.
[[nodiscard]] QSizeF itemSizeWithThumbnailRatio(double ratio);
// 25 when the section has a plain title, else 0.
[[nodiscard]] qreal headerHeight(bool hasPlainTitle);
// The header's subtitle follows the title by 20, or starts at 10 without one.
[[nodiscard]] qreal headerSubtitleX(qreal titleWidth);

struct Columns {
    int count = 1;
    qreal gap = 0; // between cells and at both edges
    bool operator==(const Columns&) const = default;
};
// ⌊width / item width⌋ columns, at least 1, the spare width shared by the gaps.
[[nodiscard]] Columns columns(qreal width, qreal itemWidth);

// Where every section lies in a grid of a given width.
class Layout {
public:
    Layout() = default;
    Layout(qreal width, QSizeF itemSize, const QList<int>& itemCounts, const QList<qreal>& headerHeights);

    [[nodiscard]] int sectionCount() const { return int(m_sections.size()); }
    [[nodiscard]] int itemCount(int section) const { return m_sections.value(section).items; }
    [[nodiscard]] qreal contentHeight() const { return m_height; }
    [[nodiscard]] const Columns& columnInfo() const { return m_columns; }
    [[nodiscard]] QRectF headerRect(int section) const;
    [[nodiscard]] QRectF itemRect(int section, int item) const;
    // The row of an item within its section.
    [[nodiscard]] int rowOfItem(int item) const { return item / m_columns.count; }
    // Items of `section` whose rows meet [top, bottom): first index and count.
    [[nodiscard]] std::pair<int, int> itemsInBand(int section, qreal top, qreal bottom) const;

private:
    struct Section {
        qreal top = 0;
        qreal header = 0;
        int items = 0;
        int rows = 0;
    };
    qreal m_width = 0;
    QSizeF m_itemSize;
    Columns m_columns;
    QList<Section> m_sections;
    qreal m_height = 0;
};

// The cell's parts for a cell of `size` (y-down).
[[nodiscard]] QRectF imageRect(QSizeF cellSize);
// The image grown by 3 % about its middle.
[[nodiscard]] QRectF magnifiedRect(const QRectF& image);
// The title hangs 5 under the image; the subtitle directly under the title.
[[nodiscard]] QRectF titleRect(const QRectF& image, qreal titleHeight);
[[nodiscard]] QRectF subtitleRect(const QRectF& image, qreal titleHeight, qreal subtitleHeight);
// Badges at the image's top corners, inset by 3 (a badge is its text's size plus 6 in width).
[[nodiscard]] QRectF positionBadgeRect(const QRectF& image, QSizeF badgeSize);
[[nodiscard]] QRectF countBadgeRect(const QRectF& image, QSizeF badgeSize);
// Annotation badges stack upwards from the image's bottom left corner, 5 apart.
[[nodiscard]] QList<QRectF> annotationRects(const QRectF& image, const QList<QSizeF>& sizes);

// The sections bar's buttons, one per title of the measured widths: each at least 90 wide
// and wide enough for its title (the bar's width for a title-only bar), 10 apart, centred.
// A bar too narrow for them first brings them closer (down to 2 apart), then lets them
// shrink to their titles; what still does not fit starts at 0 and runs past the bar's
// right edge, for the bar to scroll. A button is never narrower than its title.
inline constexpr qreal SectionButtonWidth = 90;
inline constexpr qreal SectionButtonSpacing = 10;
inline constexpr qreal SectionButtonLeastSpacing = 2;
inline constexpr qreal SectionButtonPadding = 8; // on each side of a title
[[nodiscard]] QList<QRectF> sectionButtonFrames(const QList<qreal>& titleWidths, bool hasSections, bool hasTitle,
                                                QSizeF barSize);

} // namespace QVGridGeometry
