#pragma once
// The seam between the library controller and the item pages, which live above this
// library: an item viewer is opaque here (compared by identity), and an item controller
// comes from a factory that the application sets at start-up. Main thread only.

#include "catalogue/QVItem.h"
#include "platform/foundation/Error.h"

#include <QUrl>

#include <functional>
#include <memory>

// An item page, as the library viewer hands it out. Nothing is asked of it here.
class QVItemViewer {
public:
    virtual ~QVItemViewer() = default;
};

using QVItemViewerPtr = std::shared_ptr<QVItemViewer>;

class QVItemControllerHandle;

// What an item controller tells the library controller, on the main thread.
class QVItemControllerDelegate {
public:
    virtual ~QVItemControllerDelegate() = default;
    virtual void itemControllerDidSelectItem(QVItemControllerHandle* controller,
                                             const std::shared_ptr<QVItem>& item) = 0;
    virtual void itemControllerDidSelectURL(QVItemControllerHandle* controller, const QUrl& url) = 0;
    virtual void itemControllerDidReceiveError(QVItemControllerHandle* controller,
                                               const platform::Error& error) = 0;
};

// One item controller, binding one item to one item viewer.
class QVItemControllerHandle {
public:
    virtual ~QVItemControllerHandle() = default;
    virtual QVItemViewerPtr viewer() const = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<QVItemControllerDelegate> delegate) = 0;
};

using QVItemControllerPtr = std::shared_ptr<QVItemControllerHandle>;
// Makes the controller of an item page (item, viewer); set once at start-up.
using QVItemControllerFactory =
    std::function<QVItemControllerPtr(const std::shared_ptr<QVItem>& item, const QVItemViewerPtr& viewer)>;
