#pragma once
// The application's main window. Lives on the main thread.

#include <QMainWindow>

class QVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit QVMainWindow(QWidget* parent = nullptr);
};
