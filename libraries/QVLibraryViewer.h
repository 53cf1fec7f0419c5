#pragma once
// What shows a library's pages (the main window) and what it tells back (the library
// controller). The viewer makes the pages; the pages themselves are opaque here, told
// apart by identity. The viewer holds its delegate weakly. Main thread only.

#include "libraries/QVLibraryProtocol.h"

#include <QString>

#include <memory>

class QVGroupController;
class QVGroupViewer;
class QVItemController;
class QVItemViewer;
class QVLibraryViewer;

class QVLibraryViewerDelegate {
public:
    virtual ~QVLibraryViewerDelegate() = default;
    // The user chose a library (none: no library) from the viewer's list.
    virtual void libraryViewerDidSelectLibrary(QVLibraryViewer& viewer, const QVLibraryPtr& library) = 0;
    // A page was popped; the viewer deletes it after these return.
    virtual void libraryViewerDidPopGroupViewer(QVLibraryViewer& viewer, QVGroupViewer* groupViewer) = 0;
    virtual void libraryViewerDidPopItemViewer(QVLibraryViewer& viewer, QVItemViewer* itemViewer) = 0;
};

class QVLibraryViewer {
public:
    virtual ~QVLibraryViewer() = default;

    virtual void setLibrary(const QVLibraryPtr& library) = 0;
    // The controller's viewer becomes the first page (and the pages above it go).
    virtual void setRootGroupController(const std::shared_ptr<QVGroupController>& controller) = 0;
    virtual void pushGroupController(const std::shared_ptr<QVGroupController>& controller) = 0;
    virtual void pushItemController(const std::shared_ptr<QVItemController>& controller) = 0;
    // A new page, owned by the caller until it is handed back through a push above.
    [[nodiscard]] virtual QVGroupViewer* newGroupViewer() = 0;
    [[nodiscard]] virtual QVItemViewer* newItemViewer() = 0;
    // An empty title shows as "Error".
    virtual void showErrorMessageWithTitle(const QString& title, const QString& message) = 0;

    virtual std::shared_ptr<QVLibraryViewerDelegate> libraryViewerDelegate() const = 0;
    virtual void setLibraryViewerDelegate(std::weak_ptr<QVLibraryViewerDelegate> delegate) = 0;
};
