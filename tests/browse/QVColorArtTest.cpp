/*
 * Checks how colours are taken from a picture: the tests on single colours in ColorDarkAddition,
 * the background and text colours that QVArtColors picks, and how QVColorArt is archived and
 * cached by URL. The pictures are painted in memory with known areas, so the expected choice can
 * be worked out by counting pixels. The cache test uses a database file under the test root and
 * turns the event loop until each answer arrives.
 */
#include "browse/ColorDarkAddition.h"
#include "browse/QVArtColors.h"
#include "browse/QVColorArt.h"
#include "core/QVKVCache.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace ColorDarkAddition;

namespace {

QColor grey(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level));
}
QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A 32×32 picture (analysed as it is) whose left column is `edge` colours, top to
// bottom, with the rest filled with `fill`.
QImage pictureWithEdge(const QList<std::pair<QColor, int>>& edge, const QColor& fill) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(fill);
    int y = 0;
    for (const auto& [color, rows] : edge)
        for (int i = 0; i < rows; ++i)
            image.setPixelColor(0, y++, color);
    return image;
}

} // namespace

TEST(ColorDarkAddition, Tests) {
    // The two greys are 0.4 apart, beyond the 0.25 that separates other colours, and still count
    // as the same. The last two rows have the same gap in alpha, 0.5, which counts for red but not
    // for black.
    const struct {
        QColor a, b;
        bool distinct;
    } distinctRows[] = {
        {grey(0.1), grey(0.5), false},            // two greys 0.4 apart
        {grey(0.5), rgb(0.8, 0.5, 0.5), true},    // a grey and a red 0.3 apart in red
        {rgb(0.2, 0.4, 0.6), rgb(0.4, 0.6, 0.8), false}, // no component beyond 0.25
        {rgb(0, 0, 0, 1), rgb(0, 0, 0, 0.5), false},     // alpha alone, both grey
        {rgb(1, 0, 0, 1), rgb(1, 0, 0, 0.5), true},
    };
    for (const auto& row : distinctRows)
        EXPECT_EQ(isDistinct(row.a, row.b), row.distinct) << row.a.name().toStdString() << " " << row.b.name().toStdString();

    EXPECT_TRUE(isBlackOrWhite(grey(0.95)));
    EXPECT_TRUE(isBlackOrWhite(grey(0.05)));
    // One component at 0.5 is enough to stop a light colour from counting as white.
    EXPECT_FALSE(isBlackOrWhite(rgb(0.95, 0.95, 0.5)));
    EXPECT_FALSE(isBlackOrWhite(QColor()));
    EXPECT_TRUE(isContrastingColor(Qt::white, Qt::black));
    EXPECT_FALSE(isContrastingColor(grey(0.5), grey(0.55)));
    // An invalid colour gets a definite answer from each test: it contrasts with this grey, and it
    // is neither black or white nor dark.
    EXPECT_TRUE(isContrastingColor(QColor(), grey(0.5)));
    EXPECT_TRUE(isDarkColor(Qt::blue));   // luminance 0.0722
    EXPECT_FALSE(isDarkColor(Qt::green)); // luminance 0.7152
    EXPECT_FALSE(isDarkColor(QColor()));

    // The saturation starts at (0.5 - 0.45) / 0.5 = 0.1, below the minimum of 0.15, so it is
    // raised while the value stays at 0.5. Pure red is above the minimum already and comes back
    // unchanged.
    const QColor raised = colorWithMinimumSaturation(rgb(0.5, 0.45, 0.45), 0.15);
    EXPECT_NEAR(raised.hsvSaturationF(), 0.15, 0.01);
    EXPECT_NEAR(raised.valueF(), 0.5, 0.01);
    EXPECT_EQ(colorWithMinimumSaturation(Qt::red, 0.15), QColor(Qt::red));
}

// A white border passes its place to the next edge colour only when that one is
// coloured and has more than 30% of the border's count.
TEST(QVArtColors, EdgeColours) {
    const QColor white = Qt::white;
    const QColor teal = rgb(0, 0.5, 0.5);
    const struct {
        QList<std::pair<QColor, int>> edge;
        QColor background;
    } rows[] = {
        {{{white, 20}, {teal, 12}}, teal},                    // 12/20 > 0.3
        {{{white, 25}, {teal, 7}}, white},                    // 7/25 ≤ 0.3
        {{{white, 20}, {Qt::black, 7}, {teal, 5}}, white},    // black next, then 5/20 ≤ 0.3
        {{{white, 16}, {Qt::black, 8}, {teal, 8}}, teal},     // black skipped, teal 8/16
        {{{teal, 16}, {Qt::red, 16}}, teal},                  // a tie keeps the first seen
    };
    for (const auto& row : rows) {
        // The grey fill covers 31 of the 32 columns, so a background taken from the whole picture
        // instead of its left edge would come out grey.
        const QVArtColors colors(pictureWithEdge(row.edge, Qt::gray), QSize(32, 32));
        EXPECT_EQ(colors.backgroundColor().rgba(), row.background.rgba()) << row.background.name().toStdString();
    }
}

TEST(QVArtColors, AllBlackHasWhiteText) {
    QImage black(64, 64, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QVArtColors colors(black, QSize(32, 32));
    EXPECT_EQ(colors.backgroundColor(), QColor(Qt::black));
    // Nothing in the picture stands out from black, so all three text colours fall back to white.
    EXPECT_EQ(colors.primaryColor(), QColor(Qt::white));
    EXPECT_EQ(colors.secondaryColor(), QColor(Qt::white));
    EXPECT_EQ(colors.detailColor(), QColor(Qt::white));
}

TEST(QVArtColors, TextColoursStandOut) {
    // A dark background with three light, distinct colours in falling amounts.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(rgb(0.1, 0.1, 0.3));
    QPainter painter(&image);
    // The areas are 24 × 12 = 288, 24 × 8 = 192 and 24 × 6 = 144 pixels, which sets the order
    // primary, secondary, detail. The left 8 columns stay untouched, so the edge shows the
    // background colour alone.
    painter.fillRect(8, 0, 24, 12, rgb(1, 0.8, 0.2));
    painter.fillRect(8, 12, 24, 8, rgb(0.3, 1, 0.5));
    painter.fillRect(8, 20, 24, 6, rgb(0.9, 0.5, 1));
    // The painter has to be finished before the image is read.
    painter.end();
    const QVArtColors colors(image, QSize(32, 32));
    EXPECT_EQ(colors.backgroundColor().rgb(), rgb(0.1, 0.1, 0.3).rgb());
    EXPECT_EQ(colors.primaryColor().rgb(), rgb(1, 0.8, 0.2).rgb());
    EXPECT_EQ(colors.secondaryColor().rgb(), rgb(0.3, 1, 0.5).rgb());
    EXPECT_EQ(colors.detailColor().rgb(), rgb(0.9, 0.5, 1).rgb());
}

// A portrait picture is analysed from its top square, whatever its size.
TEST(QVArtColors, PortraitUsesItsTopSquare) {
    QImage portrait(100, 150, QImage::Format_RGB32);
    portrait.fill(Qt::blue);
    // Red fills exactly the top 100 × 100 square and leaves 50 blue rows below. The painter is a
    // temporary, so it is finished by the end of this statement.
    QPainter(&portrait).fillRect(0, 0, 100, 100, Qt::red);
    EXPECT_EQ(QVArtColors(portrait, QSize(32, 32)).backgroundColor().rgb(), QColor(Qt::red).rgb());
    QImage landscape(150, 100, QImage::Format_RGB32);
    landscape.fill(Qt::blue);
    // In the landscape picture the blue lies to the right, so the left edge is red from top to
    // bottom.
    QPainter(&landscape).fillRect(0, 0, 100, 100, Qt::red);
    EXPECT_EQ(QVArtColors(landscape, QSize(32, 32)).backgroundColor().rgb(), QColor(Qt::red).rgb());
}

// Any picture is taken: tiny, extreme shapes, transparent, indexed, or none at all.
TEST(QVArtColors, AnyPicture) {
    QImage indexed(8, 8, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(200, 30, 30), qRgb(10, 10, 10)});
    // For an indexed image this is the index and not a colour: every pixel takes the first table
    // entry, the red expected below.
    indexed.fill(0);
    QImage transparent(20, 20, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    // The plain RGB32 images are never filled, so their pixels are undefined; the loop therefore
    // asks only for valid colours and not for particular ones.
    const QList<QImage> pictures = {QImage(1, 1, QImage::Format_RGB32), QImage(1, 10000, QImage::Format_RGB32),
                                    QImage(10000, 1, QImage::Format_RGB32), transparent, indexed};
    for (const QImage& picture : pictures) {
        const auto art = QVColorArt::colorArtWithImage(picture);
        ASSERT_TRUE(art);
        EXPECT_TRUE(art->backgroundColor().isValid());
        EXPECT_TRUE(art->primaryColor().isValid());
    }
    EXPECT_EQ(QVArtColors(indexed, QSize(32, 32)).backgroundColor().rgb(), qRgb(200, 30, 30));
    // A null image still yields an object, with no valid background and with black as the primary
    // colour.
    const auto none = QVColorArt::colorArtWithImage(QImage());
    EXPECT_FALSE(none->backgroundColor().isValid());
    EXPECT_EQ(none->primaryColor(), QColor(Qt::black));
}

TEST(QVColorArt, ArchiveRoundTrip) {
    // Has to come before unarchiving, which finds the class by its registered name.
    QVColorArt::registerArchiveClass();
    // The translucent background and the invalid detail colour are the cases that a plain RGB
    // encoding would lose.
    const QVColorArt art(rgb(0.1, 0.2, 0.3, 0.4), Qt::white, rgb(1, 0, 0), QColor());
    const auto back = platform::KeyedArchiver::objectFrom<QVColorArt>(
        *platform::KeyedArchiver::unarchive(platform::KeyedArchiver::archivedData(platform::KeyedArchiver::wrap(
            std::make_shared<QVColorArt>(art)))));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->backgroundColor(), art.backgroundColor());
    EXPECT_EQ(back->primaryColor(), art.primaryColor());
    EXPECT_EQ(back->secondaryColor(), art.secondaryColor());
    EXPECT_FALSE(back->detailColor().isValid());
    const QVariantList components = art.encode().value(u"backgroundColor"_s).toList();
    ASSERT_EQ(components.size(), 4);
    // Alpha comes last. QColor keeps 16 bits per component and 0.4 × 65535 is exactly 26214, so
    // the value survives within this narrow tolerance.
    EXPECT_NEAR(components.at(3).toDouble(), 0.4, 1e-6);
}

namespace {

// A value that unarchives properly but is no QVColorArt, for the case of a cache entry of another
// class.
class OtherArchived : public platform::Archivable {
public:
    QString archiveClassName() const override { return u"OtherArchived"_s; }
    QVariantMap encode() const override { return {{u"x"_s, 1}}; }
};

// Waits for the completion and returns its result. The separate flag lets a null result end the
// wait as well.
std::shared_ptr<QVColorArt> colorArtThroughCache(const QImage& image, const QUrl& url, QVKVCache& cache) {
    std::shared_ptr<QVColorArt> got;
    bool done = false;
    QVColorArt::colorArtWithImage(image, url, cache, [&](const std::shared_ptr<QVColorArt>& art) {
        got = art;
        done = true;
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done; }));
    return got;
}

} // namespace

// The second request for a URL takes the cached colours; a cached value of another
// class is analysed again and replaced; no URL does nothing.
TEST(QVColorArt, CachedPerImageURL) {
    platform::KeyedArchiver::registerClass(u"OtherArchived"_s,
                                           [](const QVariantMap&) { return std::make_shared<OtherArchived>(); });
    QVKVCache cache(QDir(qvtest::testRoot()).filePath(u"colorart.db"_s));
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(32, 32, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QUrl url(u"https://img.example/poster one.jpg"_s);

    EXPECT_EQ(colorArtThroughCache(red, url, cache)->backgroundColor().rgb(), QColor(Qt::red).rgb());
    // The picture is blue this time, so a red answer can only have come from the cache.
    EXPECT_EQ(colorArtThroughCache(blue, url, cache)->backgroundColor().rgb(), QColor(Qt::red).rgb());

    const QUrl other(u"https://img.example/other.jpg"_s);
    // Stored under the very key that the request looks up, so the request does find an entry, only
    // of the wrong class.
    cache.cacheObject(platform::KeyedArchiver::wrap(std::make_shared<OtherArchived>()),
                      QVColorArt::cacheKeyWithURL(other));
    EXPECT_EQ(colorArtThroughCache(blue, other, cache)->backgroundColor().rgb(), QColor(Qt::blue).rgb());
    // Red goes in and blue comes out, which shows that the new analysis replaced the foreign
    // entry.
    EXPECT_EQ(colorArtThroughCache(red, other, cache)->backgroundColor().rgb(), QColor(Qt::blue).rgb());

    bool called = false;
    QVColorArt::colorArtWithImage(red, QUrl(), cache, [&](const std::shared_ptr<QVColorArt>&) { called = true; });
    // There is no event to wait for when nothing should happen, so the loop gets 50 ms in which a
    // wrong call could arrive.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
}
