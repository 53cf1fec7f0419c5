#pragma once
// The window that an alert or a sheet hangs on. Main thread only.

class QWidget;

namespace QVSheetWindow {

// A visible top-level window of the application's own: not a dialog, popup or tooltip.
bool isApplicationWindow(const QWidget* widget);

// The active application window, else the visible main window (a QMainWindow); null
// when neither is shown.
QWidget* mainWindow();

// The main window as above, else the first visible application window; null when none
// is shown.
QWidget* windowForSheet();

} // namespace QVSheetWindow
