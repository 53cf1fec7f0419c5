#pragma once
// What an item controller reports to the library controller, and the factory that makes
// item controllers: the item pages live above this library, so the application sets the
// factory at start-up. Main thread only.

#include "catalogue/QVItem.h"
#include "libraries/QVItemController.h"
#include "platform/foundation/Error.h"

#include <QUrl>

#include <functional>
#include <memory>

class QVItemControllerDelegate {
public:
    virtual ~QVItemControllerDelegate() = default;
    virtual void itemControllerDidSelectItem(QVItemController* controller, const std::shared_ptr<QVItem>& item) = 0;
    virtual void itemControllerDidSelectURL(QVItemController* controller, const QUrl& url) = 0;
    virtual void itemControllerDidReceiveError(QVItemController* controller, const platform::Error& error) = 0;
};

// Makes the controller of an item page for the item and the page the viewer made.
using QVItemControllerFactory =
    std::function<std::shared_ptr<QVItemController>(const std::shared_ptr<QVItem>& item, QVItemViewer* viewer)>;
