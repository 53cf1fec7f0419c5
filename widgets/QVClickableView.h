#pragma once
// A view that reports a click (on release) to its action, optionally only when the
// click lies inside one of its subviews. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVClickableView : public QWidget {
public:
    using Action = std::function<void(QVClickableView* sender)>;

    explicit QVClickableView(QWidget* parent = nullptr) : QWidget(parent) {}

    void setAction(Action action) { m_action = std::move(action); }
    QWidget* actionSubview() const { return m_actionSubview; }
    void setActionSubview(QWidget* view) { m_actionSubview = view; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Action m_action;
    QPointer<QWidget> m_actionSubview;
};
