#pragma once
// A popup that hangs below (or above) a rectangle of a view and holds one content
// widget, whose size it takes. It closes on a click outside it; shouldClose() is
// asked first and didClose() told after. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVPopover : public QWidget {
    Q_OBJECT
public:
    enum Edge { MinYEdge = 1, MaxYEdge = 3 };

    explicit QVPopover(QWidget* parent = nullptr);

    QWidget* contentViewController() const { return m_content; }
    void setContentViewController(QWidget* content);
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

    // Shows the popover below (MinYEdge) or above `rect` of `view`.
    void showRelativeToRect(const QRect& rect, QWidget* view, Edge edge = MinYEdge);
    // Follows the content's size.
    void updateContentSize();

signals:
    void didClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_content;
    std::function<bool()> m_shouldClose;
    bool m_reportedClose = false;
};
