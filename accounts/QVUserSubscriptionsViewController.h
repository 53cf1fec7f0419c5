#pragma once
// The titles the signed-in user follows, soonest next episode first, one 82-point row
// each; only the rows on screen are made, so only their posters are fetched. While the
// list loads the base class shows its spinner; a failure shows the error alert and hides
// the table; an empty list says so in the table's place. A subscription change marks
// the list dirty and it refreshes the next time it comes on screen. A row's gear (or
// Return on the current row) pushes that title's settings onto the navigation controller.
// Main thread only.

#include "catalogue/QVTitleInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "widgets/QVTableViewController.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QList>

#include <memory>

class QLabel;
class QStandardItemModel;
class QVTitleInfoCell;

class QVUserSubscriptionsViewController : public QVTableViewController, public QVViewControllerAppearance {
    Q_OBJECT
public:
    static constexpr int RowHeight = 82;
    static constexpr int VisibleRows = 5;

    explicit QVUserSubscriptionsViewController(QWidget* parent = nullptr);
    ~QVUserSubscriptionsViewController() override;

    const QList<std::shared_ptr<QVTitleInfo>>& subscriptions() const { return m_subscriptions; }
    bool isDirty() const { return m_dirty; }
    void updateSubscriptions();
    // The rows whose cells exist.
    [[nodiscard]] QList<int> madeRows() const;
    QVTitleInfoCell* cellAtRow(int row) const;
    QLabel* emptyLabel() const { return m_emptyLabel; }
    // Opens the settings of the title in `row`.
    void settingsButtonClickedInRow(int row);

    void viewWillAppear() override;
    QSize sizeHint() const override;

signals:
    // After each refresh has been applied (tests and hosts wait on it).
    void subscriptionsUpdated();

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySubscriptions(const std::optional<QList<std::shared_ptr<QVTitleInfo>>>& titles,
                            const std::optional<platform::Error>& error);
    void makeVisibleRows();
    void layoutEmptyLabel();

    QList<std::shared_ptr<QVTitleInfo>> m_subscriptions;
    bool m_dirty = false;
    quint64 m_generation = 0;
    QStandardItemModel* m_model = nullptr;
    QLabel* m_emptyLabel = nullptr;
    platform::ScopedObserver m_observer;
};
