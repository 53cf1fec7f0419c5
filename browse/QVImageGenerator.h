#pragma once
// One picture for one item, reported to its delegate on the main thread. For now only
// the item's own image URL is tried, fetched through the image store at the pixel size
// asked for; the catalogue's image list and frames of the video come with the item pages.
// A generator serves one item at a time: asking for another, or cancel(), drops the
// answer of the earlier one. Main thread only.

#include "catalogue/QVItem.h"

#include <QImage>
#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <memory>

class KDImageStore;
class KDImageStoreRequest;
class QVImageGenerator;

class QVImageGeneratorDelegate {
public:
    virtual ~QVImageGeneratorDelegate() = default;
    virtual void imageGeneratorDidGenerateImage(QVImageGenerator* generator, const QImage& image,
                                                const std::shared_ptr<QVItem>& item, const QUrl& url) = 0;
    virtual void imageGeneratorDidFailToGenerateImageForItem(QVImageGenerator*, const std::shared_ptr<QVItem>&) {}
};

class QVImageGenerator {
public:
    // The delegate is not owned and must outlive the generator (or cancel it first).
    explicit QVImageGenerator(QVImageGeneratorDelegate* delegate = nullptr);
    ~QVImageGenerator();
    QVImageGenerator(const QVImageGenerator&) = delete;
    QVImageGenerator& operator=(const QVImageGenerator&) = delete;

    // The store images come from; the shared store by default (tests give their own).
    static void setImageStore(std::shared_ptr<KDImageStore> store);
    [[nodiscard]] static const std::shared_ptr<KDImageStore>& imageStore();

    void setDelegate(QVImageGeneratorDelegate* delegate) { m_delegate = delegate; }
    const std::shared_ptr<QVItem>& item() const { return m_item; }
    // Sides of 0 or below: the image's own size.
    void generateImageForItem(const std::shared_ptr<QVItem>& item, const QSizeF& size);
    void cancel();

    // Fetching image lists ahead of time comes with the item pages; nothing yet.
    static void prefetchImagesWithImdbIDs(const QStringList& imdbIDs) { (void)imdbIDs; }

private:
    void fail(const std::shared_ptr<QVItem>& item);

    QVImageGeneratorDelegate* m_delegate = nullptr;
    std::shared_ptr<QVItem> m_item;
    std::shared_ptr<KDImageStoreRequest> m_request;
};
