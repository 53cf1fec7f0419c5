#pragma once
// A top-level window built around one view controller: its content area takes the
// controller's size, and the controller's view follows the window's size. Main thread
// only.

#include <QPointer>
#include <QWidget>

// What an owner of the window may hear; the window itself never calls it.
class QVViewControllerWindowDelegate {
public:
    virtual ~QVViewControllerWindowDelegate() = default;
};

class QVViewControllerWindow : public QWidget {
    Q_OBJECT
public:
    // The window takes `viewController` as its child; a null controller gives an empty
    // window.
    explicit QVViewControllerWindow(QWidget* viewController, QWidget* parent = nullptr);

    QWidget* viewController() const { return m_viewController; }
    QVViewControllerWindowDelegate* windowDelegate() const { return m_windowDelegate; }
    // Not owned; the delegate outlives the window or clears itself.
    void setWindowDelegate(QVViewControllerWindowDelegate* delegate) { m_windowDelegate = delegate; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_viewController;
    QVViewControllerWindowDelegate* m_windowDelegate = nullptr;
    QSize m_contentSize;
};
