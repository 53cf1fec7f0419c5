#pragma once
// What an image generator tells its delegate, on the main thread. The failure message
// is optional: the default does not answer. The block delegate turns both into one
// call of a handler (image, item, URL, error), the error never set.

#include "catalogue/QVItem.h"
#include "platform/foundation/Error.h"

#include <QImage>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QVImageGenerator;

class QVImageGeneratorDelegate {
public:
    virtual ~QVImageGeneratorDelegate() = default;
    // `url`: the image's URL for artwork, the video's content URL for a frame.
    virtual void imageGeneratorDidGenerateImage(QVImageGenerator& generator, const QImage& image,
                                                const std::shared_ptr<QVItem>& item, const QUrl& url) = 0;
    // Returns false when not answered. `item` may be null after a failed preparation.
    virtual bool imageGeneratorDidFailToGenerateImageForItem(QVImageGenerator& generator,
                                                             const std::shared_ptr<QVItem>& item) {
        (void)generator;
        (void)item;
        return false;
    }
};

class QVImageGeneratorBlockDelegate : public QVImageGeneratorDelegate {
public:
    using Handler = std::function<void(const QImage& image, const std::shared_ptr<QVItem>& item, const QUrl& url,
                                       const std::optional<platform::Error>& error)>;

    explicit QVImageGeneratorBlockDelegate(Handler handler) : m_handler(std::move(handler)) {}
    void imageGeneratorDidGenerateImage(QVImageGenerator&, const QImage& image, const std::shared_ptr<QVItem>& item,
                                        const QUrl& url) override {
        if (m_handler)
            m_handler(image, item, url, std::nullopt);
    }
    bool imageGeneratorDidFailToGenerateImageForItem(QVImageGenerator&, const std::shared_ptr<QVItem>& item) override {
        if (m_handler)
            m_handler(QImage(), item, QUrl(), std::nullopt);
        return true;
    }

private:
    Handler m_handler;
};
