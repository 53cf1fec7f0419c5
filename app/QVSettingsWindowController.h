#pragma once
// The preferences window: one tab per pane, selected by identifier. The panes' own
// views come later. Main thread only.

#include "core/QVSettingsManager.h" // the notification that opens a pane

#include <QWidget>

class QTabWidget;


class QVSettingsWindowController : public QWidget {
    Q_OBJECT
public:
    explicit QVSettingsWindowController(QWidget* parent = nullptr);

    QWidget* window() { return this; }
    QTabWidget* tabView() const { return m_tabs; }
    // The identifier of the pane shown.
    QString selectedTabIdentifier() const;
    // An unknown identifier changes nothing.
    void openTabWithIdentifier(const QString& identifier, bool animated);

private:
    QTabWidget* m_tabs = nullptr;
};
