#pragma once
// One item page's controller as the library controller and the viewer see it: a handle
// that answers its page and reports to its delegate. Item pages are opaque here, told
// apart by identity. Main thread only.

#include <memory>

class QVItem;
class QVItemControllerDelegate;

class QVItemViewer {
public:
    virtual ~QVItemViewer() = default;
};

class QVItemController {
public:
    virtual ~QVItemController() = default;
    // Not owned: the page belongs to the window that shows it.
    virtual QVItemViewer* viewer() const = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<QVItemControllerDelegate> delegate) = 0;
    // The item the page shows; none for a page that follows no library item.
    virtual std::shared_ptr<QVItem> shownItem() const { return nullptr; }
    // The library now lists `item` for the title the page shows (it took its files in
    // again and made a new object): the page shows that one from now on.
    virtual void followItem(const std::shared_ptr<QVItem>& item) { (void)item; }
};
