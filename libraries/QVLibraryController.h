#pragma once
// Connects the library viewer (the main window) with the library the user selects, the
// stack of page controllers shown in it, and the players. It owns the controllers of the
// pages on screen (the root group page first, then each pushed page), decides what
// picking an item does (play it, open its item page or its group), and shows every error
// a page reports. Main thread only.

#include "libraries/QVGroupController.h"
#include "libraries/QVItemControllerDelegate.h"
#include "libraries/QVLibraryViewer.h"

#include <QUrl>

#include <QList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>

// An item that names an item type whose interface it lacks: a programming error.
class QVInvalidItemException : public std::logic_error {
public:
    static constexpr const char* Name = "QVInvalidItemException";
    using std::logic_error::logic_error;
};

class QVLibrariesRegistry;

class QVLibraryController : public QVLibraryViewerDelegate,
                            public QVGroupControllerDelegate,
                            public QVItemControllerDelegate,
                            public std::enable_shared_from_this<QVLibraryController> {
public:
    using PageController = std::variant<std::shared_ptr<QVGroupController>, std::shared_ptr<QVItemController>>;
    // What the controller plays (the players controller sits above this folder).
    struct Players {
        std::function<void(const std::shared_ptr<QVItem>&)> addPlayerWithItem;
        std::function<void(const QUrl&)> addPlayerWithURL;
    };
    // Told when a library is opened and closed.
    struct Registry {
        std::function<void(const QVLibraryPtr&)> openedLibrary;
        std::function<void(const QVLibraryPtr&)> closedLibrary;
    };

    // Makes the controllers of item pages; set at start-up. Without one, item pages
    // are not opened.
    static void setItemControllerFactory(QVItemControllerFactory factory);

    // Becomes the viewer's delegate and hands it the library; creates no page: the first
    // one is installed when a library is selected. The viewer outlives the controller; the
    // registry is held weakly (the shared one unless given).
    [[nodiscard]] static std::shared_ptr<QVLibraryController>
    create(const QVLibraryPtr& library, QVLibraryViewer* viewer, Players players,
           std::weak_ptr<QVLibrariesRegistry> registry = {});
    [[nodiscard]] static std::shared_ptr<QVLibraryController> create(const QVLibraryPtr& library,
                                                                     QVLibraryViewer* viewer, Players players,
                                                                     Registry registry);

    const QVLibraryPtr& library() const { return m_library; }
    QVLibraryViewer* viewer() const { return m_viewer; }
    const QList<PageController>& controllers() const { return m_controllers; }

    // As if the viewer had reported the choice.
    void selectLibrary(const QVLibraryPtr& library);
    std::shared_ptr<QVGroupController> groupControllerWithLibrary(const QVLibraryPtr& library,
                                                                  const std::shared_ptr<QVGroup>& group);
    void pushGroup(const std::shared_ptr<QVGroup>& group);
    void pushItem(const std::shared_ptr<QVItem>& item);
    // Plays, pushes an item page or a group page, by the item's type. Throws
    // QVInvalidItemException for an item lacking the interface its type names.
    void openItem(const std::shared_ptr<QVItem>& item);

    void showError(const platform::Error& error, const QString& title = {});
    void showErrorMessageWithTitle(const QString& title, const QString& message);

    void libraryViewerDidSelectLibrary(QVLibraryViewer& viewer, const QVLibraryPtr& library) override;
    void libraryViewerDidPopGroupViewer(QVLibraryViewer& viewer, QVGroupViewer* groupViewer) override;
    void libraryViewerDidPopItemViewer(QVLibraryViewer& viewer, QVItemViewer* itemViewer) override;
    void groupControllerDidReceiveError(QVGroupController* controller, const platform::Error& error) override;
    void groupControllerDidSelectItem(QVGroupController* controller, const std::shared_ptr<QVItem>& item) override;
    // An item page whose title the library now lists as another object follows it.
    void groupControllerDidReceiveItems(QVGroupController* controller, const QVItem::ItemList& items) override;
    void itemControllerDidSelectItem(QVItemController* controller, const std::shared_ptr<QVItem>& item) override;
    void itemControllerDidSelectURL(QVItemController* controller, const QUrl& url) override;
    void itemControllerDidReceiveError(QVItemController* controller, const platform::Error& error) override;

private:
    QVLibraryController(QVLibraryPtr library, QVLibraryViewer* viewer, Players players, Registry registry);

    QVLibraryPtr m_library;
    QVLibraryViewer* const m_viewer;
    const Players m_players;
    const Registry m_registry;
    QList<PageController> m_controllers;
};

// Whether two items of a library stand for one title: the same kind of item with the
// same catalogue identifier, or, without one, the same title.
[[nodiscard]] bool isSameLibraryTitle(const QVItem& a, const QVItem& b);

// Throws QVInvalidItemException when `conforms` is false, naming the item's class,
// the type it claims (`name`) and the interface it lacks.
void ensureItemConformsToProtocol(const QVItem& item, bool conforms, const QString& name, const QString& protocol);
