#pragma once
// The list of open libraries shown in the main window's popover: the libraries grouped
// under a title row per library type, in the order of the type numbers, each sorted by
// title and shown with its image (remote images come through the image store). Up and
// Down move, Return or a click chooses; choosing the library already selected tells
// nobody. The choice goes to the list delegate, which the list does not own. Main thread.

#include "libraries/QVLibraryProtocol.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <memory>

class KDImageStoreRequest;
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
    // One row: a type's title (no library) or a library.
    struct Row {
        QString title;
        QVLibraryPtr library;
    };
    static constexpr int TitleRowHeight = 20;
    static constexpr int LibraryRowHeight = 44;

    // By type in ascending order, each type's libraries by title (case-sensitive), each
    // type under its title when it has one.
    [[nodiscard]] static QList<Row> rowsWithLibraries(const QList<QVLibraryPtr>& libraries);

    explicit QVLibraryListViewController(QWidget* parent = nullptr);
    ~QVLibraryListViewController() override;

    void setListViewDelegate(QVLibraryListViewDelegate* delegate) { m_delegate = delegate; }
    QList<QVLibraryPtr> libraries() const { return m_libraries; }
    void setLibraries(const QList<QVLibraryPtr>& libraries);
    QVLibraryPtr selectedLibrary() const { return m_selectedLibrary; }
    // Null, or a library not listed, leaves no row selected.
    void setSelectedLibrary(const QVLibraryPtr& library);
    QListWidget* listView() const { return m_list; }
    const QList<Row>& rows() const { return m_rows; }
    // The image requests still waiting, for tests.
    int pendingImageRequests() const { return int(m_requests.size()); }

    QSize sizeHint() const override;

private:
    void reloadRows();
    void updateSelection();
    void requestImage(QListWidgetItem* row, const QVLibraryPtr& library);
    void cancelRequests();
    void choose(QListWidgetItem* row);
    void skipTitleRow(int current, int previous);

    QVLibraryListViewDelegate* m_delegate = nullptr;
    QList<QVLibraryPtr> m_libraries;
    QList<Row> m_rows;
    QVLibraryPtr m_selectedLibrary;
    QListWidget* m_list = nullptr;
    QHash<QListWidgetItem*, std::shared_ptr<KDImageStoreRequest>> m_requests;
};
