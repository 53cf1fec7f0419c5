#pragma once
// A popup that hangs below (or above) a rectangle of a view and holds one content
// widget. It follows the content's size whenever that changes, without a call from its
// owner, and stays centred on its anchor. It closes on Escape or a press outside it;
// shouldClose() is asked first and didClose() told after. A press on the anchor closes
// it and is not replayed to the anchor, so a button that opens it closes it on a second
// click instead of opening it again. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVPopover : public QWidget {
    Q_OBJECT
public:
    enum Edge { MinYEdge = 1, MaxYEdge = 3 };
    enum class Appearance { Dark, Light };

    explicit QVPopover(QWidget* parent = nullptr);

    QWidget* contentViewController() const { return m_content; }
    // Installs `content` and follows its size. A null content is not installed: the
    // previous content stays, no longer followed.
    void setContentViewController(QWidget* content);
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);

    // Shows the popover below (MinYEdge) or above `rect` of `view`.
    void showRelativeToRect(const QRect& rect, QWidget* view, Edge edge = MinYEdge);
    // Takes the content's size, keeping the popover on its anchor.
    void updateContentSize();
    // The size the content asks for, without the border.
    QSize contentSize() const;

signals:
    void didClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeOnAnchor();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchorView;
    QRect m_anchorRect;
    Edge m_edge = MinYEdge;
    Appearance m_appearance = Appearance::Dark;
    std::function<bool()> m_shouldClose;
    bool m_reportedClose = false;
};

// Where a popover of `size` stands beside `anchor` (global coordinates): centred on it,
// below for MinYEdge and above otherwise, flipped to the other side when only that side
// has room, and kept inside `screen` when one is given.
QPoint popoverPosition(const QRect& anchor, const QSize& size, QVPopover::Edge edge, const QRect& screen);
