#pragma once
// The image store's memory cache: decoded images by cache key, and the time each key was last
// looked up. There is no size limit; images that nobody else holds and that were not used
// lately are dropped by collectGarbage().
//
// Thread-safe: one mutex guards the images and the stamps, and is held across a whole
// collection, so a lookup never copies out an image that is being dropped.

#include <QHash>
#include <QImage>
#include <QString>

#include <mutex>
#include <optional>

class KDImageMemoryCache {
public:
    // How long, in seconds, a looked-up key protects an image that only the cache holds.
    static constexpr qint64 UnusedImageLifetime = 60;

    // The image under `key`, or a null image. Does not stamp a use.
    [[nodiscard]] QImage image(const QString& key) const;
    [[nodiscard]] bool contains(const QString& key) const;
    [[nodiscard]] qsizetype count() const;

    // Puts `image` under `key`, without stamping a use.
    void insert(const QString& key, const QImage& image);
    // Puts `image` under `key` and stamps its use at `now`, both under the lock.
    void insertAndStamp(const QString& key, const QImage& image, qint64 now);

    // Records that `key` was used at `now` (whole seconds since 1970).
    void stamp(const QString& key, qint64 now);
    [[nodiscard]] std::optional<qint64> lastUse(const QString& key) const;

    // Drops every image (the stamps stay).
    void removeAllImages();

    // Drops each image held by this cache alone whose key has no stamp, or a stamp more than
    // UnusedImageLifetime seconds before `now`. Returns how many went.
    qsizetype collectGarbage(qint64 now);

private:
    mutable std::mutex m_mutex;
    QHash<QString, QImage> m_images;
    QHash<QString, qint64> m_lastUse;
};
