/*
 * Runs the action on a mouse release, after mapping the point into the subview's own coordinates
 * when one is set.
 */
#include "widgets/QVClickableView.h"

#include <QMouseEvent>

void QVClickableView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (!m_action)
        return;
    if (m_actionSubview) {
        const QPoint inside = m_actionSubview->mapFrom(this, event->position().toPoint());
        if (!m_actionSubview->rect().contains(inside))
            return;
    }
    m_action(this);
}
