#include "browse/QVLibraryListViewController.h"

#include <QListWidget>
#include <QVBoxLayout>

QVLibraryListViewController::QVLibraryListViewController(QWidget* parent)
    : QWidget(parent), m_list(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setFrameShape(QFrame::NoFrame);
    setFocusProxy(m_list);
    connect(m_list, &QListWidget::itemActivated, this, &QVLibraryListViewController::choose);
    connect(m_list, &QListWidget::itemClicked, this, &QVLibraryListViewController::choose);
}

void QVLibraryListViewController::setLibraries(const QList<QVLibraryPtr>& libraries) {
    m_libraries = libraries;
    reloadRows();
}

void QVLibraryListViewController::setSelectedLibrary(const QVLibraryPtr& library) {
    m_selectedLibrary = library;
    const auto index = m_libraries.indexOf(library);
    m_list->setCurrentRow(index >= 0 ? int(index) : (m_libraries.isEmpty() ? -1 : 0));
}

void QVLibraryListViewController::reloadRows() {
    m_list->clear();
    for (const QVLibraryPtr& library : m_libraries)
        m_list->addItem(library->libraryTitle()); // QListWidget shows plain text
    setSelectedLibrary(m_selectedLibrary);
    updateGeometry();
}

void QVLibraryListViewController::choose(QListWidgetItem* row) {
    const int index = m_list->row(row);
    if (index < 0 || index >= m_libraries.size())
        return;
    // The delegate may close the popover and delete this list.
    const QVLibraryPtr library = m_libraries.at(index);
    if (m_delegate)
        m_delegate->libraryListViewControllerDidSelectLibrary(*this, library);
}

QSize QVLibraryListViewController::sizeHint() const {
    const int rowHeight = qMax(m_list->sizeHintForRow(0), fontMetrics().height() + 6);
    const int rows = qBound(1, int(m_libraries.size()), 12);
    return {240, rows * rowHeight + 8};
}
