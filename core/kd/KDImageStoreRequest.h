#pragma once
// One caller's request for an image: the wanted size and resizing type, and where the result
// goes (the completion handler, else the delegate). Cancelling only keeps the result from being
// delivered; the shared fetch goes on for the others.
//
// Made and delivered on the main thread; cancel() may be called from any thread.

#include "core/kd/KDImageStoreDelegate.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class KDImageStoreRequest {
public:
    using CompletionHandler = std::function<void(const QImage& image, const QUrl& url,
                                                 const std::optional<platform::Error>& error)>;

    KDImageStoreRequest(const QSizeF& size, int resizingType, std::weak_ptr<KDImageStoreDelegate> delegate,
                        CompletionHandler completionHandler);

    // A side of 0 or below is not given.
    [[nodiscard]] QSizeF size() const { return m_size; }
    void setSize(const QSizeF& size) { m_size = size; }
    [[nodiscard]] int resizingType() const { return m_resizingType; }
    [[nodiscard]] const std::weak_ptr<KDImageStoreDelegate>& delegate() const { return m_delegate; }
    [[nodiscard]] const CompletionHandler& completionHandler() const { return m_completionHandler; }

    // Whether a side is given, so that the image is resized before delivery.
    [[nodiscard]] bool requiresResizing() const { return m_size.width() > 0 || m_size.height() > 0; }

    void cancel() { m_cancelled = true; }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

private:
    QSizeF m_size;
    int m_resizingType = 0;
    std::weak_ptr<KDImageStoreDelegate> m_delegate;
    CompletionHandler m_completionHandler;
    std::atomic<bool> m_cancelled = false;
};
