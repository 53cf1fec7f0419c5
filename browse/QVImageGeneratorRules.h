#pragma once
// The image generator's rules as free functions: the size asked for, the final picture
// made from a video frame, the thumbnail's cache key, which files may be decoded and
// how the product service's image list is read. Pure; any thread.

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace QVImageGeneratorRules {

// Both sides 0: no size at all (the request fails).
[[nodiscard]] bool isZeroSize(const QSizeF& size);
// Both sides negative: the source's own size (0, 0); otherwise the size as given.
[[nodiscard]] QSizeF requestedSizeForSize(const QSizeF& size);
// The frame fitted to the canvas width and centred vertically on black; a frame taller
// than the canvas keeps its bottom edge and loses its top. The frame itself when a
// side of the canvas is not positive (the source's own size).
[[nodiscard]] QImage finalImage(const QImage& frame, const QSizeF& requestedSize);
// The width a grab decodes its frame to: the canvas width, which finalImage() keeps;
// 0 (the video's own width) when no width is asked.
[[nodiscard]] int grabWidth(const QSizeF& requestedSize);
// The image-store key of a video's frame at a size: the content URL's text escaped
// whole, so that URLs with spaces, "#", "&" or non-ASCII text never share a key.
[[nodiscard]] QUrl thumbnailCacheURL(const QUrl& contentURL, const QSizeF& requestedSize);
// Whether GStreamer takes the frame ("mov" or "mp4", in any case); libvlc otherwise.
[[nodiscard]] bool grabsWithGStreamer(const QUrl& contentURL);
// Local files must be non-empty regular files (a FIFO would block any decoder);
// remote URLs are left to the decoders.
[[nodiscard]] bool canGrabFrom(const QUrl& contentURL);
// A reply body that is a JSON object with at least one entry.
[[nodiscard]] std::optional<QVariantMap> imageListFromData(const QByteArray& data);
// The list's value under `name` when it is an http or https URL; nothing otherwise.
[[nodiscard]] std::optional<QUrl> imageURLInList(const QVariantMap& list, const QString& name);
// Every http or https URL of the list, in key order.
[[nodiscard]] QList<QUrl> imageURLsInList(const QVariantMap& list);

} // namespace QVImageGeneratorRules
