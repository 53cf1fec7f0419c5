/*
 * Adopts a given widget, opens at that widget's size and then keeps it filling the window on each
 * resize; the first size stays the size hint.
 */
#include "widgets/QVViewControllerWindow.h"

QVViewControllerWindow::QVViewControllerWindow(QWidget* viewController, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint),
      m_viewController(viewController) {
    if (!viewController)
        return;
    m_contentSize = viewController->size();
    viewController->setParent(this);
    viewController->move(0, 0);
    resize(m_contentSize);
    // Changing the parent hides a widget, so it has to be shown again.
    viewController->show();
}

QSize QVViewControllerWindow::sizeHint() const {
    return m_contentSize;
}

void QVViewControllerWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pointer turns null if the widget is destroyed first.
    if (m_viewController)
        m_viewController->setGeometry(rect());
}
