#include "widgets/QVDrawing.h"
#include "widgets/QVImages.h"

#include <gtest/gtest.h>

namespace {

const QColor Colour(200, 40, 90);

bool isTransparent(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) == 0; }

bool isColour(const QImage& image, int x, int y, const QColor& colour) {
    const QColor pixel = image.pixelColor(x, y);
    return pixel.alpha() == 255 && pixel.rgb() == colour.rgb();
}

TEST(QVImagesTest, EveryIconHasItsSizeTimesTheRatio) {
    ASSERT_EQ(QVImages::icons().size(), 17);
    for (const QVImages::Icon& row : QVImages::icons()) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(row.operation.toStdString() + " at " + std::to_string(ratio));
            const QImage image = QVImages::image(row.icon, Colour, ratio);
            EXPECT_EQ(image.size(), (row.size * ratio).toSize());
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            EXPECT_EQ(image.deviceIndependentSize(), row.size);
            EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        }
    }
}

TEST(QVImagesTest, NamedOperationsDrawTheirRow) {
    EXPECT_EQ(QVImages::imageOfPlayWithColor(Colour), QVImages::image(QVIcon::Play, Colour));
    EXPECT_EQ(QVImages::imageOfSubtitlesWithColor(Colour, 2), QVImages::image(QVIcon::Subtitles, Colour, 2));
    EXPECT_EQ(QVImages::imageOfDownloadsArrowCircleWithColor(Colour).size(), QSize(15, 15));
    // A ratio that is no number draws at 1.
    EXPECT_EQ(QVImages::imageOfNoteWithColor(Colour, qQNaN()).size(), QSize(44, 44));
}

// The dots are cut out of the bubble; the y-up drawing puts them where they belong.
TEST(QVImagesTest, SubtitlesBubbleIsColouredAroundEmptyDots) {
    const QImage image = QVImages::imageOfSubtitlesWithColor(Colour);
    EXPECT_TRUE(isTransparent(image, 16, 23)); // the first dot
    EXPECT_TRUE(isTransparent(image, 22, 23)); // the second dot
    EXPECT_TRUE(isTransparent(image, 1, 1));   // outside the bubble
    EXPECT_TRUE(isColour(image, 22, 15, Colour));
    EXPECT_TRUE(isColour(image, 17, 31, Colour)); // the tail, below the bubble's body
    EXPECT_TRUE(isTransparent(image, 24, 33));    // beside the tail
}

TEST(QVImagesTest, CircledArrowIsCutOutOfTheDisc) {
    const QImage image = QVImages::imageOfDownloadsArrowCircleWithColor(Colour);
    EXPECT_TRUE(isTransparent(image, 7, 5));  // on the shaft
    EXPECT_TRUE(isTransparent(image, 7, 10)); // in the head
    EXPECT_TRUE(isColour(image, 5, 6, Colour));
    for (QPoint corner : {QPoint(0, 0), QPoint(14, 0), QPoint(0, 14), QPoint(14, 14)})
        EXPECT_TRUE(isTransparent(image, corner.x(), corner.y())) << corner.x() << "," << corner.y();
    // At ratio 2 the same places, in twice the pixels.
    const QImage doubled = QVImages::imageOfDownloadsArrowCircleWithColor(Colour, 2);
    EXPECT_TRUE(isTransparent(doubled, 15, 11));
    EXPECT_TRUE(isColour(doubled, 11, 13, Colour));
}

TEST(QVImagesTest, TwoColoursGiveTheSameShape) {
    for (const QVImages::Icon& row : QVImages::icons()) {
        SCOPED_TRACE(row.operation.toStdString());
        const QImage red = QVImages::image(row.icon, Qt::red, 2);
        const QImage blue = QVImages::image(row.icon, Qt::blue, 2);
        ASSERT_EQ(red.size(), blue.size());
        int covered = 0;
        for (int y = 0; y < red.height(); ++y) {
            for (int x = 0; x < red.width(); ++x) {
                ASSERT_EQ(qAlpha(red.pixel(x, y)), qAlpha(blue.pixel(x, y))) << x << "," << y;
                covered += qAlpha(red.pixel(x, y)) == 255;
            }
        }
        EXPECT_GT(covered, 8) << "the icon draws something";
    }
}

// Each designed path stays in its row's box and has the row's subpaths; the transport
// icons fill by the even-odd rule.
TEST(QVImagesTest, PathsKeepToTheirRows) {
    for (const QVImages::Icon& row : QVImages::icons()) {
        if (row.icon == QVIcon::DownloadsArrowCircle)
            continue;
        SCOPED_TRACE(row.operation.toStdString());
        const QPainterPath path = QVImages::pathOf(row.icon);
        EXPECT_EQ(QVDrawing::subpathCount(path), row.subpaths);
        const QRectF box = QVDrawing::endPointBox(path);
        EXPECT_TRUE(row.pathBox.adjusted(-0.01, -0.01, 0.01, 0.01).contains(box))
            << box.x() << " " << box.y() << " " << box.width() << " " << box.height();
        EXPECT_GT(box.width(), row.pathBox.width() * 0.6);
        EXPECT_GT(box.height(), row.pathBox.height() * 0.6);
        // The drawing fits the image once transformed.
        const QRectF drawn = QTransform::fromTranslate(row.translation.x(), row.translation.y())
                                 .scale(row.scale, row.scale)
                                 .mapRect(path.boundingRect());
        EXPECT_TRUE(QRectF(QPointF(0, 0), row.size).adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn));
        const bool transport = row.icon == QVIcon::Play || row.icon == QVIcon::Pause ||
                               row.icon == QVIcon::FastBackward || row.icon == QVIcon::FastForward;
        EXPECT_EQ(row.fillRule, transport ? Qt::OddEvenFill : Qt::WindingFill);
    }
    // The two reference shapes keep their exact boxes.
    EXPECT_EQ(QVDrawing::endPointBox(QVImages::pathOf(QVIcon::Subtitles)), QRectF(0, 0, 56, 52));
    EXPECT_EQ(QVDrawing::endPointBox(QVImages::pathOf(QVIcon::DownloadsArrow)), QRectF(0.5, 0.5, 7, 8.5));
}

// Holes come from subpaths running the other way under the non-zero rule. Points are
// in the image's points (y-down), sampled at ratio 4.
TEST(QVImagesTest, HollowIconsLeaveTheirHolesEmpty) {
    struct Case {
        QVIcon icon;
        QPointF hole;   // must stay empty
        QPointF filled; // must be coloured
    };
    const Case cases[] = {
        {QVIcon::Timer, {8.5, 14.5}, {14.5, 1.5}},         // the face; the ring's top
        {QVIcon::Timer, {8.5, 14.5}, {14.5, 8}},           // the face; the hand
        {QVIcon::TimerSelected, {14.5, 8.5}, {8.5, 14.5}}, // a hand cut out of the disc; the disc
        {QVIcon::Moon, {6.5, 14.5}, {2, 14.5}},            // inside the hollow crescent; its rim
        {QVIcon::CloudEmpty, {12.2, 8.3}, {12.2, 1.9}},    // inside the cloud; its top bump
    };
    for (const Case& c : cases) {
        const QImage image = QVImages::image(c.icon, Colour, 4);
        SCOPED_TRACE(QVImages::iconInfo(c.icon).operation.toStdString());
        EXPECT_EQ(qAlpha(image.pixel((c.hole * 4).toPoint())), 0);
        EXPECT_EQ(qAlpha(image.pixel((c.filled * 4).toPoint())), 255);
    }
}

TEST(QVDrawingTest, YUpPutsTheOriginAtTheBottomLeft) {
    const QTransform up = QVDrawing::yUpTransform(44);
    EXPECT_EQ(up.map(QPointF(0, 0)), QPointF(0, 44));
    EXPECT_EQ(up.map(QPointF(10, 44)), QPointF(10, 0));
}

} // namespace
