/*
 * Works out the four colours of an image and keeps the result in a key-value cache under a key
 * made from the image's URL. A request looks in the cache first: a hit is unarchived and handed
 * over, a miss goes to a global queue where the image is analysed, archived into the cache and
 * then handed over. Both ways end in deliverOnMain, so the caller sees no difference but time. The
 * object holds only its four colours, and encode and decode use the same four keys, so stored
 * entries stay readable only while these strings stay as they are.
 */
#include "browse/QVColorArt.h"

#include "browse/QVArtColors.h"
#include "core/QVKVCache.h"
#include "platform/dispatch/DispatchQueue.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr QLatin1StringView BackgroundKey{"backgroundColor"};
constexpr QLatin1StringView PrimaryKey{"primaryColor"};
constexpr QLatin1StringView SecondaryKey{"secondaryColor"};
constexpr QLatin1StringView DetailKey{"detailColor"};

// An invalid colour is stored as a null value, not as black; decodeColor finds no four parts in it
// and gives an invalid colour back. Opaque red becomes 1.0, 0.0, 0.0, 1.0.
QVariant encodeColor(const QColor& color) {
    if (!color.isValid())
        return {};
    const QColor rgb = color.toRgb();
    return QVariantList{double(rgb.redF()), double(rgb.greenF()), double(rgb.blueF()), double(rgb.alphaF())};
}

QColor decodeColor(const QVariant& value) {
    const QVariantList parts = value.toList();
    if (parts.size() != 4)
        return {};
    float components[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double component = parts.at(i).toDouble(&ok);
        // Written as a negated range test so that NaN, which fails both comparisons, is turned
        // away too.
        if (!ok || !(component >= 0.0 && component <= 1.0))
            return {};
        components[i] = float(component);
    }
    return QColor::fromRgbF(components[0], components[1], components[2], components[3]);
}

void deliverOnMain(const QVColorArt::Completion& completion, std::shared_ptr<QVColorArt> colorArt) {
    if (!completion)
        return;
    platform::DispatchQueue::main()->async([completion, colorArt = std::move(colorArt)] { completion(colorArt); });
}

} // namespace

QVColorArt::QVColorArt(QColor background, QColor primary, QColor secondary, QColor detail)
    : m_background(std::move(background))
    , m_primary(std::move(primary))
    , m_secondary(std::move(secondary))
    , m_detail(std::move(detail)) {}

std::shared_ptr<QVColorArt> QVColorArt::colorArtWithImage(const QImage& image) {
    const QVArtColors colors(image, QSize(ScaledSide, ScaledSide));
    return std::make_shared<QVColorArt>(colors.backgroundColor(), colors.primaryColor(), colors.secondaryColor(),
                                        colors.detailColor());
}

QString QVColorArt::cacheKeyWithURL(const QUrl& url) {
    return u"color-art:"_s + url.toString(QUrl::FullyEncoded);
}

void QVColorArt::colorArtWithImage(const QImage& image, const QUrl& url, Completion completion) {
    colorArtWithImage(image, url, QVKVCache::sharedCache(), std::move(completion));
}

void QVColorArt::colorArtWithImage(const QImage& image, const QUrl& url, QVKVCache& cache, Completion completion) {
    if (url.isEmpty())
        return;
    registerArchiveClass();
    const QString key = cacheKeyWithURL(url);
    cache.cachedObjectForKey(key, [image, key, &cache, completion](std::optional<QVariant> object, qint64, qint64) {
        // An entry that does not unarchive as a QVColorArt counts as a miss, so the analysis runs
        // and writes a new one under the same key.
        if (auto cached = object ? platform::KeyedArchiver::objectFrom<QVColorArt>(*object) : nullptr) {
            deliverOnMain(completion, std::move(cached));
            return;
        }
        // The cache is captured by reference through both steps, so it must outlive the lookup and
        // the analysis queued here.
        platform::DispatchQueue::global(platform::DispatchPriority::High)->async([image, key, &cache, completion] {
            auto colorArt = colorArtWithImage(image);
            cache.cacheObject(platform::KeyedArchiver::wrap(colorArt), key);
            deliverOnMain(completion, std::move(colorArt));
        });
    });
}

void QVColorArt::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& map) {
            return std::static_pointer_cast<platform::Archivable>(decode(map));
        });
    });
}

QVariantMap QVColorArt::encode() const {
    return {{BackgroundKey, encodeColor(m_background)},
            {PrimaryKey, encodeColor(m_primary)},
            {SecondaryKey, encodeColor(m_secondary)},
            {DetailKey, encodeColor(m_detail)}};
}

std::shared_ptr<QVColorArt> QVColorArt::decode(const QVariantMap& map) {
    return std::make_shared<QVColorArt>(decodeColor(map.value(BackgroundKey)), decodeColor(map.value(PrimaryKey)),
                                        decodeColor(map.value(SecondaryKey)), decodeColor(map.value(DetailKey)));
}
