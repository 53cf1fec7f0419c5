#pragma once
// The preferences window: one tab per pane, selected by identifier. The panes' own
// views come later. Main thread only.

#include <QWidget>

class QTabWidget;

inline constexpr QLatin1StringView QVSettingsWindowControllerOpenTabNotification{
    "QVSettingsWindowControllerOpenTabNotification"};
// The user-info key of the pane identifier in the notification above.
inline constexpr QLatin1StringView QVSettingsWindowControllerTabKey{"settings-tab"};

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
