#include "browse/QVImageGenerator.h"

#include "core/kd/KDImageStore.h"

namespace {

std::shared_ptr<KDImageStore>& customStore() {
    static std::shared_ptr<KDImageStore> store;
    return store;
}

} // namespace

const std::shared_ptr<KDImageStore>& QVImageGenerator::imageStore() {
    return customStore() ? customStore() : KDImageStore::sharedStore();
}

QVImageGenerator::QVImageGenerator(QVImageGeneratorDelegate* delegate) : m_delegate(delegate) {}

QVImageGenerator::~QVImageGenerator() {
    cancel();
}

void QVImageGenerator::setImageStore(std::shared_ptr<KDImageStore> store) {
    customStore() = std::move(store);
}

void QVImageGenerator::cancel() {
    if (m_request)
        m_request->cancel();
    m_request = nullptr;
    m_item = nullptr;
}

void QVImageGenerator::generateImageForItem(const std::shared_ptr<QVItem>& item, const QSizeF& size) {
    cancel();
    m_item = item;
    if (!item)
        return;
    std::optional<QUrl> url = item->imageURL();
    if (size.width() > 0 && size.height() > 0)
        if (auto sized = item->imageURLWithPreferredSize(size); sized && !sized->isEmpty())
            url = sized;
    if (!url || url->isEmpty()) {
        fail(item);
        return;
    }
    const QSizeF requested = size.width() > 0 && size.height() > 0 ? size : QSizeF();
    // The store answers at once from memory: the request is then empty.
    m_request = imageStore()->requestImageWithURL(
        *url, requested, KDImageResizingTypeFill,
        [this, item](const QImage& image, const QUrl& from, const std::optional<platform::Error>&) {
            if (m_item != item)
                return;
            m_request = nullptr;
            if (image.isNull())
                fail(item);
            else if (m_delegate)
                m_delegate->imageGeneratorDidGenerateImage(this, image, item, from);
        });
}

void QVImageGenerator::fail(const std::shared_ptr<QVItem>& item) {
    if (m_delegate)
        m_delegate->imageGeneratorDidFailToGenerateImageForItem(this, item);
}
