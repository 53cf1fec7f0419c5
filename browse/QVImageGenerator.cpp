/*
 * Finds a picture for one item at a time and gives it, or a failure, to a weakly held delegate on
 * the main queue. The sources are tried in order: the item's own image URL, a poster or background
 * looked up by its IMDb id, then a frame of its video. Callbacks hold the generator weakly and ask
 * stillServes before they report, so cancel, which clears the item, also silences answers already
 * on their way. A frame goes from a serial cache look-up to a slot of QVFrameGrabSlots and back to
 * the main queue. m_mutex guards the item and the handles of a running grab, which slot threads
 * use as well.
 */
#include "browse/QVImageGenerator.h"

#include "browse/QVColorArt.h"
#include "browse/QVFrameGrabSlots.h"
#include "browse/QVImageGeneratorRules.h"
#include "browse/QVImageList.h"
#include "browse/QVQuitGate.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVTabularItem.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "core/kd/KDImageStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstFrameGrab.h"
#include "platform/vlc/VLCThumbnailer.h"

#include <QCoreApplication>

#include <optional>

using namespace Qt::StringLiterals;
using namespace QVImageGeneratorRules;
using platform::DispatchPriority;
using platform::DispatchQueue;

namespace {

bool applicationIsQuitting() {
    return !QCoreApplication::instance() || QCoreApplication::closingDown();
}

// Guards defaultOptions and prefetchList.
std::mutex defaultOptionsMutex;
QVImageGeneratorOptions defaultOptions;
std::shared_ptr<QVImageList> prefetchList; // made from the default options on first use

// Fills only what was left out, and in a copy: the stored defaults keep their gaps and are
// completed afresh for each generator.
QVImageGeneratorOptions completed(QVImageGeneratorOptions options) {
    if (options.apiBaseURL.isEmpty())
        options.apiBaseURL = QVAPI::defaultBaseURL();
    if (!options.cache)
        options.cache = &QVKVCache::sharedCache();
    if (!options.imageStore)
        options.imageStore = KDImageStore::sharedStore();
    return options;
}

// The item itself when it plays, else the first sub-item (section by section) that leads to one.
std::shared_ptr<QVPlayableItem> playableItemWithItem(const std::shared_ptr<QVItem>& item) {
    if (auto playable = QVItem::playableItemWithItem(item))
        return playable;
    auto* tabular = dynamic_cast<QVTabularItem*>(item.get());
    if (!tabular)
        return nullptr;
    // Depth first: a sub-item that is itself a table is searched to its end before the next row is
    // tried.
    for (qint64 section = 0; section < tabular->numberOfSections(); ++section) {
        for (qint64 row = 0; row < tabular->numberOfItemsInSection(section); ++row) {
            if (auto playable = playableItemWithItem(tabular->itemAtIndex(row, section)))
                return playable;
        }
    }
    return nullptr;
}

// Thumbnail look-ups, one at a time: each may wait for the disk cache's queue, and a grid
// scrolled past thousands of videos would otherwise hold as many pool workers waiting.
const std::shared_ptr<DispatchQueue>& thumbnailLookUps() {
    static const auto queue = DispatchQueue::serial(u"QVImageGenerator.thumbnails"_s, DispatchPriority::Background);
    return queue;
}

} // namespace

std::shared_ptr<QVImageGenerator> QVImageGenerator::create() {
    // Held while the other create() completes the options, so that overload must never take this
    // mutex itself: it is not recursive.
    std::lock_guard lock(defaultOptionsMutex);
    return create(defaultOptions);
}

std::shared_ptr<QVImageGenerator> QVImageGenerator::create(Options options) {
    return std::shared_ptr<QVImageGenerator>(new QVImageGenerator(completed(std::move(options))));
}

void QVImageGenerator::setDefaultOptions(Options options) {
    std::lock_guard lock(defaultOptionsMutex);
    defaultOptions = std::move(options);
    // The list was made with the old base URL and cache; the next prefetch makes one from the new
    // options.
    prefetchList.reset();
}

void QVImageGenerator::setImageStore(std::shared_ptr<KDImageStore> store) {
    std::lock_guard lock(defaultOptionsMutex);
    // The prefetch list can stay, since it is made from the base URL and the cache alone.
    // Generators already made keep the store they were given.
    defaultOptions.imageStore = std::move(store);
}

void QVImageGenerator::openDefaultStores() {
    Options options;
    {
        std::lock_guard lock(defaultOptionsMutex);
        options = defaultOptions;
    }
    // Outside the lock: a generator made meanwhile waits on the stores' own once-guards,
    // not on this mutex for the whole opening.
    (void)completed(std::move(options));
}

// The image list reads m_options and dereferences its cache, so the options must have come through
// completed() and m_options must be initialised before m_imageList.
QVImageGenerator::QVImageGenerator(Options options)
    : m_options(std::move(options))
    , m_imageList(QVImageList::create(m_options.apiBaseURL, *m_options.cache)) {}

// Running grabs hold the generator only weakly, so it can go while one is under way; cancelling
// here stops that grab and frees its slot.
QVImageGenerator::~QVImageGenerator() {
    cancel();
}

std::shared_ptr<QVItem> QVImageGenerator::item() const {
    std::lock_guard lock(m_mutex);
    return m_item;
}

// Compares the object, not its content. Null is never served, so a request whose item was cleared
// cannot match by accident.
bool QVImageGenerator::stillServes(const std::shared_ptr<QVItem>& item) const {
    std::lock_guard lock(m_mutex);
    return item && m_item == item;
}

void QVImageGenerator::cancel() {
    if (auto request = std::exchange(m_imageRequest, nullptr))
        request->cancel();
    if (auto request = std::exchange(m_imageListWait, nullptr))
        request->cancel();
    // Taken out under the lock but cancelled after it, so that m_mutex is not held during calls
    // into the media libraries and a grab that is just ending can still get it in grabFinished.
    std::shared_ptr<platform::vlc::Thumbnailer> thumbnailer;
    std::shared_ptr<platform::gst::FrameGrabCancel> grab;
    {
        std::lock_guard lock(m_mutex);
        // From here stillServes is false for the old item, so a grab still in the queue is dropped
        // by its slot without being run.
        m_item.reset();
        thumbnailer = std::exchange(m_thumbnailer, nullptr);
        grab = std::exchange(m_grabCancel, nullptr);
    }
    // Stopping either ends its run, whose slot then goes back: a cell scrolled out of view
    // does not keep a slot from the cells that came in.
    if (thumbnailer)
        thumbnailer->cancel();
    if (grab)
        grab->cancel();
}

bool QVImageGenerator::prepareWithItem(const std::shared_ptr<QVItem>& item, const QSizeF& size) {
    cancel();
    if (isZeroSize(size)) {
        // Reported with a null item because cancel() has just cleared the served one: a failure
        // that named the item would be held back by the check in didFail.
        didFail(nullptr);
        return false;
    }
    m_requestedSize = requestedSizeForSize(size);
    std::lock_guard lock(m_mutex);
    m_item = item;
    return true;
}

// Gives an id only for a tabular item that also carries one. An empty result tells the callers to
// skip the named pictures.
QString QVImageGenerator::itemImdbID() const {
    const std::shared_ptr<QVItem> current = item();
    if (!dynamic_cast<QVTabularItem*>(current.get()))
        return {};
    auto* identified = dynamic_cast<QVIMDBItemProtocol*>(current.get());
    return identified ? identified->imdbID() : QString();
}

void QVImageGenerator::generateImageForItem(const std::shared_ptr<QVItem>& item) {
    generateImageForItem(item, QSizeF(-1, -1));
}

void QVImageGenerator::generateImageForItem(const std::shared_ptr<QVItem>& item, const QSizeF& size) {
    if (!prepareWithItem(item, size) || !item)
        return;
    std::optional<QUrl> url = item->imageURL();
    if (!isZeroSize(size)) {
        // A preferred URL that is missing or empty leaves the item's general one in place.
        if (auto preferred = item->imageURLWithPreferredSize(size); preferred && !preferred->isEmpty())
            url = preferred;
    }
    if (url && !url->isEmpty()) {
        // If this fetch fails, its callback goes on to the video frame; the poster is not tried.
        fetchImageFromURL(*url);
        return;
    }
    if (!itemImdbID().isEmpty()) {
        auto weak = weak_from_this();
        fetchNamedImage(u"poster"_s, [weak] {
            if (auto self = weak.lock())
                self->failUnlessFrameChainStarts();
        });
        return;
    }
    failUnlessFrameChainStarts();
}

void QVImageGenerator::generateBackgroundImageForItem(const std::shared_ptr<QVItem>& item) {
    if (!prepareWithItem(item, QSizeF(-1, -1)))
        return;
    if (itemImdbID().isEmpty()) {
        generateImageForItem(item);
        return;
    }
    auto weak = weak_from_this();
    // Without a background the item goes through the whole ordinary chain, its own image URL and
    // poster included. That call prepares the generator anew, which is why the item itself is
    // captured here.
    fetchNamedImage(u"background"_s, [weak, item] {
        if (auto self = weak.lock())
            self->generateImageForItem(item);
    });
}

void QVImageGenerator::failUnlessFrameChainStarts() {
    if (!generateImageFromContent())
        didFail(item());
}

// Looks up the item's image list and fetches the picture called `name` from it. A missing list and
// a list without that name both lead to notFound, which runs only while the generator still serves
// the item that asked.
void QVImageGenerator::fetchNamedImage(const QString& name, std::function<void()> notFound) {
    const std::shared_ptr<QVItem> forItem = item();
    auto weak = weak_from_this();
    auto started = [weak](const std::shared_ptr<QVImageList::Wait>& wait) {
        auto self = weak.lock();
        // With the generator gone nobody could cancel this wait later, so it is ended at once.
        if (!self) {
            wait->cancel();
            return;
        }
        if (self->m_imageListWait)
            self->m_imageListWait->cancel();
        self->m_imageListWait = wait;
    };
    m_imageList->lookUp(itemImdbID(), started, [weak, forItem, name, notFound](const std::optional<QVariantMap>& list) {
        auto self = weak.lock();
        if (!self || !self->stillServes(forItem))
            return;
        // Cleared before the next step, because notFound may start a new request, whose cancel()
        // would otherwise act on this finished wait.
        self->m_imageListWait.reset();
        if (auto url = list ? imageURLInList(*list, name) : std::nullopt)
            self->fetchImageFromURL(*url);
        else
            notFound();
    });
}

void QVImageGenerator::fetchImageFromURL(const QUrl& url) {
    const std::shared_ptr<QVItem> forItem = item();
    const int resizing = forItem && forItem->resizeImageToFit().value_or(false) ? KDImageResizingTypeFit
                                                                               : KDImageResizingTypeFill;
    auto weak = weak_from_this();
    m_imageRequest = m_options.imageStore->requestImageWithURL(
        url, m_requestedSize, resizing,
        [weak, forItem](const QImage& image, const QUrl& from, const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->stillServes(forItem))
                return;
            self->m_imageRequest.reset();
            // Both must hold: an image that arrives together with an error counts as failed and
            // leads to the frame of the video.
            if (!image.isNull() && !error)
                self->didFinishWithImage(forItem, image, from);
            else
                self->failUnlessFrameChainStarts();
        });
}

// True means only that resolving has begun; the picture or the failure is reported later. False
// means that nothing playable was found and nothing will be reported, so the caller has to do it.
bool QVImageGenerator::generateImageFromContent() {
    const std::shared_ptr<QVItem> forItem = item();
    auto playable = playableItemWithItem(forItem);
    if (!playable)
        return false;
    auto weak = weak_from_this();
    // The item is held weakly: an item that keeps its completion until it answers would
    // otherwise keep itself alive through it.
    const std::weak_ptr<QVItem> weakItem = forItem;
    QVItem::resolveItem(playable, [weak, weakItem](const QList<QUrl>& urls, const std::optional<platform::Error>&) {
        // Moved to the main queue before any member is touched, so the code below does not depend
        // on the thread that resolved the item.
        DispatchQueue::main()->async([weak, weakItem, urls] {
            auto self = weak.lock();
            const auto forItem = weakItem.lock();
            if (!self || !forItem || !self->stillServes(forItem))
                return;
            // The error is not looked at: an empty list is the failure. Of several URLs only the
            // first is tried.
            if (urls.isEmpty())
                self->didFail(forItem);
            else
                self->grabFrame(urls.first());
        });
    });
    return true;
}

// Works in stages: a cache read on the serial queue, the grab on a slot's thread, the delivery on
// the main queue. What the later stages need is copied into locals here, since a new request may
// change m_requestedSize while they run.
void QVImageGenerator::grabFrame(const QUrl& contentURL) {
    const std::shared_ptr<QVItem> forItem = item();
    const QSizeF size = m_requestedSize;
    // The look-up below and the write in grabInSlot must use this same key, or a stored thumbnail
    // would never be found again.
    const QUrl cacheURL = thumbnailCacheURL(contentURL, size);
    const Options options = m_options;
    auto weak = weak_from_this();
    // Asked before the cache read and again when a slot is free: a cell scrolled past
    // costs neither a read nor a grab.
    const auto stillWanted = [weak, forItem] {
        auto self = weak.lock();
        return self && self->stillServes(forItem);
    };
    // Captures copies of the locals. Naming a member in here would capture a bare `this`, and the
    // generator may be gone by the time this runs.
    thumbnailLookUps()->async([=] {
        if (!stillWanted())
            return;
        const QImage cached = options.imageStore->cachedImageWithURL(cacheURL);
        if (!cached.isNull()) {
            DispatchQueue::main()->async([=] {
                // Reported under the content's URL, as a freshly grabbed frame is, not under the
                // cache key.
                if (auto self = weak.lock(); self && self->stillServes(forItem))
                    self->didFinishWithImage(forItem, cached, contentURL);
            });
            return;
        }
        // Asked only after the cache, so a thumbnail stored earlier still shows where no grab can
        // be made.
        if (!canGrabFrom(contentURL)) {
            DispatchQueue::main()->async([=] {
                if (auto self = weak.lock(); self && self->stillServes(forItem))
                    self->didFail(forItem);
            });
            return;
        }
        // Past its deadline a grab may still wait where the system holds it (opening a
        // file of a quiet share): its slot then goes to the other grabs.
        QVFrameGrabSlots::shared().enqueue(
            stillWanted, [=] { grabInSlot({weak, forItem, contentURL, cacheURL, size, options}, stillWanted); },
            options.grabDeadline + GrabOverrun);
    });
}

// Runs on a slot's thread and holds it until a frame or a failure is there. GStreamer goes first
// for the URLs chosen for it and for local Matroska files; libvlc takes the rest and most of what
// GStreamer could not deliver. It ends in finish, in fail, or in silence when the item has moved
// on or the process quits.
void QVImageGenerator::grabInSlot(const FrameGrab& grab, const std::function<bool()>& stillWanted) {
    const auto finish = [&grab](const QImage& frame) {
        // A grab can end while the process quits: painting and encoding need the
        // application, which may be going away under this thread. The gate makes the
        // quit wait for work already begun and refuses work not begun.
        const QVQuitGatePass painting;
        if (!painting.entered() || applicationIsQuitting())
            return;
        const QImage image = finalImage(frame, grab.size);
        // Encoding goes to the global pool, so that neither the slot nor the delivery below waits
        // for it. `grab` is copied, since the reference ends with this run. The frame is stored
        // even if the cell has moved on, so that a later visit finds it.
        DispatchQueue::global(DispatchPriority::Background)->async([image, grab] {
            const QVQuitGatePass encoding;
            if (encoding.entered() && !applicationIsQuitting())
                grab.options.imageStore->cacheImage(image, {}, std::nullopt, grab.cacheURL);
        });
        DispatchQueue::main()->async([image, grab] {
            if (auto self = grab.generator.lock())
                self->finishFrame(grab.item, image, grab.contentURL);
        });
    };
    const auto fail = [&grab] {
        DispatchQueue::main()->async([grab] {
            if (auto self = grab.generator.lock(); self && self->stillServes(grab.item))
                self->didFail(grab.item);
        });
    };
    // A GStreamer grab; nothing when it did not begin or was cancelled (the cell moved on).
    const auto grabWithGStreamer = [&grab]() -> std::optional<platform::gst::FrameGrabResult> {
        const auto cancel = std::make_shared<platform::gst::FrameGrabCancel>();
        {
            // The strong reference ends with this block. Held during the grab, it would keep an
            // abandoned generator alive, and the destructor that cancels the grab could not run.
            auto self = grab.generator.lock();
            if (!self || !self->startGrab(grab.item, cancel))
                return std::nullopt;
        }
        platform::gst::FrameGrabOptions grabOptions;
        grabOptions.width = grabWidth(grab.size);
        // A bare pointer: the local `cancel` keeps the object alive until grabFrame returns, even
        // if the generator has let go of it.
        grabOptions.cancel = cancel.get();
        auto result = platform::gst::grabFrame(grab.contentURL, FramePosition, grab.options.grabDeadline, grabOptions);
        if (auto self = grab.generator.lock())
            self->grabFinished(cancel);
        // A frame that came in despite a cancel is still used: it goes to the cache, and
        // finishFrame decides whether it is delivered.
        if (result.frame.isNull() && cancel->isCancelled())
            return std::nullopt;
        return result;
    };
    // The thumbnail of a local Matroska file comes from GStreamer's demuxer and one decoding
    // thread too: a libvlc player for it would add its input, decoder and output threads and
    // a pool of some twenty full-size pictures (60 MB for 1080p) for one frame. libvlc still
    // takes a file that GStreamer cannot read.
    const bool gstreamer = grabsWithGStreamer(grab.contentURL);
    const bool matroska = !gstreamer && platform::gst::isLocalMatroskaFile(grab.contentURL);
    if (gstreamer || matroska) {
        const auto result = grabWithGStreamer();
        if (!result)
            return;
        if (!result->frame.isNull())
            return finish(result->frame);
        if (matroska) {
            QVDebugLog(u"image", u"no GStreamer thumbnail of %1: %2"_s, grab.contentURL, result->error);
            // A file that timed out is not tried again with libvlc, which would spend a second
            // deadline in the same slot. The test compares the error's text, so it depends on the
            // exact wording grabFrame uses. Only Matroska files stop here; the other URLs go on to
            // libvlc after any error.
            if (result->error == u"timed out"_s) {
                fail();
                return;
            }
        } else {
            QVInfoLog(u"image", u"error generating image with AVFoundation from %1: %2"_s, grab.contentURL, result->error);
        }
        // The thumbnailer runs in the same slot; the item may have gone meanwhile.
        if (!stillWanted())
            return;
    }
    auto thumbnailer = std::make_shared<platform::vlc::Thumbnailer>(grab.contentURL, grabWidth(grab.size),
                                                                    FramePosition, grab.options.grabDeadline);
    {
        // Again a strong reference for the registration only, so that the generator can go while
        // the thumbnailer runs.
        auto self = grab.generator.lock();
        // Not started: generator gone, item changed, or another thumbnailer running.
        if (!self || !self->startThumbnailer(grab.item, thumbnailer))
            return;
    }
    const auto result = thumbnailer->run();
    DispatchQueue::main()->async([generator = grab.generator, thumbnailer] {
        if (auto self = generator.lock())
            self->thumbnailerFinished(thumbnailer);
    });
    if (!result.frame.isNull())
        return finish(result.frame);
    if (result.timedOut || !result.error.isEmpty())
        QVDebugLog(u"image", u"no thumbnail of %1: %2"_s, grab.contentURL, result.error);
    // Also reached after a cancel, where the stillServes check in fail keeps it silent.
    fail();
}

bool QVImageGenerator::startGrab(const std::shared_ptr<QVItem>& item,
                                 const std::shared_ptr<platform::gst::FrameGrabCancel>& cancel) {
    // The check and the registration share one lock: a cancel either comes first and makes this
    // answer false, or comes later and finds the handle to stop.
    std::lock_guard lock(m_mutex);
    if (!item || m_item != item)
        return false;
    m_grabCancel = cancel;
    return true;
}

void QVImageGenerator::grabFinished(const std::shared_ptr<platform::gst::FrameGrabCancel>& cancel) {
    std::lock_guard lock(m_mutex);
    // Clears only its own handle. By now the generator may serve a new item with a grab of its
    // own, which must stay within reach of cancel().
    if (m_grabCancel == cancel)
        m_grabCancel.reset();
}

bool QVImageGenerator::startThumbnailer(const std::shared_ptr<QVItem>& item,
                                        const std::shared_ptr<platform::vlc::Thumbnailer>& thumbnailer) {
    std::lock_guard lock(m_mutex);
    // Makes the same check under one lock as startGrab, but refuses when a thumbnailer is already
    // registered, where startGrab replaces the handle.
    if (!item || m_item != item || m_thumbnailer)
        return false;
    m_thumbnailer = thumbnailer;
    return true;
}

void QVImageGenerator::thumbnailerFinished(const std::shared_ptr<platform::vlc::Thumbnailer>& thumbnailer) {
    std::lock_guard lock(m_mutex);
    // Compared for the same reason as in grabFinished; after a cancel the member is already empty
    // or holds a later thumbnailer, and nothing changes.
    if (m_thumbnailer == thumbnailer)
        m_thumbnailer.reset();
}

void QVImageGenerator::finishFrame(const std::shared_ptr<QVItem>& item, const QImage& image, const QUrl& url) {
    if (stillServes(item))
        didFinishWithImage(item, image, url);
}

void QVImageGenerator::didFinishWithImage(const std::shared_ptr<QVItem>& item, const QImage& image, const QUrl& url) {
    auto weak = weak_from_this();
    // Posted even when already on the main queue, so the delegate is never called from inside the
    // method that started the request. The item is checked again when the block runs, because a
    // cancel may have come in between.
    DispatchQueue::main()->async([weak, item, image, url] {
        auto self = weak.lock();
        if (!self || (item && !self->stillServes(item)))
            return;
        if (auto delegate = self->m_delegate.lock()) {
            // When each picture reached its cell, for the benches that time a grid's pictures.
            QVDebugLog(u"image", u"picture of %1 delivered"_s, url);
            // `self` keeps the generator alive through the call, even if the delegate drops its
            // own reference to it.
            delegate->imageGeneratorDidGenerateImage(*self, image, item, url);
        }
    });
}

void QVImageGenerator::didFail(const std::shared_ptr<QVItem>& item) {
    auto weak = weak_from_this();
    DispatchQueue::main()->async([weak, item] {
        auto self = weak.lock();
        // A null item skips the check, which lets the failure from prepareWithItem through
        // although no item is served then.
        if (!self || (item && !self->stillServes(item)))
            return;
        if (auto delegate = self->m_delegate.lock())
            delegate->imageGeneratorDidFailToGenerateImageForItem(*self, item);
    });
}

// Loads every picture named in the lists of these ids into the image store before a cell asks for
// them, and has QVColorArt work on each one that arrives. No generator or delegate takes part, so
// cancel() does not reach these requests.
void QVImageGenerator::prefetchImagesWithImdbIDs(const QStringList& imdbIDs) {
    std::shared_ptr<QVImageList> list;
    std::shared_ptr<KDImageStore> store;
    {
        std::lock_guard lock(defaultOptionsMutex);
        const Options options = completed(defaultOptions);
        // Made once and shared by later calls until setDefaultOptions drops it, while the store is
        // taken anew each time and so follows setImageStore.
        if (!prefetchList)
            prefetchList = QVImageList::create(options.apiBaseURL, *options.cache);
        list = prefetchList;
        store = options.imageStore;
    }
    // Called after the lock is released, so that a callback which creates a generator does not
    // block on defaultOptionsMutex.
    list->prefetch(imdbIDs, [store](const std::optional<QVariantMap>& images) {
        if (!images)
            return;
        for (const QUrl& url : imageURLsInList(*images)) {
            store->requestImageWithURL(url, [](const QImage& image, const QUrl& from,
                                               const std::optional<platform::Error>& error) {
                if (!image.isNull() && !error)
                    QVColorArt::colorArtWithImage(image, from);
            });
        }
    });
}

std::weak_ptr<QVImageGenerator> QVImageGenerator::generateImageWithItem(const std::shared_ptr<QVItem>& item,
                                                                       BlockHandler handler) {
    auto generator = create();
    // The adapter keeps the generator, and itself, until the one result is delivered.
    auto keep = std::make_shared<std::shared_ptr<QVImageGeneratorBlockDelegate>>();
    // The adapter's own handler captures both holders. The generator knows its delegate only
    // weakly, so without this ring the adapter would be gone as soon as this function returned and
    // the result would reach nobody.
    auto generatorHolder = std::make_shared<std::shared_ptr<QVImageGenerator>>(generator);
    *keep = std::make_shared<QVImageGeneratorBlockDelegate>(
        [handler, keep, generatorHolder](const QImage& image, const std::shared_ptr<QVItem>& forItem, const QUrl& url,
                                         const std::optional<platform::Error>& error) {
            if (handler)
                handler(image, forItem, url, error);
            // Dropped after the handler: the adapter and generator go once this returns.
            DispatchQueue::main()->async([keep, generatorHolder] {
                // Emptying the holders breaks the ring. It waits for a later turn of the main
                // queue because the handler still runs inside the adapter that goes here.
                keep->reset();
                generatorHolder->reset();
            });
        });
    generator->setDelegate(*keep);
    generator->generateImageForItem(item);
    // Returned as a weak reference, which expires once the result is delivered unless the caller
    // has locked it: lock it before use.
    return generator;
}
