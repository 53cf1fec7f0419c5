#pragma once
// Binds one group of one library to the page that shows it. For now it only holds the
// three; loading the group and its items comes with the browsing views. Main thread only.

#include "libraries/QVGroup.h"
#include "libraries/QVLibraryProtocol.h"

#include <memory>

class QVGroupViewer;

class QVGroupController {
public:
    // `viewer` is not owned: the page belongs to the window that shows it.
    QVGroupController(QVLibraryPtr library, std::shared_ptr<QVGroup> group, QVGroupViewer* viewer)
        : m_library(std::move(library)), m_group(std::move(group)), m_viewer(viewer) {}

    QVLibraryPtr library() const { return m_library; }
    std::shared_ptr<QVGroup> group() const { return m_group; }
    QVGroupViewer* viewer() const { return m_viewer; }

private:
    QVLibraryPtr m_library;
    std::shared_ptr<QVGroup> m_group;
    QVGroupViewer* m_viewer;
};
