#pragma once
// A plain page: a title (its window title, which the navigation bar shows), a line of
// plain text and a row of buttons. It stands for pages whose own views come later.
// Main thread only.

#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;
class QPushButton;

class QVTitledPage : public QWidget {
    Q_OBJECT
public:
    explicit QVTitledPage(const QString& title, const QString& text = {}, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }
    QPushButton* addButton(const QString& title, std::function<void()> action);
    QSize sizeHint() const override { return {280, 120}; }

private:
    QLabel* m_text = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};
