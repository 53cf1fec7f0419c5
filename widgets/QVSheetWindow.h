#pragma once
// Which windows count, in one place: the windows that keep the program going, that the
// menus act on, and that an alert or a sheet hangs on. Main thread only.

#include <QList>

class QWidget;

namespace QVSheetWindow {

// A visible top-level window: not a popup (menu, popover) or a tooltip. While one shows,
// the program has something on the screen.
bool isShownWindow(const QWidget* widget);
// Every such window, in the application's order.
QList<QWidget*> shownWindows();

// A shown window of the application's own that can carry a sheet: not a dialog.
bool isApplicationWindow(const QWidget* widget);

// The program's main window (null: none). Without one, a shown QMainWindow stands for it.
void setMainWindow(QWidget* window);

// The active application window, else the main window while it shows; null when neither.
QWidget* mainWindow();

// The main window as above, else the first visible application window; null when none
// is shown.
QWidget* windowForSheet();

} // namespace QVSheetWindow
