#pragma once
// The parts of WAYWindow's drawn title bar: the strip (`WAYTitleBarView`), which paints
// the centred title, moves the window when dragged and zooms it on a double click, and
// the round standard buttons. Main thread only.

#include <QAbstractButton>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class WAYStandardButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { Close = 0, Miniaturize = 1, Zoom = 2 };
    WAYStandardButton(Kind kind, QWidget* parent);
    Kind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    bool m_hovered = false;
};

class WAYTitleBarView : public QWidget {
    Q_OBJECT
public:
    explicit WAYTitleBarView(QWidget* parent);

    void setTitleHidden(bool hidden);
    // Where the buttons end, so that the title keeps clear of them.
    void setButtonsRight(qreal right);
    // A double click on the strip.
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_titleHidden = true;
    qreal m_buttonsRight = 0;
    // The press that moves the window by hand, when the window system would not.
    std::optional<QPoint> m_dragOffset;
};
