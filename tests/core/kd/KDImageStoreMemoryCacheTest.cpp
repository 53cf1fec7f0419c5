// Garbage collection of the image store's memory cache.

#include "core/kd/KDImageMemoryCache.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A fixed clock: the cache takes the time as an argument, so an hour can pass without waiting.
constexpr qint64 Now = 1'700'000'000;

// Each call makes separate pixel data; an image shared between entries would count as held
// elsewhere.
QImage freshImage() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

TEST(KDImageStoreMemoryCache, CollectsOnlyImagesNobodyElseHoldsAndNobodyUsedLately) {
    struct Case {
        QString key;
        std::optional<qint64> secondsSinceUse; // none: never looked up
        bool heldElsewhere;
        bool survives;
    };
    const QList<Case> cases = {
        {u"never used"_qs, std::nullopt, false, false},
        {u"used 61 s ago"_qs, 61, false, false},
        {u"used 60 s ago"_qs, 60, false, true},
        {u"used just now"_qs, 0, false, true},
        {u"never used, held"_qs, std::nullopt, true, true},
        {u"used an hour ago, held"_qs, 3600, true, true},
    };
    KDImageMemoryCache cache;
    // Copies of a QImage share its pixel data, so this list is what keeps the held entries in use.
    // It must live until the collection below.
    QList<QImage> holders;
    for (const Case& c : cases) {
        cache.insert(c.key, freshImage());
        if (c.secondsSinceUse)
            cache.stamp(c.key, Now - *c.secondsSinceUse);
        if (c.heldElsewhere)
            holders.append(cache.image(c.key));
    }

    // The two are the unheld entries that were never used or used 61 s ago; 60 s is still within
    // the limit.
    EXPECT_EQ(cache.collectGarbage(Now), 2);
    for (const Case& c : cases)
        EXPECT_EQ(cache.contains(c.key), c.survives) << c.key.toStdString();
}

TEST(KDImageStoreMemoryCache, AnImageBecomesCollectableWhenItsLastHolderLetsGo) {
    KDImageMemoryCache cache;
    const QString key = u"poster"_qs;
    cache.insertAndStamp(key, freshImage(), Now);
    EXPECT_EQ(cache.lastUse(key), Now);

    // The optional allows the copy to be dropped midway with reset, which ends the sharing of the
    // pixel data.
    std::optional<QImage> holder = cache.image(key);
    EXPECT_EQ(cache.collectGarbage(Now + 3600), 0);
    holder.reset();
    EXPECT_EQ(cache.collectGarbage(Now + 30), 0) << "still recently used";
    EXPECT_EQ(cache.collectGarbage(Now + 3600), 1);
    EXPECT_TRUE(cache.image(key).isNull());
}

TEST(KDImageStoreMemoryCache, RemovingAllImagesKeepsNothingAndIgnoresNullImages) {
    KDImageMemoryCache cache;
    cache.insert(u"a"_qs, freshImage());
    // The null image is not stored, so the count below is 1 rather than 2.
    cache.insert(u"b"_qs, QImage());
    EXPECT_EQ(cache.count(), 1);
    cache.removeAllImages();
    EXPECT_EQ(cache.count(), 0);
}

} // namespace
