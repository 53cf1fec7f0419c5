/*
 * Picks windows by filtering Qt's top-level widgets, first with isShownWindow(), then with the
 * stricter isApplicationWindow(), which also leaves out dialogs. mainWindow() and windowForSheet()
 * take the first candidate that passes, so with a dialog active the registered main window is used
 * instead, provided it shows.
 */
#include "widgets/QVSheetWindow.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>

namespace QVSheetWindow {

namespace {

// A QPointer, so a registered window that is destroyed reads as null instead of dangling.
QPointer<QWidget>& registeredMainWindow() {
    static QPointer<QWidget> window;
    return window;
}

} // namespace

bool isShownWindow(const QWidget* widget) {
    return widget && widget->isWindow() && widget->isVisible() && widget->windowType() != Qt::Popup &&
           widget->windowType() != Qt::ToolTip;
}

QList<QWidget*> shownWindows() {
    QList<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isShownWindow(window))
            shown << window;
    return shown;
}

bool isApplicationWindow(const QWidget* widget) {
    return isShownWindow(widget) && !qobject_cast<const QDialog*>(widget);
}

void setMainWindow(QWidget* window) {
    registeredMainWindow() = window;
}

QWidget* mainWindow() {
    if (QWidget* active = QApplication::activeWindow(); isApplicationWindow(active))
        return active;
    if (QWidget* main = registeredMainWindow(); isApplicationWindow(main))
        return main;
    // Here only a QMainWindow will do; windowForSheet() drops that condition for its last resort.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(window) && isApplicationWindow(window))
            return window;
    return nullptr;
}

QWidget* windowForSheet() {
    if (QWidget* main = mainWindow())
        return main;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isApplicationWindow(window))
            return window;
    return nullptr;
}

} // namespace QVSheetWindow
