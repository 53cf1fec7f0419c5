// The image store's image operations: decoding, encoding, format sniffing and its own fill and
// fit resizing. All reentrant, for use on any thread.

#include "core/kd/KDImageStore.h"

#include "core/kd/KDImageCanvas.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

struct FormatInfo {
    QByteArrayView readerFormat;
    QLatin1StringView mimeType;
};

// The MIME types of the formats the image reader names, where they differ from a plain lookup.
constexpr FormatInfo KnownFormats[] = {
    {"png", "image/png"_L1},   {"jpeg", "image/jpeg"_L1}, {"jpg", "image/jpeg"_L1},
    {"gif", "image/gif"_L1},   {"bmp", "image/bmp"_L1},   {"ico", "image/vnd.microsoft.icon"_L1},
    {"webp", "image/webp"_L1}, {"tiff", "image/tiff"_L1},
};

// JPEG decoders fill in missing scan lines silently, so a JPEG counts as complete only when it
// ends with its end-of-image marker (trailing zero padding allowed).
bool isComplete(const QByteArray& data, const QByteArray& format) {
    if (format != "jpeg" && format != "jpg")
        return true;
    qsizetype end = data.size();
    while (end > 0 && data.at(end - 1) == '\0')
        --end;
    // The casts matter where char is signed, as 0xFF would then compare as -1. Bytes FF D9 00 00
    // pass: end drops from 4 to 2.
    return end >= 2 && uchar(data.at(end - 2)) == 0xFF && uchar(data.at(end - 1)) == 0xD9;
}

QByteArray readerFormat(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer);
}

// Returns the encoded bytes, or nothing for a null image or a failed write, so partial output
// never reaches the caller.
QByteArray encode(const QImage& image, const char* format, int quality) {
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return data;
}

struct Placement {
    double scale = 1;
    QPointF offset;
};

// Works out the scale and the centring offset, in target pixels. For a 400x200 source and a
// 100x100 target, sx is 0.25 and sy is 0.5. Fill takes 0.5 and offset (50, 0), cutting 50 pixels
// from each side. Fit takes 0.25 and offset (0, -25), which moves the image down and leaves 25
// pixels free above and below. Any other type draws at natural size from the top left corner.
Placement placementFor(const QSizeF& source, const QSizeF& target, int resizingType) {
    const double sx = target.width() / source.width();
    const double sy = target.height() / source.height();
    const QPointF horizontal((source.width() * sy - target.width()) / 2, 0);
    const QPointF vertical(0, (source.height() * sx - target.height()) / 2);
    switch (resizingType) {
    case KDImageResizingTypeFill:
        return sy > sx ? Placement{sy, horizontal} : Placement{sx, vertical};
    case KDImageResizingTypeFit:
        return sy > sx ? Placement{sx, vertical} : Placement{sy, horizontal};
    default:
        return {};
    }
}

} // namespace

QImage KDImageStore::imageWithData(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation metadata is not applied, so the pixels keep their stored order.
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format.isEmpty() || !isComplete(data, format))
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QByteArray KDImageStore::encodePNGImage(const QImage& image) {
    return encode(image, "png", -1);
}

QByteArray KDImageStore::encodeJPEGImage(const QImage& image, double quality) {
    // Rounding matters because 0.29 * 100 is slightly below 29 in binary and a plain cast would
    // give 28. Qualities outside 0 to 1 are clamped first.
    const int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    return encode(image, "jpeg", percent);
}

QString KDImageStore::imageFormatWithData(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    const QByteArray format = readerFormat(data);
    if (format.isEmpty())
        return {};
    for (const FormatInfo& known : KnownFormats) {
        if (known.readerFormat == format)
            return known.mimeType;
    }
    // Formats outside the table are looked up by content, and a result that is not an image type
    // becomes an empty string.
    const QMimeType type = QMimeDatabase().mimeTypeForData(data);
    return type.name().startsWith("image/"_L1) ? type.name() : QString();
}

QImage KDImageStore::resizeImage(const QImage& image, const QSizeF& size, int resizingType) const {
    if (image.isNull())
        return {};
    // A custom resizer goes first; when it returns a null image, the built-in resizing takes over,
    // so its failure is not final.
    if (const auto custom = resizer()) {
        if (QImage resized = custom->newImageByResizingImage(image, size, resizingType); !resized.isNull())
            return resized;
    }
    return newImageByResizingImage(image, size, resizingType);
}

QImage KDImageStore::newImageByResizingImage(const QImage& image, const QSizeF& size, int resizingType) {
    if (image.isNull())
        return {};
    QImage canvas = KDImageCanvas::make(size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return {};
    // Uses the canvas's own whole-pixel size, since the requested size may have fractions.
    const Placement placement = placementFor(QSizeF(image.size()), QSizeF(canvas.size()), resizingType);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-placement.offset);
    painter.scale(placement.scale, placement.scale);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(image.size())), image);
    // Painting must end before the canvas is handed back, so that no active painter still refers
    // to it.
    painter.end();
    return canvas;
}
