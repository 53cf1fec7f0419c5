#pragma once
// The list of open libraries shown in the main window's popover: one row per library
// title, the selected one current. Up and Down move, Return or a click chooses; the
// choice goes to the list delegate (held weakly). Main thread only.

#include "libraries/QVLibraryProtocol.h"

#include <QList>
#include <QWidget>

#include <memory>

class QListWidget;
class QListWidgetItem;
class QVLibraryListViewController;

class QVLibraryListViewDelegate {
public:
    virtual ~QVLibraryListViewDelegate() = default;
    virtual void libraryListViewControllerDidSelectLibrary(QVLibraryListViewController& controller,
                                                           const QVLibraryPtr& library) = 0;
};

class QVLibraryListViewController : public QWidget {
    Q_OBJECT
public:
    explicit QVLibraryListViewController(QWidget* parent = nullptr);

    void setListViewDelegate(QVLibraryListViewDelegate* delegate) { m_delegate = delegate; }
    QList<QVLibraryPtr> libraries() const { return m_libraries; }
    void setLibraries(const QList<QVLibraryPtr>& libraries);
    QVLibraryPtr selectedLibrary() const { return m_selectedLibrary; }
    void setSelectedLibrary(const QVLibraryPtr& library);
    QListWidget* listView() const { return m_list; }

    QSize sizeHint() const override;

private:
    void reloadRows();
    void choose(QListWidgetItem* row);

    QVLibraryListViewDelegate* m_delegate = nullptr;
    QList<QVLibraryPtr> m_libraries;
    QVLibraryPtr m_selectedLibrary;
    QListWidget* m_list = nullptr;
};
