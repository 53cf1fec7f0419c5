#include "libraries/QVLibraryController.h"

#include "libraries/QVGroupController.h"
#include "libraries/QVLibrariesRegistry.h"

QVLibraryController::QVLibraryController(QVLibraryPtr library, QVLibraryViewer* viewer, Players players,
                                         std::weak_ptr<QVLibrariesRegistry> registry)
    : m_library(std::move(library)), m_viewer(viewer), m_players(std::move(players)),
      m_registry(std::move(registry)), m_usesSharedRegistry(m_registry.expired()) {}

std::shared_ptr<QVLibraryController> QVLibraryController::create(const QVLibraryPtr& library,
                                                                  QVLibraryViewer* viewer, Players players,
                                                                  std::weak_ptr<QVLibrariesRegistry> registry) {
    std::shared_ptr<QVLibraryController> controller(
        new QVLibraryController(library, viewer, std::move(players), std::move(registry)));
    if (viewer) {
        viewer->setLibraryViewerDelegate(controller);
        viewer->setLibrary(library);
    }
    return controller;
}

std::shared_ptr<QVLibrariesRegistry> QVLibraryController::registry() const {
    return m_usesSharedRegistry ? QVLibrariesRegistry::sharedRegistry() : m_registry.lock();
}

void QVLibraryController::selectLibrary(const QVLibraryPtr& library) {
    if (m_viewer)
        libraryViewerDidSelectLibrary(*m_viewer, library);
}

void QVLibraryController::libraryViewerDidSelectLibrary(QVLibraryViewer&, const QVLibraryPtr& library) {
    const auto libraries = registry();
    if (m_library && libraries)
        libraries->closedLibrary(m_library);
    m_library = library;
    if (m_library && libraries)
        libraries->openedLibrary(m_library);
    if (!m_viewer)
        return;
    m_viewer->setLibrary(m_library);
    m_controllers.clear();
    // A root page also without a library: the viewer never shows the previous one's.
    auto root = std::make_shared<QVGroupController>(m_library, nullptr, m_viewer->newGroupViewer());
    m_controllers.append(root);
    m_viewer->setRootGroupController(root);
}

void QVLibraryController::showErrorMessageWithTitle(const QString& title, const QString& message) {
    if (m_viewer)
        m_viewer->showErrorMessageWithTitle(title, message);
}
