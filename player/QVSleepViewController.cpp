/*
 * Switches one small widget between an interval list and a countdown, according to what the sleep
 * manager reports. A picked row or the cancel button goes to the manager first and to the delegate
 * afterwards. Changes made elsewhere arrive as notifications and run updateInterface(), which
 * swaps the faces. Notifications that arrive during the view's own calls are ignored, and those
 * calls do not swap the faces themselves. A timer refreshes the remaining time while the widget is
 * shown.
 */
#include "player/QVSleepViewController.h"

#include "playback/QVSleepManager.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QVSleepViewController::QVSleepViewController(QVSleepManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager) {
    m_tableContainer = new QWidget(this);
    m_table = new QListWidget(m_tableContainer);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Rows are added in the order of sleepIntervals(), because tableViewSelectionDidChange() uses
    // the row number as an index into that list.
    for (double interval : QVSleepManager::sleepIntervals())
        m_table->addItem(QVSleepManager::stringWithSleepInterval(interval));
    (new QVBoxLayout(m_tableContainer))->addWidget(m_table);
    m_tableContainer->layout()->setContentsMargins(0, 0, 0, 0);

    m_timerView = new QWidget(this);
    auto* timerLayout = new QVBoxLayout(m_timerView);
    timerLayout->setContentsMargins(6, 4, 6, 4);
    m_remainingTimeLabel = new QLabel(m_timerView);
    m_remainingTimeLabel->setAlignment(Qt::AlignCenter);
    auto* cancel = new QPushButton(tr("Cancel"), m_timerView);
    timerLayout->addWidget(m_remainingTimeLabel);
    timerLayout->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelSleep(); });
    QObject::connect(m_table, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });

    m_updateTimer.setInterval(UpdateIntervalMs);
    QObject::connect(&m_updateTimer, &QTimer::timeout, this, [this] { timerTick(); });
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The callbacks hold a QPointer, which turns null when the widget is destroyed, so a late call
    // does nothing.
    QPointer<QVSleepViewController> self(this);
    for (QLatin1StringView name : {QVSleepManagerDidScheduleSleep, QVSleepManagerDidCancelScheduledSleep})
        m_observers.append(centre.addObserver(QString(name), nullptr, [self](const auto&) {
            if (self && !self->m_ignoreNotifications)
                self->updateInterface();
        }));
    const bool scheduled = m_manager.isSleepScheduled();
    m_tableContainer->setVisible(!scheduled);
    m_timerView->setVisible(scheduled);
    updateInterface();
    timerTick();
}

// Gives back each token taken in the constructor.
QVSleepViewController::~QVSleepViewController() {
    for (auto token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The size follows the manager's current state, not the face on show: 128x55 for the countdown and
// 128x137 for the list.
QSize QVSleepViewController::sizeThatFits() const { return {128, m_manager.isSleepScheduled() ? 55 : 137}; }

void QVSleepViewController::updateInterface() {
    const bool scheduled = m_manager.isSleepScheduled();
    QWidget* face = scheduled ? m_timerView : m_tableContainer;
    QWidget* other = scheduled ? m_tableContainer : m_timerView;
    other->hide();
    face->show();
    sizeToFit();
    // The faces are in no layout of this widget, so the geometry is set by hand, and only after
    // sizeToFit(), since rect() must already be the new size.
    face->setGeometry(rect());
    timerTick();
}

void QVSleepViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show leaves a running timer alone instead of restarting its interval.
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void QVSleepViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_updateTimer.stop();
}

// Without a remaining time the label is emptied, so no old countdown stays in it.
void QVSleepViewController::timerTick() {
    m_remainingTimeLabel->setText(m_manager.timeIntervalUntilSleepText().value_or(QString()));
}

void QVSleepViewController::tableViewSelectionDidChange() {
    const auto selected = m_table->selectedItems();
    // isHidden() asks whether the list itself was hidden, not whether the popover is on screen, so
    // a selection also works before the widget is shown.
    if (m_tableContainer->isHidden() || selected.isEmpty())
        return;
    const int row = m_table->row(selected.first());
    const auto intervals = QVSleepManager::sleepIntervals();
    if (row < 0 || row >= intervals.size())
        return;
    const double interval = intervals[row];
    {
        // The selection is cleared so that the same interval can be picked again later. The
        // blocker keeps this from calling the handler a second time, and its scope ends before the
        // manager is called.
        const QSignalBlocker quiet(m_table);
        m_table->clearSelection();
    }
    m_ignoreNotifications = true;
    m_manager.scheduleSleepWithInterval(interval);
    m_ignoreNotifications = false;
    // The delegate comes last, when the manager has been called and notifications are heard again.
    if (m_delegate)
        m_delegate->sleepViewControllerDidScheduleSleepInInterval(*this, interval);
}

// Does not check that a sleep is scheduled: the manager and the delegate are called either way.
void QVSleepViewController::cancelSleep() {
    m_ignoreNotifications = true;
    m_manager.cancelScheduledSleep();
    m_ignoreNotifications = false;
    if (m_delegate)
        m_delegate->sleepViewControllerDidCancel(*this);
}
