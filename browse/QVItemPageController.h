#pragma once
// Binds one item page to its data: the item, its title record from the product service,
// a background picture from the image generator with the colours taken from it, and, for
// a series, the downloads found on the user's torrent sites. It passes the page's choices
// to its delegate (the library controller) and keeps the page current when the series
// gains or loses episodes or a setting that matters changes. When the title record cannot
// be had at all, the page gets that error instead of a search that never starts.
//
// Main thread only; every answer it waits for arrives there and holds it weakly. Made by
// create(); the library controller owns it while the page is shown.

#include "browse/QVImageGeneratorDelegate.h"
#include "browse/QVItemPageViewer.h"
#include "libraries/QVItemController.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <vector>

class QVAPIRequestHandle;
using QVAPITitleInfoRequest = QVAPIRequestHandle; // as in catalogue/QVAPI.h
class QVImageGenerator;
class QVSeriesItem;

class QVItemPageController : public QVItemController,
                             public QVItemViewerDelegate,
                             public QVImageGeneratorDelegate,
                             public std::enable_shared_from_this<QVItemPageController> {
public:
    using TitleInfoCompletion =
        std::function<void(const std::shared_ptr<QVTitleInfo>& titleInfo, const std::optional<platform::Error>& error)>;
    using DownloadsCompletion = std::function<void(const std::optional<QVItemPageViewer::Downloads>& downloads,
                                                   const std::optional<platform::Error>& error)>;
    // What the controller asks of the world; empty members use the shared web API
    // client, a downloads finder of its own and a new image generator.
    struct Services {
        std::function<std::shared_ptr<QVAPITitleInfoRequest>(const QString& imdbID, TitleInfoCompletion)> titleInfo;
        std::function<void(const std::shared_ptr<QVSeriesItem>&, const std::shared_ptr<QVTitleInfo>&,
                           DownloadsCompletion)> findDownloads;
        std::function<std::shared_ptr<QVImageGenerator>()> makeImageGenerator;
    };

    // `viewer` is not owned; it must be a QVItemPageViewer.
    [[nodiscard]] static std::shared_ptr<QVItemPageController> create(const std::shared_ptr<QVItem>& item,
                                                                      QVItemViewer* viewer, Services services = {});
    ~QVItemPageController() override;

    QVItemViewer* viewer() const override { return m_viewer; }
    void setDelegate(std::weak_ptr<QVItemControllerDelegate> delegate) override { m_delegate = std::move(delegate); }
    std::shared_ptr<QVItem> shownItem() const override { return m_item; }
    // Shows the library's new object for the same title, keeping the title record, the
    // background with its colours and the downloads found; the seasons and episodes are
    // the new item's.
    void followItem(const std::shared_ptr<QVItem>& item) override;
    const std::shared_ptr<QVItem>& item() const { return m_item; }
    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    bool hasDownloadsFinder() const { return m_series != nullptr; }

    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo);
    void updateAvailableDownloads();

    // QVItemViewerDelegate
    void itemViewerDidSelectItem(QVItemPageViewer& viewer, const std::shared_ptr<QVItem>& item) override;
    void itemViewerDidSelectURL(QVItemPageViewer& viewer, const QUrl& url) override;
    void itemViewerDidRequestDownloadsRefresh(QVItemPageViewer& viewer) override;
    // QVImageGeneratorDelegate
    void imageGeneratorDidGenerateImage(QVImageGenerator& generator, const QImage& image,
                                        const std::shared_ptr<QVItem>& item, const QUrl& url) override;

private:
    QVItemPageController(const std::shared_ptr<QVItem>& item, QVItemPageViewer* viewer, Services services);
    void start();
    void requestTitleInfo(const QString& imdbID);
    // No usable record (none asked, an error, another title's, an empty one): a series
    // shows the error, or "Title not found.", in place of a search that cannot run.
    void titleNotFound(const std::optional<platform::Error>& error, bool animated);
    static platform::Error titleNotFoundError();
    void observe();

    std::shared_ptr<QVItem> m_item; // the library's object for the title, followed when it changes
    QVItemPageViewer* const m_viewer;
    const Services m_services;
    std::shared_ptr<QVSeriesItem> m_series; // the item when it is a series: downloads are searched
    std::weak_ptr<QVItemControllerDelegate> m_delegate;
    std::shared_ptr<QVAPITitleInfoRequest> m_infoRequest;
    std::shared_ptr<QVImageGenerator> m_imageGenerator;
    std::shared_ptr<QVItem> m_backgroundItem; // the object the background picture was asked for
    std::shared_ptr<QVTitleInfo> m_titleInfo;
    std::vector<platform::ScopedObserver> m_observers;
};
