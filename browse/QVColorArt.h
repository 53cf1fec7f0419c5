#pragma once
// The four colours of an item's artwork as the application keeps them: computed on a
// 32×32-pixel copy whatever the screen (so that cached colours agree across
// displays), archivable under "backgroundColor", "primaryColor", "secondaryColor" and
// "detailColor" (each four doubles: red, green, blue, alpha) and cached per image URL
// in the key-value cache, without expiry. Immutable once made; any thread.

#include "platform/foundation/KeyedArchiver.h"

#include <QColor>
#include <QImage>
#include <QUrl>

#include <functional>
#include <memory>

class QVKVCache;

class QVColorArt : public platform::Archivable {
public:
    using Completion = std::function<void(const std::shared_ptr<QVColorArt>& colorArt)>;
    static constexpr int ScaledSide = 32;

    QVColorArt() = default;
    QVColorArt(QColor background, QColor primary, QColor secondary, QColor detail);

    [[nodiscard]] QColor backgroundColor() const { return m_background; }
    [[nodiscard]] QColor primaryColor() const { return m_primary; }
    [[nodiscard]] QColor secondaryColor() const { return m_secondary; }
    [[nodiscard]] QColor detailColor() const { return m_detail; }

    // Synchronous analysis; it draws and reads pixels, so run it off the main thread.
    [[nodiscard]] static std::shared_ptr<QVColorArt> colorArtWithImage(const QImage& image);
    // The colours cached for `url` ("color-art:" and the URL), else the analysis of
    // `image` on the high-priority queue, cached then. The completion, when given,
    // runs on the main queue. Nothing at all happens without a URL.
    static void colorArtWithImage(const QImage& image, const QUrl& url, Completion completion = {});
    static void colorArtWithImage(const QImage& image, const QUrl& url, QVKVCache& cache, Completion completion);
    [[nodiscard]] static QString cacheKeyWithURL(const QUrl& url);

    // Keyed archiving; registerArchiveClass() runs once before the first read.
    static constexpr QLatin1StringView ArchiveClassName{"QVColorArt"};
    static void registerArchiveClass();
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    [[nodiscard]] static std::shared_ptr<QVColorArt> decode(const QVariantMap& map);

private:
    QColor m_background, m_primary, m_secondary, m_detail;
};
