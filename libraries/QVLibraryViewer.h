#pragma once
// The window that shows a library's pages (the main window) and what it reports to the
// library controller. Main thread only. The viewer holds its delegate weakly.

#include "libraries/QVGroupViewer.h"
#include "libraries/QVItemControllerDelegate.h"
#include "libraries/QVLibraryProtocol.h"

#include <memory>

class QVGroupController;
class QVLibraryViewer;

class QVLibraryViewerDelegate {
public:
    virtual ~QVLibraryViewerDelegate() = default;
    // The user chose a library (null: none) from the viewer's library list.
    virtual void libraryViewerDidSelectLibrary(QVLibraryViewer* viewer, const QVLibraryPtr& library) = 0;
    // Sent after the viewer popped a page.
    virtual void libraryViewerDidPopGroupViewer(QVLibraryViewer* viewer, const QVGroupViewerPtr& groupViewer) = 0;
    virtual void libraryViewerDidPopItemViewer(QVLibraryViewer* viewer, const QVItemViewerPtr& itemViewer) = 0;
};

class QVLibraryViewer {
public:
    virtual ~QVLibraryViewer() = default;
    virtual void setLibrary(const QVLibraryPtr& library) = 0;
    virtual void setRootGroupController(const std::shared_ptr<QVGroupController>& controller) = 0;
    virtual void pushGroupController(const std::shared_ptr<QVGroupController>& controller) = 0;
    virtual void pushItemController(const QVItemControllerPtr& controller) = 0;
    // New pages, owned by the caller until the viewer shows them.
    virtual QVGroupViewerPtr newGroupViewer() = 0;
    virtual QVItemViewerPtr newItemViewer() = 0;
    virtual void showErrorMessageWithTitle(const QString& title, const QString& message) = 0;
    virtual std::shared_ptr<QVLibraryViewerDelegate> libraryViewerDelegate() const = 0;
    virtual void setLibraryViewerDelegate(std::weak_ptr<QVLibraryViewerDelegate> delegate) = 0;
};

// What receives the items and URLs the user plays (the players controller).
class QVLibraryPlayers {
public:
    virtual ~QVLibraryPlayers() = default;
    virtual void addPlayerWithItem(const std::shared_ptr<QVItem>& item) = 0;
    virtual void addPlayerWithURL(const QUrl& url) = 0;
};
