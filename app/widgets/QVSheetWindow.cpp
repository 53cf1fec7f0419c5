/*
 * Picks a parent window for alerts from the windows now on screen, trying the active one first.
 */
#include "app/widgets/QVSheetWindow.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

namespace QVSheetWindow {

bool isApplicationWindow(const QWidget* widget) {
    // Excluding dialogs and popups keeps an alert from hanging on another alert or on a popover
    // that is about to close.
    return widget && widget->isWindow() && widget->isVisible() && !qobject_cast<const QDialog*>(widget) &&
           widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
}

QWidget* mainWindow() {
    // The active window need not be a QMainWindow; that type matters only in the search below,
    // reached for instance while a dialog is active.
    if (QWidget* active = QApplication::activeWindow(); isApplicationWindow(active))
        return active;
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
