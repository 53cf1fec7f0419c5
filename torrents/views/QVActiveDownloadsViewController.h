#pragma once
// The active downloads list that the main window shows in a popover from its
// downloads button: one row per record of the downloads manager, 320 wide and at most
// five rows tall, then scrolling, with a Clear button under it. Rows follow the
// manager's notifications and slide in; the popover follows the list's size.
// Keyboard: Up and Down move the current row, Return plays a finished one, Delete
// cancels a running one, Tab reaches the rows' buttons. Main thread only.

#include "torrents/views/QVActiveDownloadsActions.h"
#include "torrents/views/QVActiveDownloadsModel.h"
#include "widgets/QVPopover.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class QTableView;
class QVActiveDownloadCellView;
class QVDownloadsManager;

class QVActiveDownloadsViewController : public QWidget {
    Q_OBJECT
public:
    // Over the shared manager, with the standard actions.
    explicit QVActiveDownloadsViewController(QWidget* parent = nullptr);
    QVActiveDownloadsViewController(std::shared_ptr<QVDownloadsManager> manager, QVActiveDownloadsActions actions,
                                    QWidget* parent = nullptr);
    ~QVActiveDownloadsViewController() override;

    QVPopover* popover() const { return m_popover; }
    // Set by whoever shows the list in a popover: the list then sizes the popover.
    void setPopover(QVPopover* popover);

    // 320 wide; min(rows, 5) rows plus the space around the table.
    QSize sizeThatFits() const;
    void sizeToFit();
    QSize sizeHint() const override { return sizeThatFits(); }
    // Row animations in ms (0 in tests: at once).
    void setAnimationDuration(int milliseconds);

    void clearClicked();

    QTableView* tableView() const { return m_tableView; }
    QPushButton* clearButton() const { return m_clearButton; }
    const QVActiveDownloadsModel& model() const { return m_model; }
    QVActiveDownloadCellView* cellAtRow(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rowsChanged(int insertedRow);
    void makeCell(int row);
    void makeCells();
    void updateSeparators();
    bool handleKey(int key);
    int chrome() const;
    void layoutViews();

    std::shared_ptr<QVDownloadsManager> m_manager;
    QVActiveDownloadsActions m_actions;
    QVActiveDownloadsModel m_model;
    QPointer<QVPopover> m_popover;
    int m_animationDuration = 200;
    QTableView* m_tableView;
    QPushButton* m_clearButton;
};
