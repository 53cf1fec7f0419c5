#pragma once
// One item page's controller as the library controller and the viewer see it: a handle
// that answers its page and reports to its delegate. Item pages are opaque here, told
// apart by identity. Main thread only.

#include <memory>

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
};
