#pragma once
// A label of the controls bar that acts as a button when it has an action. Main
// thread only.

#include <QLabel>

#include <functional>

class QVControlTextField : public QLabel {
public:
    using Action = std::function<void(QVControlTextField* sender)>;
    using QLabel::QLabel;

    void setAction(Action action) { m_action = std::move(action); }
    bool hasAction() const { return bool(m_action); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (m_action)
            m_action(this);
        else
            QLabel::mousePressEvent(event);
    }

private:
    Action m_action;
};
