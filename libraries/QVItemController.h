#pragma once
// One item page's controller as the library controller and the viewer see it: a handle
// that answers its page. Item pages are opaque here. Main thread only.

class QVItemViewer {
public:
    virtual ~QVItemViewer() = default;
};

class QVItemController {
public:
    virtual ~QVItemController() = default;
    virtual QVItemViewer* viewer() const = 0;
};
