/*
 * Keeps images and use stamps in two separate hashes, so a key may be in one and not in the other.
 * Lookups hand out QImage copies that share pixels with the cached one, and collectGarbage() reads
 * that sharing as a sign of use elsewhere. Only images without such a sharer are judged by their
 * stamp.
 */
#include "core/kd/KDImageMemoryCache.h"

QImage KDImageMemoryCache::image(const QString& key) const {
    const std::lock_guard lock(m_mutex);
    return m_images.value(key);
}

bool KDImageMemoryCache::contains(const QString& key) const {
    const std::lock_guard lock(m_mutex);
    return m_images.contains(key);
}

qsizetype KDImageMemoryCache::count() const {
    const std::lock_guard lock(m_mutex);
    return m_images.size();
}

void KDImageMemoryCache::insert(const QString& key, const QImage& image) {
    // A null image is refused because image() answers a miss with one.
    if (image.isNull())
        return;
    const std::lock_guard lock(m_mutex);
    m_images.insert(key, image);
}

void KDImageMemoryCache::insertAndStamp(const QString& key, const QImage& image, qint64 now) {
    if (image.isNull())
        return;
    const std::lock_guard lock(m_mutex);
    m_images.insert(key, image);
    m_lastUse.insert(key, now);
}

void KDImageMemoryCache::stamp(const QString& key, qint64 now) {
    const std::lock_guard lock(m_mutex);
    m_lastUse.insert(key, now);
}

std::optional<qint64> KDImageMemoryCache::lastUse(const QString& key) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_lastUse.constFind(key);
    if (found == m_lastUse.cend())
        return std::nullopt;
    return *found;
}

void KDImageMemoryCache::removeAllImages() {
    const std::lock_guard lock(m_mutex);
    m_images.clear();
}

qsizetype KDImageMemoryCache::collectGarbage(qint64 now) {
    const std::lock_guard lock(m_mutex);
    qsizetype removed = 0;
    for (auto it = m_images.begin(); it != m_images.end();) {
        // A detached image has no other holder: no caller, view or pending delivery.
        const auto stamp = m_lastUse.constFind(it.key());
        // With `now` at 1000 the limit is 940: a stamp of 940 still protects the image, one of 939
        // does not.
        const bool unused = stamp == m_lastUse.cend() || *stamp < now - UnusedImageLifetime;
        if (it->isDetached() && unused) {
            // Its stamp is stale, so dropping it with the image changes no later decision.
            m_lastUse.remove(it.key());
            // erase() already yields the next entry, so only the other branch advances.
            it = m_images.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}
