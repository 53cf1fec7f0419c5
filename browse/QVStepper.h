#pragma once
// A stepper: two arrows, one above the other, that raise and lower a whole number within
// a range, for a value field beside it that shows the number. It shows no number of its
// own, so that nothing half-drawn or typed unseen hides in it: focused, it takes Up and
// Down (Page Up and Page Down by ten) and nothing else; a held arrow repeats. Main thread
// only.

#include <QAbstractSlider>

class QVStepper : public QAbstractSlider {
    Q_OBJECT
public:
    explicit QVStepper(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {19, 26}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The wheel would change the cache size of whoever scrolls the pane past it.
    void wheelEvent(QWheelEvent* event) override;

private:
    // The half the pointer pressed: +1 the upper, -1 the lower, 0 none.
    int m_pressed = 0;
};
