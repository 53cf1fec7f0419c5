#include "app/widgets/QVSheetWindow.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

namespace QVSheetWindow {

bool isApplicationWindow(const QWidget* widget) {
    return widget && widget->isWindow() && widget->isVisible() && !qobject_cast<const QDialog*>(widget) &&
           widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
}

QWidget* windowForSheet() {
    if (QWidget* active = QApplication::activeWindow(); isApplicationWindow(active))
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (qobject_cast<QMainWindow*>(window) && isApplicationWindow(window))
            return window;
    for (QWidget* window : windows)
        if (isApplicationWindow(window))
            return window;
    return nullptr;
}

} // namespace QVSheetWindow
