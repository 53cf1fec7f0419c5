/*
 * Sets the window's title and an initial size of 1024 by 640.
 */
#include "app/MainWindow.h"

QVMainWindow::QVMainWindow(QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quenvo"));
    resize(1024, 640);
}
