/*
 * Declares the widget and the interface it reports to. Whether a sleep is scheduled is always
 * asked of the manager; the widget keeps no copy of that state, only its child widgets, its
 * refresh timer and its observer tokens.
 */
#pragma once
// The sleep timer's popover: a list of intervals while no sleep is scheduled, the
// remaining time and a cancel button while one is. Drives the shared sleep manager
// and tells its delegate (the window). Main thread only.

#include "platform/foundation/NotificationCenter.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QVSleepManager;
class QVSleepViewController;

// Hears of choices made through this view and of calls to cancelSleep(), not of changes that
// arrive as notifications.
class QVSleepViewControllerDelegate {
public:
    virtual ~QVSleepViewControllerDelegate() = default;
    virtual void sleepViewControllerDidScheduleSleepInInterval(QVSleepViewController& controller, double seconds) = 0;
    virtual void sleepViewControllerDidCancel(QVSleepViewController& controller) = 0;
};

class QVSleepViewController : public QWidget {
public:
    static constexpr int UpdateIntervalMs = 200;

    explicit QVSleepViewController(QVSleepManager& manager, QWidget* parent = nullptr);
    ~QVSleepViewController() override;

    // The pointer is borrowed: the delegate must outlive the view or be reset to null, which is
    // allowed.
    void setSleepDelegate(QVSleepViewControllerDelegate* delegate) { m_delegate = delegate; }
    QListWidget* tableView() const { return m_table; }
    QWidget* tableContainerView() const { return m_tableContainer; }
    QWidget* timerView() const { return m_timerView; }
    QLabel* remainingTimeLabel() const { return m_remainingTimeLabel; }
    bool isTimerRunning() const { return m_updateTimer.isActive(); }

    QSize sizeThatFits() const;
    void sizeToFit() { resize(sizeThatFits()); }
    void cancelSleep();
    void timerTick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateInterface();
    void tableViewSelectionDidChange();

    // Held by reference, so the manager must outlive the view.
    QVSleepManager& m_manager;
    QVSleepViewControllerDelegate* m_delegate = nullptr;
    // The widgets from here down to the label belong to their Qt parents and are not deleted by
    // hand.
    QListWidget* m_table = nullptr;
    QWidget* m_tableContainer = nullptr;
    QWidget* m_timerView = nullptr;
    QLabel* m_remainingTimeLabel = nullptr;
    QTimer m_updateTimer;
    // True only during the view's own schedule or cancel call.
    bool m_ignoreNotifications = false;
    QList<platform::NotificationCenter::ObserverToken> m_observers;
};
