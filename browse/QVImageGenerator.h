#pragma once
// One picture for one item: a poster for a grid cell, a background for the item page,
// or a frame of the item's own video when the catalogue has none. Sources are tried in
// order: the item's image URL, the product service's image list, a frame through
// GStreamer (mov and mp4), a thumbnail through libvlc. Frames are cached in the image
// store per content URL and size; at most five grabs run at once in the process.
// Asking for a new item cancels the work for the old one, and a result for an item the
// generator no longer serves is dropped.
//
// Thread rules: the public members belong to the main thread; the delegate is told on
// the main thread, always after the call that asked returned. Thumbnail cache reads run
// one at a time on a background serial queue, grabs on the threads of QVFrameGrabSlots.
// Held by std::shared_ptr (create()); work in progress holds it weakly, and destruction
// cancels.

#include "browse/QVImageGeneratorDelegate.h"
#include "browse/QVImageList.h"

#include <QImage>
#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class KDImageStore;
class KDImageStoreRequest;
class QVImageList;
class QVKVCache;
class QVPlayableItem;
namespace platform::gst {
class FrameGrabCancel;
}
namespace platform::vlc {
class Thumbnailer;
}

struct QVImageGeneratorOptions {
    QUrl apiBaseURL;                         // QVAPI::defaultBaseURL() when empty
    QVKVCache* cache = nullptr;              // the shared key-value cache when null
    std::shared_ptr<KDImageStore> imageStore; // the shared store when null
    std::chrono::milliseconds grabDeadline{10000};
};

class QVImageGenerator : public std::enable_shared_from_this<QVImageGenerator> {
public:
    using Options = QVImageGeneratorOptions;
    // (image, item, URL, error): a failure has no image; the error is never set.
    using BlockHandler = std::function<void(const QImage& image, const std::shared_ptr<QVItem>& item,
                                            const QUrl& url, const std::optional<platform::Error>& error)>;
    static constexpr double FramePosition = 0.3;
    // How long a grab may run past its deadline (a pipeline taken down) before its slot
    // goes to the next grab.
    static constexpr std::chrono::milliseconds GrabOverrun{2000};

    [[nodiscard]] static std::shared_ptr<QVImageGenerator> create();
    [[nodiscard]] static std::shared_ptr<QVImageGenerator> create(Options options);
    // What create() without options uses (the application and tools set it at start-up).
    static void setDefaultOptions(Options options);
    // The image store of the default options (tests give their own; null: the shared one).
    static void setImageStore(std::shared_ptr<KDImageStore> store);
    // Opens the key-value cache and the image store the default options name, if they are
    // not open yet (any thread). Opening creates their SQLite files: the first generator
    // made on the main thread would otherwise wait for that.
    static void openDefaultStores();
    ~QVImageGenerator();
    QVImageGenerator(const QVImageGenerator&) = delete;
    QVImageGenerator& operator=(const QVImageGenerator&) = delete;

    void setDelegate(std::weak_ptr<QVImageGeneratorDelegate> delegate) { m_delegate = std::move(delegate); }
    [[nodiscard]] std::shared_ptr<QVItem> item() const;
    [[nodiscard]] QSizeF requestedSize() const { return m_requestedSize; }

    // Cancels everything; a zero size then fails at once. False when it failed.
    bool prepareWithItem(const std::shared_ptr<QVItem>& item, const QSizeF& size);
    // At the source's own size.
    void generateImageForItem(const std::shared_ptr<QVItem>& item);
    void generateImageForItem(const std::shared_ptr<QVItem>& item, const QSizeF& size);
    void generateBackgroundImageForItem(const std::shared_ptr<QVItem>& item);
    // Warms the image lists, the images and their colours, with the default options;
    // touches no generator. One request per identifier, at most four at once.
    static void prefetchImagesWithImdbIDs(const QStringList& imdbIDs);
    void cancel();

    // A new generator and adapter that live exactly until the one result is delivered;
    // the generator is returned weakly, for watching it go.
    static std::weak_ptr<QVImageGenerator> generateImageWithItem(const std::shared_ptr<QVItem>& item, BlockHandler handler);

private:
    explicit QVImageGenerator(Options options);

    [[nodiscard]] QString itemImdbID() const;
    void fetchNamedImage(const QString& name, std::function<void()> notFound);
    void fetchImageFromURL(const QUrl& url);
    bool generateImageFromContent();
    void grabFrame(const QUrl& contentURL);
    // What a queued grab needs once it holds a slot; it holds the generator weakly.
    struct FrameGrab {
        std::weak_ptr<QVImageGenerator> generator;
        std::shared_ptr<QVItem> item;
        QUrl contentURL;
        QUrl cacheURL;
        QSizeF size;
        Options options;
    };
    static void grabInSlot(const FrameGrab& grab, const std::function<bool()>& stillWanted);
    bool startGrab(const std::shared_ptr<QVItem>& item, const std::shared_ptr<platform::gst::FrameGrabCancel>& cancel);
    void grabFinished(const std::shared_ptr<platform::gst::FrameGrabCancel>& cancel);
    bool startThumbnailer(const std::shared_ptr<QVItem>& item, const std::shared_ptr<platform::vlc::Thumbnailer>& t);
    void thumbnailerFinished(const std::shared_ptr<platform::vlc::Thumbnailer>& thumbnailer);
    void finishFrame(const std::shared_ptr<QVItem>& item, const QImage& image, const QUrl& url);
    void didFinishWithImage(const std::shared_ptr<QVItem>& item, const QImage& image, const QUrl& url);
    void didFail(const std::shared_ptr<QVItem>& item);
    void failUnlessFrameChainStarts();
    [[nodiscard]] bool stillServes(const std::shared_ptr<QVItem>& item) const;

    const Options m_options;
    const std::shared_ptr<QVImageList> m_imageList;
    std::weak_ptr<QVImageGeneratorDelegate> m_delegate;
    QSizeF m_requestedSize;

    // Guarded: read by the frame worker to tell whether its item still counts.
    mutable std::mutex m_mutex;
    std::shared_ptr<QVItem> m_item;
    std::shared_ptr<platform::vlc::Thumbnailer> m_thumbnailer;
    std::shared_ptr<platform::gst::FrameGrabCancel> m_grabCancel; // the running GStreamer grab's

    // Main thread.
    std::shared_ptr<KDImageStoreRequest> m_imageRequest;
    std::shared_ptr<QVImageList::Wait> m_imageListWait;
};
