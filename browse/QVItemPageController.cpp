/*
 * Sets up a page for one item and feeds it the answers that arrive later. create() builds the
 * controller, and start() then clears the viewer, asks for the title record and the background
 * picture, and registers observers. A usable record goes to the item and the viewer and, for a
 * series, starts the downloads search; a picture goes to the viewer and is then examined for its
 * colours. Answers are checked against the current state on arrival, because the page may have
 * closed or changed meanwhile. followItem swaps the item object without asking for any of this
 * again.
 */
#include "browse/QVItemPageController.h"

#include "browse/QVColorArt.h"
#include "browse/QVImageGenerator.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVInfoItem.h"
#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTabularItem.h"
#include "catalogue/QVTitleInfo.h"
#include "core/ErrorQV.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVItemControllerDelegate.h"
#include "torrents/QVDownloadsFinder.h"

using namespace Qt::StringLiterals;

namespace {

QVItemPageController::Services completed(QVItemPageController::Services services) {
    // Each member is filled on its own, so a caller can replace one service and keep the defaults
    // for the rest.
    if (!services.titleInfo) {
        services.titleInfo = [](const QString& imdbID, QVItemPageController::TitleInfoCompletion completion) {
            return QVAPI::sharedAPI()->titleInfoWithImdbID(imdbID, std::move(completion));
        };
    }
    if (!services.findDownloads) {
        // Shared with the lambda, so the finder lives as long as the services that hold it and
        // serves every search of this page.
        auto finder = std::make_shared<QVDownloadsFinder>();
        services.findDownloads = [finder](const std::shared_ptr<QVSeriesItem>& series,
                                          const std::shared_ptr<QVTitleInfo>& titleInfo,
                                          QVItemPageController::DownloadsCompletion completion) {
            // Dereferences the series, so it may be called only for one; updateAvailableDownloads
            // checks hasDownloadsFinder() first.
            finder->availableDownloadsWithSeries(*series, titleInfo, std::move(completion));
        };
    }
    if (!services.makeImageGenerator)
        services.makeImageGenerator = [] { return QVImageGenerator::create(); };
    return services;
}

QString imdbIDOfItem(const std::shared_ptr<QVItem>& item) {
    // A null item, or one without this interface, gives an empty identifier, which start() takes
    // to mean that there is no record to ask for.
    const auto* identified = dynamic_cast<const QVIMDBItemProtocol*>(item.get());
    return identified ? identified->imdbID() : QString();
}

} // namespace

std::shared_ptr<QVItemPageController> QVItemPageController::create(const std::shared_ptr<QVItem>& item,
                                                                   QVItemViewer* viewer, Services services) {
    auto* page = dynamic_cast<QVItemPageViewer*>(viewer);
    // A viewer of another kind gives no controller at all, so callers have to check the result for
    // null.
    if (!page)
        return nullptr;
    std::shared_ptr<QVItemPageController> controller(new QVItemPageController(item, page, completed(std::move(services))));
    // Not part of the constructor: start() hands out weak_from_this(), which is empty until a
    // shared_ptr owns the object.
    controller->start();
    return controller;
}

QVItemPageController::QVItemPageController(const std::shared_ptr<QVItem>& item, QVItemPageViewer* viewer,
                                           Services services)
    : m_item(item), m_viewer(viewer), m_services(std::move(services)) {}

QVItemPageController::~QVItemPageController() {
    m_observers.clear();
    if (m_infoRequest)
        m_infoRequest->cancel();
    if (m_imageGenerator) {
        // The delegate is taken away before cancelling, so the generator has nobody to report to
        // while the controller is being destroyed, even if someone else still holds it.
        m_imageGenerator->setDelegate({});
        m_imageGenerator->cancel();
    }
}

void QVItemPageController::start() {
    // The viewer is emptied before anything is requested. A service that answers at once would
    // otherwise have its answer wiped by these resets.
    m_viewer->setItemViewerDelegate(weak_from_this());
    m_viewer->setItem(m_item);
    m_viewer->setTabularItem(dynamic_cast<QVTabularItem*>(m_item.get()) ? m_item : nullptr);
    m_viewer->setTitleInfo(nullptr);
    m_viewer->setColorArt(nullptr);
    m_viewer->setBackgroundImage(QImage());
    m_imageGenerator = m_services.makeImageGenerator();
    m_imageGenerator->setDelegate(weak_from_this());
    // Must precede setDownloads below, because hasDownloadsFinder() tests m_series. A series
    // therefore opens in the searching state, before its record is there.
    m_series = std::dynamic_pointer_cast<QVSeriesItem>(m_item);
    m_viewer->setDownloads({}, hasDownloadsFinder(), std::nullopt, false);
    const QString imdbID = imdbIDOfItem(m_item);
    // Also set ahead of the request, whose answer switches it off again.
    m_viewer->setTitleInfoLoading(!imdbID.isEmpty());
    if (!imdbID.isEmpty())
        requestTitleInfo(imdbID);
    else
        titleNotFound(std::nullopt, false);
    // Recorded before the request, since imageGeneratorDidGenerateImage drops pictures for any
    // other object. followItem leaves it alone, so a picture still on its way is accepted after
    // the swap.
    m_backgroundItem = m_item;
    m_imageGenerator->generateBackgroundImageForItem(m_item);
    observe();
}

void QVItemPageController::followItem(const std::shared_ptr<QVItem>& item) {
    if (!item || item == m_item)
        return;
    m_item = item;
    m_series = std::dynamic_pointer_cast<QVSeriesItem>(m_item);
    // The record went to the old object, so the new one is given it here. If it has not arrived
    // yet, setTitleInfo will hand it to m_item, by then the new object.
    if (auto* info = dynamic_cast<QVInfoItem*>(m_item.get()); info && m_titleInfo)
        info->setTitleInfo(m_titleInfo);
    m_viewer->setItem(m_item);
    // Showing an item puts the page's text in its dark default: the same title keeps the
    // colours taken from its picture (dark text on a dark picture's colour was unreadable).
    m_viewer->setColorArt(m_viewer->colorArt());
    m_viewer->setTabularItem(dynamic_cast<QVTabularItem*>(m_item.get()) ? m_item : nullptr);
    m_viewer->reloadDataAnimated(true);
}

void QVItemPageController::requestTitleInfo(const QString& imdbID) {
    // The controller keeps the request handle; a strong reference in the callback could make the
    // two keep each other alive.
    std::weak_ptr<QVItemPageController> weak = weak_from_this();
    m_infoRequest = m_services.titleInfo(
        imdbID, [weak, imdbID](const std::shared_ptr<QVTitleInfo>& record, const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (record && record->imdbID() == imdbID) {
                // Comes before the search, because updateAvailableDownloads reads the record back
                // from the viewer.
                self->setTitleInfo(record);
                if (self->hasDownloadsFinder())
                    self->updateAvailableDownloads();
            } else if (!self->m_titleInfo) {
                // An error, another title's record or an empty one: no search can run
                // until a usable record comes, so the page shows why rather than loading.
                self->titleNotFound(error, true);
            }
            // Ends loading whatever the answer was. It follows the record, so the page is at no
            // moment without both the record and the loading state.
            self->m_viewer->setTitleInfoLoading(false);
        });
}

void QVItemPageController::titleNotFound(const std::optional<platform::Error>& error, bool animated) {
    // Only a series has a downloads search whose place the error can take.
    if (!hasDownloadsFinder())
        return;
    m_viewer->setDownloads({}, false, error ? *error : titleNotFoundError(), animated);
}

platform::Error QVItemPageController::titleNotFoundError() {
    return platform::Error::withDescription(QString(QVErrorDomain), QVErrorCodeServiceUnavailable,
                                            QVLocalizedText::localized(u"Title not found."_s));
}

void QVItemPageController::observe() {
    std::weak_ptr<QVItemPageController> weak = weak_from_this();
    const auto reloadWhenMine = [weak](const platform::Notification& notification) {
        auto self = weak.lock();
        // Compared with the item held when the notification arrives. After followItem the new
        // object's changes count and the old one's do not, without registering again.
        if (self && notification.sender == self->m_item.get())
            self->m_viewer->reloadDataAnimated(true);
    };
    m_observers.emplace_back(QVTabularItemDidAddItemNotification, nullptr, reloadWhenMine);
    m_observers.emplace_back(QVTabularItemDidRemoveItemNotification, nullptr, reloadWhenMine);
    m_observers.emplace_back(QVSettingsDidChangeNotification, nullptr, [weak](const platform::Notification& notification) {
        auto self = weak.lock();
        if (!self)
            return;
        const QString key = notification.userInfo.value(QVSettingsChangeName).toString();
        // Sorting changes only the order of what is already there, so a reload is enough; new
        // search sites need a new search. Other settings are ignored.
        if (key == u"season-sorting"_s || key == u"episode-sorting"_s)
            self->m_viewer->reloadDataAnimated(true);
        else if (key == u"torrent-search-sites"_s)
            self->updateAvailableDownloads();
    });
}

void QVItemPageController::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    m_titleInfo = titleInfo;
    // An item that cannot hold a record goes without; the viewer gets it in either case.
    if (auto* info = dynamic_cast<QVInfoItem*>(m_item.get()))
        info->setTitleInfo(titleInfo);
    m_viewer->setTitleInfo(titleInfo);
}

void QVItemPageController::updateAvailableDownloads() {
    const std::shared_ptr<QVTitleInfo> titleInfo = m_viewer->titleInfo();
    // A refresh or a change of sites before the record has come does nothing here; the record's
    // arrival starts the search.
    if (!hasDownloadsFinder() || !titleInfo)
        return;
    // Replaces the previous results with an empty list in the searching state until the answer
    // comes.
    m_viewer->setDownloads({}, true, std::nullopt, true);
    std::weak_ptr<QVItemPageController> weak = weak_from_this();
    m_services.findDownloads(m_series, titleInfo,
                             [weak, titleInfo](const std::optional<QVItemPageViewer::Downloads>& downloads,
                                               const std::optional<platform::Error>& error) {
                                 auto self = weak.lock();
                                 // Results are dropped if another record was set during the
                                 // search. followItem keeps the record, so results asked for with
                                 // the old item object still reach the page.
                                 if (!self || self->m_titleInfo != titleInfo)
                                     return;
                                 // Without a list the page gets an empty one together with the
                                 // error, and the searching state ends either way.
                                 self->m_viewer->setDownloads(downloads.value_or(QVItemPageViewer::Downloads{}), false,
                                                              error, true);
                             });
}

void QVItemPageController::itemViewerDidSelectItem(QVItemPageViewer&, const std::shared_ptr<QVItem>& item) {
    // With no delegate set, or one already destroyed, the choice has no effect.
    if (auto delegate = m_delegate.lock())
        delegate->itemControllerDidSelectItem(this, item);
}

void QVItemPageController::itemViewerDidSelectURL(QVItemPageViewer&, const QUrl& url) {
    if (auto delegate = m_delegate.lock())
        delegate->itemControllerDidSelectURL(this, url);
}

void QVItemPageController::itemViewerDidRequestDownloadsRefresh(QVItemPageViewer&) {
    updateAvailableDownloads();
}

void QVItemPageController::imageGeneratorDidGenerateImage(QVImageGenerator&, const QImage& image,
                                                          const std::shared_ptr<QVItem>& item, const QUrl& url) {
    // The picture asked for when the page opened: the title's, also once the page follows
    // the title's new object.
    if (item != m_backgroundItem)
        return;
    // A null picture is passed on too and clears the background, but no colours are asked for.
    m_viewer->setBackgroundImage(image);
    if (image.isNull())
        return;
    std::weak_ptr<QVItemPageController> weak = weak_from_this();
    // Copies of a QImage share this key, while another picture has a different one. If colours
    // were asked for with key 7 and the viewer shows a picture with key 9 when they arrive, they
    // are dropped rather than applied to the wrong picture.
    const qint64 imageKey = image.cacheKey();
    QVColorArt::colorArtWithImage(image, url, [weak, imageKey](const std::shared_ptr<QVColorArt>& colorArt) {
        auto self = weak.lock();
        if (self && self->m_viewer->backgroundImage().cacheKey() == imageKey)
            self->m_viewer->setColorArt(colorArt);
    });
}
