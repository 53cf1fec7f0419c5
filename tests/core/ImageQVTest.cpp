#include "core/ImageQV.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The size in points that a PNG's resolution gives (72 points per inch).
QSizeF pointSizeOfPng(const QImage& decoded) {
    const double dpiX = decoded.dotsPerMeterX() * 0.0254;
    const double dpiY = decoded.dotsPerMeterY() * 0.0254;
    return {decoded.width() * 72.0 / dpiX, decoded.height() * 72.0 / dpiY};
}

QImage patternedImage(QSize pixels, qreal devicePixelRatio) {
    QImage image(pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, pixels.width() / 2, pixels.height(), QColor(10, 200, 30, 255));
    painter.fillRect(pixels.width() / 2, 0, pixels.width() / 2, pixels.height() / 2, QColor(0, 0, 255, 128));
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

TEST(ImageQV, PngKeepsPixelsAndPointSize) {
    for (const qreal ratio : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = patternedImage({60, 30}, ratio);
        const QByteArray png = ImageQV::PNGData(image);
        ASSERT_TRUE(png.startsWith("\x89PNG"));

        const QImage decoded = QImage::fromData(png, "PNG");
        ASSERT_EQ(decoded.size(), image.size());
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32),
                  image.convertToFormat(QImage::Format_ARGB32));
        const QSizeF points = pointSizeOfPng(decoded);
        EXPECT_NEAR(points.width(), image.width() / ratio, 0.01);
        EXPECT_NEAR(points.height(), image.height() / ratio, 0.01);
    }
}

TEST(ImageQV, PngOfNullImageIsEmpty) {
    EXPECT_TRUE(ImageQV::PNGData(QImage()).isEmpty());
}

TEST(ImageQV, ImageWithSize) {
    const QImage image = ImageQV::imageWithSize({10.5, 4}, 2.0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(21, 8));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_TRUE(image.hasAlphaChannel());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;

    EXPECT_EQ(ImageQV::imageWithSize({3.2, 1}).size(), QSize(4, 1)) << "pixel sizes round up";
}

TEST(ImageQV, ImageWithUnusableSizeIsNull) {
    const struct {
        QSizeF size;
        qreal ratio;
    } rows[] = {
        {{0, 10}, 1.0}, {{10, -1}, 1.0}, {{10, 10}, 0.0}, {{qQNaN(), 10}, 1.0}, {{1e12, 1e12}, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.size.width() << "x" << row.size.height() << "@" << row.ratio);
        EXPECT_TRUE(ImageQV::imageWithSize(row.size, row.ratio).isNull());
    }
}

} // namespace
