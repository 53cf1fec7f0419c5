/*
 * Turns a requested size, a content URL or a JSON reply into the values a frame grab and an image
 * lookup need, keeping no state between calls. A requested size feeds three places that must
 * agree: the decode width, the final canvas and the cache key. JSON replies are parsed to a map
 * first, and each address read from it passes one web URL check.
 */
#include "browse/QVImageGeneratorRules.h"

#include "platform/foundation/FileURL.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace QVImageGeneratorRules {

// Test the raw size: requestedSizeForSize() turns a negative pair into zeros, which would also
// match here.
bool isZeroSize(const QSizeF& size) {
    return size.width() == 0 && size.height() == 0;
}

QSizeF requestedSizeForSize(const QSizeF& size) {
    if (size.width() < 0 && size.height() < 0)
        return QSizeF(0, 0);
    return size;
}

int grabWidth(const QSizeF& requestedSize) {
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined; negative widths become 0.
    return int(std::clamp(std::round(requestedSize.width()), 0.0, 65535.0));
}

QImage finalImage(const QImage& frame, const QSizeF& requestedSize) {
    if (frame.isNull() || frame.width() <= 0)
        return {};
    const double width = std::round(requestedSize.width());
    const double height = std::round(requestedSize.height());
    // The negated test also catches NaN, and the upper limit bounds the canvas allocation.
    if (!(width > 0 && height > 0) || width > 16384 || height > 16384)
        return frame;
    QImage canvas(int(width), int(height), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const double drawnHeight = std::round(width * frame.height() / frame.width());
    // A 1600x900 frame on a 400x300 canvas is drawn 225 high; y is 37.5 rounded to 38, so the top
    // lands at 37. A drawn height of 360 gives y 0 and top -60, cropping the top.
    const double y = height - drawnHeight > 0 ? std::round((height - drawnHeight) * 0.5) : 0;
    // The band is placed counting from the bottom edge.
    const QRectF target(0, height - y - drawnHeight, width, drawnHeight);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
    return canvas;
}

QUrl thumbnailCacheURL(const QUrl& contentURL, const QSizeF& requestedSize) {
    const QByteArray escaped = QUrl::toPercentEncoding(contentURL.toString(QUrl::FullyEncoded));
    const auto side = [](double value) { return QString::asprintf("%f", double(float(value))); };
    // One arg() call fills all three places in a single pass, so percent sequences in the escaped
    // URL aren't mistaken for place markers.
    const QString text = u"cache://thumbnail?url=%1&w=%2&h=%3"_s.arg(QString::fromLatin1(escaped),
                                                                     side(requestedSize.width()),
                                                                     side(requestedSize.height()));
    return QUrl(text, QUrl::StrictMode);
}

bool grabsWithGStreamer(const QUrl& contentURL) {
    // Taking the suffix from the path alone ignores any query.
    const QString suffix = QFileInfo(contentURL.path()).suffix().toLower();
    return suffix == u"mov"_s || suffix == u"mp4"_s;
}

bool canGrabFrom(const QUrl& contentURL) {
    if (!contentURL.isLocalFile())
        return !contentURL.scheme().isEmpty();
    struct stat info {};
    const QByteArray path = platform::FileURL::pathOf(contentURL);
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

std::optional<QVariantMap> imageListFromData(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty())
        return std::nullopt;
    return document.object().toVariantMap();
}

static std::optional<QUrl> webURL(const QVariant& value) {
    // Without this check toString() would turn numbers into text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        return std::nullopt;
    return url;
}

std::optional<QUrl> imageURLInList(const QVariantMap& list, const QString& name) {
    return webURL(list.value(name));
}

QList<QUrl> imageURLsInList(const QVariantMap& list) {
    QList<QUrl> urls;
    // Unusable values are skipped; duplicates stay.
    for (const QVariant& value : list) {
        if (auto url = webURL(value))
            urls.append(*url);
    }
    return urls;
}

} // namespace QVImageGeneratorRules
