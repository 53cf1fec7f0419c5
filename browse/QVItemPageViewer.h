#pragma once
// What an item page offers its controller, and what it reports back. The page shows
// one item with its title record, background picture, colour art and the downloads
// found for it; the controller fills it and hears the user's choices. Main thread only.

#include "catalogue/QVItem.h"
#include "libraries/QVItemController.h"
#include "platform/foundation/Error.h"

#include <QImage>
#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

class QVColorArt;
class QVDownload;
class QVItemPageViewer;
class QVTitleInfo;

class QVItemViewerDelegate {
public:
    virtual ~QVItemViewerDelegate() = default;
    virtual void itemViewerDidSelectItem(QVItemPageViewer& viewer, const std::shared_ptr<QVItem>& item) = 0;
    virtual void itemViewerDidSelectURL(QVItemPageViewer& viewer, const QUrl& url) = 0;
    virtual void itemViewerDidRequestDownloadsRefresh(QVItemPageViewer& viewer) = 0;
    // The subscribe button subscribes by itself; nothing to do by default.
    virtual void itemViewerDidToggleSubscription(QVItemPageViewer& viewer) { (void)viewer; }
};

class QVItemPageViewer : public QVItemViewer {
public:
    using Downloads = QList<std::shared_ptr<QVDownload>>;

    virtual void setDownloads(const Downloads& downloads, bool loading, const std::optional<platform::Error>& error,
                              bool animated) = 0;
    virtual void reloadDataAnimated(bool animated) = 0;
    virtual std::shared_ptr<QVItem> item() const = 0;
    virtual void setItem(const std::shared_ptr<QVItem>& item) = 0;
    // The item again when it has sections, else none.
    virtual std::shared_ptr<QVItem> tabularItem() const = 0;
    virtual void setTabularItem(const std::shared_ptr<QVItem>& item) = 0;
    virtual std::shared_ptr<QVTitleInfo> titleInfo() const = 0;
    virtual void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) = 0;
    // Whether the title record is still being asked for; false once the request has ended,
    // with a record or without one.
    virtual void setTitleInfoLoading(bool loading) { (void)loading; }
    virtual QImage backgroundImage() const = 0;
    virtual void setBackgroundImage(const QImage& image) = 0;
    virtual std::shared_ptr<QVColorArt> colorArt() const = 0;
    virtual void setColorArt(const std::shared_ptr<QVColorArt>& colorArt) = 0;
    // Held weakly.
    virtual void setItemViewerDelegate(std::weak_ptr<QVItemViewerDelegate> delegate) = 0;
};
