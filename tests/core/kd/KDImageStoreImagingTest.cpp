// Decoding, encoding, format sniffing, cache keys and the two resizers of the image store.

#include "core/kd/KDImageStore.h"
#include "core/kd/KDImageStoreEntropyResizer.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const QColor Red(255, 0, 0);
const QColor Blue(0, 0, 255);
const QColor None(0, 0, 0, 0);

// An opaque image split in two halves, red first (left or top) and blue second.
QImage twoHalves(const QSize& size, Qt::Orientation split) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // A horizontal split puts the halves side by side: a 200 x 100 image is red for x from 0 to 99
    // and blue from 100 on.
    const bool horizontal = split == Qt::Horizontal;
    const QRect first = horizontal ? QRect(0, 0, size.width() / 2, size.height())
                                   : QRect(0, 0, size.width(), size.height() / 2);
    image.fill(Blue);
    painter.fillRect(first, Red);
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return data;
}

// One row of the placement test. The expected points are in result coordinates and keep clear of
// the edges between colours, where scaling may blend them.
struct ResizeCase {
    const char* name;
    QSize source;
    Qt::Orientation split;
    QSizeF target;
    int type;
    QList<std::pair<QPoint, QColor>> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResizeCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class KDImageStoreResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// Runs once per row of the table below. Scaling keeps the aspect ratio and centres the picture:
// "fit wide" halves 200 x 100 to 100 x 50, which leaves 25 transparent rows above and below, while
// "fill wide" stays at scale 1 and loses 50 columns on either side.
TEST_P(KDImageStoreResizeTest, PlacesTheSourceAsTheTypeSays) {
    const ResizeCase& c = GetParam();
    const QImage result =
        KDImageStore::newImageByResizingImage(twoHalves(c.source, c.split), c.target, c.type);
    ASSERT_EQ(result.size(), c.target.toSize());
    for (const auto& [point, color] : c.expected) {
        const QColor actual = result.pixelColor(point);
        EXPECT_EQ(actual.alpha(), color.alpha()) << c.name << " at " << point.x() << "," << point.y();
        // Colour channels mean nothing in a fully transparent pixel, so only its alpha is
        // compared.
        if (color.alpha() > 0) {
            EXPECT_EQ(actual.red(), color.red()) << c.name << " at " << point.x() << "," << point.y();
            EXPECT_EQ(actual.blue(), color.blue()) << c.name << " at " << point.x() << "," << point.y();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FillFitAndUnscaled, KDImageStoreResizeTest,
    ::testing::Values(
        // Wide source into a square: fill crops the sides, fit leaves bands above and below.
        ResizeCase{"fill wide",
                   {200, 100},
                   Qt::Horizontal,
                   {100, 100},
                   KDImageResizingTypeFill,
                   {{{10, 50}, Red}, {{90, 50}, Blue}, {{45, 2}, Red}, {{55, 97}, Blue}}},
        ResizeCase{"fit wide",
                   {200, 100},
                   Qt::Horizontal,
                   {100, 100},
                   KDImageResizingTypeFit,
                   {{{50, 10}, None}, {{10, 50}, Red}, {{90, 50}, Blue}, {{50, 90}, None}}},
        // Tall source: fill crops top and bottom, fit leaves bands left and right.
        ResizeCase{"fill tall",
                   {100, 200},
                   Qt::Vertical,
                   {100, 100},
                   KDImageResizingTypeFill,
                   {{{50, 10}, Red}, {{50, 90}, Blue}, {{2, 45}, Red}, {{97, 55}, Blue}}},
        ResizeCase{"fit tall",
                   {100, 200},
                   Qt::Vertical,
                   {100, 100},
                   KDImageResizingTypeFit,
                   {{{10, 50}, None}, {{50, 10}, Red}, {{50, 90}, Blue}, {{90, 50}, None}}},
        // Upscaling keeps the same placement.
        ResizeCase{"fill up",
                   {20, 10},
                   Qt::Horizontal,
                   {100, 100},
                   KDImageResizingTypeFill,
                   {{{20, 50}, Red}, {{80, 50}, Blue}}},
        // Any other type draws at natural size at the origin.
        ResizeCase{"unscaled",
                   {200, 100},
                   Qt::Horizontal,
                   {300, 150},
                   7,
                   {{{10, 10}, Red}, {{150, 10}, Blue}, {{250, 10}, None}, {{10, 120}, None}}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, so "fill wide" becomes
        // fill_wide. The names must also be unique, so a new row needs its own.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// More than empty sizes is refused: 100 x 0.5 is, although toSize would round it to 100 x 1, and
// so is 100000 x 10, although it has only a million pixels against the hundred million of 10000 x
// 10000.
TEST(KDImageStoreResizing, RefusesCanvasesThatAreEmptyOrTooLarge) {
    const QImage source = twoHalves({20, 10}, Qt::Horizontal);
    // NaN makes every ordered comparison false, so a check such as width < 1 would let it pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const QSizeF size :
         {QSizeF(0, 100), QSizeF(100, 0.5), QSizeF(100000, 10), QSizeF(10000, 10000), QSizeF(nan, 10)}) {
        EXPECT_TRUE(KDImageStore::newImageByResizingImage(source, size, KDImageResizingTypeFill).isNull())
            << size.width() << "x" << size.height();
        EXPECT_TRUE(KDImageStoreEntropyResizer().newImageByResizingImage(source, size, 0).isNull());
    }
    EXPECT_TRUE(KDImageStore::newImageByResizingImage(QImage(), {10, 10}, KDImageResizingTypeFill).isNull());
}

// A custom resizer is tried first; when it yields nothing the store resizes by itself.
TEST(KDImageStoreResizing, FallsBackToItsOwnResizingWhenTheResizerYieldsNothing) {
    struct Refusing : KDImageResizer {
        mutable int calls = 0;
        QImage newImageByResizingImage(const QImage&, const QSizeF&, int) const override {
            ++calls;
            return {};
        }
    };
    const auto store = KDImageStore::create({});
    const auto refusing = std::make_shared<Refusing>();
    store->setResizer(refusing);
    const QImage source = twoHalves({200, 100}, Qt::Horizontal);
    const QImage result = store->resizeImage(source, {50, 50}, KDImageResizingTypeFill);
    EXPECT_EQ(refusing->calls, 1);
    EXPECT_EQ(result, KDImageStore::newImageByResizingImage(source, {50, 50}, KDImageResizingTypeFill));

    store->setResizer(std::make_shared<KDImageStoreEntropyResizer>());
    // The pixel format shows who did the work: RGBX8888 has no alpha, which the store's own fit
    // needs for its transparent bands.
    EXPECT_EQ(store->resizeImage(source, {50, 50}, KDImageResizingTypeFit).format(), QImage::Format_RGBX8888);
}

// MARK: Entropy resizer

// A flat grey image with a band of random colours starting at `noiseStart`.
QImage greyWithNoise(const QSize& size, int noiseStart) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    // The fixed seed yields the same noise in each run, so the chosen crop is repeatable.
    QRandomGenerator random(42);
    // The band is at most 100 columns wide, like the crop in the test below, so just one offset
    // catches all of it. The upper limit of bounded is exclusive, so the random value stays within
    // the 24 colour bits and the OR makes the pixel opaque.
    for (int y = 0; y < size.height(); ++y)
        for (int x = noiseStart; x < std::min(size.width(), noiseStart + 100); ++x)
            image.setPixel(x, y, 0xFF000000u | random.bounded(0x1000000u));
    return image;
}

TEST(KDImageStoreEntropyResizer, CropsWhereThePictureIsBusiest) {
    struct Case {
        QSize source;
        int noiseStart;
    };
    // The last case needs the final step, which stops exactly at the overflow (105).
    for (const Case& c :
         {Case{{200, 100}, 0}, Case{{200, 100}, 100}, Case{{300, 100}, 100}, Case{{205, 100}, 105}}) {
        const QImage source = greyWithNoise(c.source, c.noiseStart);
        const QImage result = KDImageStoreEntropyResizer().newImageByResizingImage(source, {100, 100}, 1);
        ASSERT_EQ(result.size(), QSize(100, 100));
        for (const QPoint p : {QPoint(0, 0), QPoint(37, 51), QPoint(99, 99)}) {
            // Source and target are equally high, so nothing is scaled and pixels can be compared
            // exactly: with noise from 105 on, result (37, 51) must be source (142, 51).
            EXPECT_EQ(QColor(result.pixel(p)), QColor(source.pixel(p + QPoint(c.noiseStart, 0))))
                << "noise at " << c.noiseStart << ", pixel " << p.x() << "," << p.y();
        }
    }
}

TEST(KDImageStoreEntropyResizer, TriesOffsetsTenApartEndingAtTheOverflow) {
    // Steps of ten alone would miss the far edge when the overflow is no multiple of ten: 25 gives
    // 0, 10, 20 and then 25 itself. A negative overflow still yields offset 0, so there is at
    // least one candidate to crop.
    const QList<std::pair<int, QList<int>>> cases = {
        {0, {0}}, {5, {0, 5}}, {20, {0, 10, 20}}, {25, {0, 10, 20, 25}}, {-3, {0}}};
    for (const auto& [overflow, expected] : cases)
        EXPECT_EQ(KDImageStoreEntropyResizer::offsets(overflow), expected) << overflow;
}

TEST(KDImageStoreEntropyResizer, CountsColoursByTheirFoldedSevenBitKey) {
    struct Case {
        QList<QColor> pixels;
        int count;
    };
    // Each channel loses its low bit, and the remaining seven bits sit only four places apart in
    // the key, so they overlap: red 2 becomes 1, green 32 becomes 16, and a 1 moved up four places
    // is also 16. 255 and 254 both become 127 and count once.
    const QList<Case> cases = {
        {{QColor(0, 0, 0), QColor(1, 1, 1)}, 1}, // the low bit is dropped
        {{QColor(0, 0, 0), QColor(2, 0, 0), QColor(0, 2, 0), QColor(0, 0, 2)}, 4},
        {{QColor(2, 0, 0), QColor(0, 32, 0)}, 1}, // red and green keys overlap
        {{QColor(0, 2, 0), QColor(0, 0, 32)}, 1}, // as do green and blue
        {{QColor(255, 255, 255), QColor(254, 254, 254), QColor(10, 20, 30)}, 2},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        for (const QColor& color : c.pixels)
            bytes.append(char(color.red()))
                .append(char(color.green()))
                .append(char(color.blue()))
                .append('\0');
        // The length passed is the number of pixels, not of bytes: two pixels take eight bytes,
        // the fourth of each being padding.
        EXPECT_EQ(KDImageStoreEntropyResizer::numberOfColorsWithData(
                      reinterpret_cast<const uchar*>(bytes.constData()), c.pixels.size()),
                  c.count);
    }
}

// MARK: Decoding and encoding

// A 1 x 1 GIF: the image library reads GIF but cannot write it.
const QByteArray TinyGIF = QByteArray::fromHex("474946383961010001008000"
                                               "00ffffff0000002c00000000"
                                               "010001000002024401003b");

TEST(KDImageStoreCoding, DecodesCompleteImagesAndNamesTheirTypes) {
    const QImage source = twoHalves({40, 30}, Qt::Horizontal);
    struct Case {
        const char* name;
        QByteArray data;
        QSize size;
        QString mimeType;
    };
    const QList<Case> cases = {
        {"PNG", encoded(source, "PNG"), source.size(), u"image/png"_qs},
        {"JPEG", encoded(source, "JPEG"), source.size(), u"image/jpeg"_qs},
        {"BMP", encoded(source, "BMP"), source.size(), u"image/bmp"_qs},
        {"GIF", TinyGIF, {1, 1}, u"image/gif"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KDImageStore::imageWithData(c.data).size(), c.size) << c.name;
        EXPECT_EQ(KDImageStore::imageFormatWithData(c.data), c.mimeType) << c.name;
    }
    // PNG is lossless, so the pixels must come back unchanged. The conversion is needed because
    // the decoder may pick another format, and QImage treats images of different formats as
    // unequal.
    EXPECT_EQ(
        KDImageStore::imageWithData(KDImageStore::encodePNGImage(source)).convertToFormat(source.format()),
        source);
    const QByteArray jpeg = KDImageStore::encodeJPEGImage(source, KDImageStore::VariantJPEGQuality);
    EXPECT_EQ(KDImageStore::imageFormatWithData(jpeg), u"image/jpeg"_qs);
    EXPECT_LT(jpeg.size(), KDImageStore::encodeJPEGImage(source, 1.0).size());
}

TEST(KDImageStoreCoding, RejectsTruncatedAndForeignBytes) {
    // Noise compresses badly, so the files are long and a cut in the middle falls amid the pixel
    // data.
    const QImage source = greyWithNoise({120, 80}, 0);
    const QByteArray png = encoded(source, "PNG");
    const QByteArray jpeg = encoded(source, "JPEG");
    // Forty bytes hold the PNG signature and header chunk, 33 bytes together, and little more.
    // Taking two bytes off the JPEG removes just its end marker; the pixel data is all there, so
    // the missing end alone must be enough to refuse it.
    const QList<std::pair<const char*, QByteArray>> bad = {
        {"empty", {}},
        {"text", "<html>not found</html>"},
        {"png cut in half", png.left(png.size() / 2)},
        {"png header only", png.left(40)},
        {"jpeg without its end", jpeg.chopped(2)},
        {"jpeg cut in half", jpeg.left(jpeg.size() / 2)},
    };
    for (const auto& [name, data] : bad)
        EXPECT_TRUE(KDImageStore::imageWithData(data).isNull()) << name;
    EXPECT_TRUE(KDImageStore::imageFormatWithData("<html>not found</html>").isEmpty());
    // Padding after the end marker is accepted, so a completeness check cannot simply look at the
    // last two bytes.
    EXPECT_FALSE(KDImageStore::imageWithData(jpeg + QByteArray(16, '\0')).isNull()) << "zero padding";
    EXPECT_TRUE(KDImageStore::encodePNGImage(QImage()).isEmpty());
}

// MARK: Cache keys

TEST(KDImageStoreKeys, KeepVariantsApartFromTheNaturalSize) {
    const QUrl url(u"http://example.com/poster.jpg?id=7"_qs);
    const QString absolute = url.toString(QUrl::FullyEncoded);
    struct Case {
        QSizeF size;
        int type;
        QString memoryKey;
        QString diskURL;
    };
    // A size with neither side above zero means the natural size: the key is the bare URL and the
    // type is ignored, as {-1, -5} with type 1 shows. One positive side is enough for a variant,
    // as in 100 x 0. Sizes carry six decimals; the memory key has them in front, the disk URL
    // behind the query.
    const QList<Case> cases = {
        {{0, 0}, 0, absolute, absolute},
        {{-1, -5}, 1, absolute, absolute},
        {{120, 180},
         0,
         u"120.000000x180.000000:0-"_qs + absolute,
         absolute + u"_isw120.000000_ish180.000000_ishrt0"_qs},
        {{100, 0},
         1,
         u"100.000000x0.000000:1-"_qs + absolute,
         absolute + u"_isw100.000000_ish0.000000_ishrt1"_qs},
        {{0.5, 33.25},
         2,
         u"0.500000x33.250000:2-"_qs + absolute,
         absolute + u"_isw0.500000_ish33.250000_ishrt2"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KDImageStore::memoryCacheKey(url, c.size, c.type), c.memoryKey);
        EXPECT_EQ(KDImageStore::diskCacheURL(url, c.size, c.type).toString(QUrl::FullyEncoded), c.diskURL);
    }
}

} // namespace
