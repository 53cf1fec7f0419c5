#include "widgets/QVButtonReturnKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include <utility>

namespace {

// The button that `event`, sent to `receiver`, should press: a focused, enabled, shown push
// or tool button that Qt would not press itself, for Return or Enter without modifiers.
QAbstractButton* buttonPressedBy(QObject* receiver, const QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return nullptr;
    // The keypad's Enter carries the keypad flag; any other modifier means another command.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return nullptr;
    QAbstractButton* button = nullptr;
    if (auto* push = qobject_cast<QPushButton*>(receiver)) {
        // Qt presses these itself on Return; pressing them here as well would click twice.
        if (push->autoDefault() || push->isDefault())
            return nullptr;
        button = push;
    } else if (auto* tool = qobject_cast<QToolButton*>(receiver)) {
        button = tool;
    }
    // The key must have come to the button as the holder of the keyboard, not on its way
    // up from a child that let it pass.
    if (!button || !button->isEnabled() || !button->isVisible() || button->window()->focusWidget() != button)
        return nullptr;
    return button;
}

} // namespace

void QVButtonReturnKey::install() {
    if (!qApp || qApp->findChild<QVButtonReturnKey*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new QVButtonReturnKey(qApp));
}

bool QVButtonReturnKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Whatever the first press did is done once; a repeat would press again whatever the
    // keyboard has moved to meanwhile (a panel's Choose, a sheet's default button).
    if (key->isAutoRepeat())
        return true;
    if (event->type() == QEvent::KeyRelease) {
        if (!m_pressed || key->key() != m_pressedKey)
            return false;
        const QPointer<QAbstractButton> button = std::exchange(m_pressed, nullptr);
        button->setDown(false);
        if (button->isEnabled() && button->isVisible())
            button->click();
        return true;
    }
    QAbstractButton* button = buttonPressedBy(watched, *key);
    if (!button)
        return false;
    if (m_pressed)
        m_pressed->setDown(false);
    m_pressed = button;
    m_pressedKey = key->key();
    button->setDown(true);
    return true;
}
