#pragma once
// Connects the library viewer (the main window) with the library the user selects: a
// selection closes the old library in the registry, opens the new one, hands it to the
// viewer and installs its root page. Loading groups and items, and pushing their pages,
// come with the browsing views. Main thread only.

#include "libraries/QVLibraryViewer.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class QVItem;
class QVLibrariesRegistry;

class QVLibraryController : public QVLibraryViewerDelegate,
                            public std::enable_shared_from_this<QVLibraryController> {
public:
    // What the controller plays (the players controller sits above this folder).
    struct Players {
        std::function<void(const std::shared_ptr<QVItem>&)> addPlayerWithItem;
        std::function<void(const QUrl&)> addPlayerWithURL;
    };

    // Becomes the viewer's delegate and hands it the library. The viewer outlives the
    // controller; the registry is held weakly (the shared one unless given).
    [[nodiscard]] static std::shared_ptr<QVLibraryController>
    create(const QVLibraryPtr& library, QVLibraryViewer* viewer, Players players,
           std::weak_ptr<QVLibrariesRegistry> registry = {});

    QVLibraryPtr library() const { return m_library; }
    QVLibraryViewer* viewer() const { return m_viewer; }
    // The page controllers on screen, the root first.
    QList<std::shared_ptr<QVGroupController>> controllers() const { return m_controllers; }

    // As if the viewer had reported the choice.
    void selectLibrary(const QVLibraryPtr& library);

    void libraryViewerDidSelectLibrary(QVLibraryViewer& viewer, const QVLibraryPtr& library) override;
    void libraryViewerDidPopGroupViewer(QVLibraryViewer&, QVGroupViewer*) override {}
    void libraryViewerDidPopItemViewer(QVLibraryViewer&, QVItemViewer*) override {}

    void showErrorMessageWithTitle(const QString& title, const QString& message);

private:
    QVLibraryController(QVLibraryPtr library, QVLibraryViewer* viewer, Players players,
                        std::weak_ptr<QVLibrariesRegistry> registry);
    std::shared_ptr<QVLibrariesRegistry> registry() const;

    QVLibraryPtr m_library;
    QVLibraryViewer* m_viewer;
    Players m_players;
    std::weak_ptr<QVLibrariesRegistry> m_registry;
    bool m_usesSharedRegistry;
    QList<std::shared_ptr<QVGroupController>> m_controllers;
};
