// The grid's and cell's geometry rules as tables.

#include "browse/QVGridGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QVGridGeometry;

TEST(GridGeometryTest, CellSizesFromTheThumbnailRatio) {
    const std::pair<double, QSizeF> cases[] = {
        {2.0 / 3.0, {180, 320}}, {1.0, {240, 300}}, {16.0 / 9.0, {240, 204}},
        {0.0, {180, 324}},       {-1.0, {180, 324}}, {std::nan(""), {180, 324}},
    };
    for (const auto& [ratio, size] : cases)
        EXPECT_EQ(itemSizeWithThumbnailRatio(ratio), size) << ratio;
}

TEST(GridGeometryTest, HeadersColumnsAndBands) {
    EXPECT_EQ(headerHeight(true), 25);
    EXPECT_EQ(headerHeight(false), 0);
    EXPECT_EQ(headerSubtitleX(0), 10);
    EXPECT_EQ(headerSubtitleX(50), 70);

    struct Case {
        qreal width, itemWidth;
        Columns expected;
    };
    for (const Case& c : {Case{1280, 180, {7, 2.5}}, Case{100, 180, {1, 0}}, Case{360, 180, {2, 0}},
                          Case{0, 180, {1, 0}}})
        EXPECT_EQ(columns(c.width, c.itemWidth), c.expected) << c.width;

    // Two sections: 10 items under a header, then 3 without one, in 7 columns of 180 × 324.
    const Layout layout(1280, {180, 324}, {10, 3}, {25, 0});
    EXPECT_EQ(layout.itemRect(0, 0), QRectF(3, 25, 180, 324));
    EXPECT_EQ(layout.itemRect(0, 8), QRectF(185, 25 + 334, 180, 324));
    EXPECT_EQ(layout.headerRect(1), QRectF(0, 25 + 2 * 334, 1280, 0));
    EXPECT_EQ(layout.contentHeight(), 25 + 3 * 334);
    // A band shows only the rows it meets: 100,000 items lay out two rows.
    const Layout huge(1280, {180, 324}, {100000}, {0});
    EXPECT_EQ(huge.itemsInBand(0, 334 * 500, 334 * 500 + 600), std::make_pair(3500, 14));
    EXPECT_EQ(huge.itemsInBand(0, 1e12, 1e12 + 600), std::make_pair(100000, 0));
}

TEST(GridGeometryTest, CellPartsAndSectionButtons) {
    const QRectF image = imageRect({180, 320});
    EXPECT_EQ(image, QRectF(10, 10, 160, 240));
    EXPECT_EQ(imageRect({0, 0}).size(), QSizeF(0, 0));
    EXPECT_EQ(magnifiedRect(image), QRectF(10 - 2.4, 10 - 3.6, 164.8, 247.2));
    EXPECT_EQ(titleRect(image, 32), QRectF(10, 255, 160, 32));
    EXPECT_EQ(subtitleRect(image, 32, 14), QRectF(10, 287, 160, 14));
    EXPECT_EQ(positionBadgeRect(image, {40, 15}), QRectF(13, 13, 40, 15));
    EXPECT_EQ(countBadgeRect(image, {30, 15}), QRectF(137, 13, 30, 15));
    EXPECT_EQ(annotationRects(image, {{50, 15}, {60, 15}}),
              (QList<QRectF>{QRectF(15, 230, 50, 15), QRectF(15, 210, 60, 15)}));

    struct Case {
        int count;
        bool sections, title;
        QList<QRectF> frames;
    };
    const QSizeF bar(400, 24);
    for (const Case& c : {Case{0, false, false, {}}, Case{1, true, false, {QRectF(155, 0, 90, 24)}},
                          Case{3, true, false, {QRectF(55, 0, 90, 24), QRectF(155, 0, 90, 24), QRectF(255, 0, 90, 24)}},
                          Case{1, false, true, {QRectF(0, 0, 400, 24)}}})
        EXPECT_EQ(sectionButtonFrames(QList<qreal>(c.count, 40), c.sections, c.title, bar), c.frames) << c.count;
}

// Titles wider than 90 widen their buttons; a crowded bar first closes its gaps, then
// lets its buttons shrink to their titles, then starts at 0 and runs past its edge.
TEST(GridGeometryTest, SectionButtonsFitTheirTitles) {
    const QList<qreal> titles{20, 100, 60};
    const auto frames = [&](qreal room) { return sectionButtonFrames(titles, true, false, {room, 24}); };
    EXPECT_EQ(frames(400), (QList<QRectF>{QRectF(42, 0, 90, 24), QRectF(142, 0, 116, 24), QRectF(268, 0, 90, 24)}));
    // 296 of buttons: 4 apart in 304.
    EXPECT_EQ(frames(304), (QList<QRectF>{QRectF(0, 0, 90, 24), QRectF(94, 0, 116, 24), QRectF(214, 0, 90, 24)}));
    // Their titles' own widths (36, 116, 76), 10 apart, in 260.
    EXPECT_EQ(frames(260), (QList<QRectF>{QRectF(6, 0, 36, 24), QRectF(52, 0, 116, 24), QRectF(178, 0, 76, 24)}));
    // Too narrow even so: from 0, 2 apart, past the edge.
    EXPECT_EQ(frames(150), (QList<QRectF>{QRectF(0, 0, 36, 24), QRectF(38, 0, 116, 24), QRectF(156, 0, 76, 24)}));
}
