#include "widgets/QVButtonReturnKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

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
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* window = widget ? widget->window() : nullptr;
    if (event->type() == QEvent::KeyRelease) {
        m_releasedKey = key->key();
        m_releasedAt = key->timestamp();
        m_releasedIn = window;
        return key->isAutoRepeat();
    }
    // A held key: X repeats it as a release and a press with one timestamp, which Qt marks
    // as a repeat only when it sees the press in time. Whatever the first press did is
    // done once; a repeat would press whatever the keyboard has moved to meanwhile (a
    // panel's Choose, a sheet's default button).
    const bool repeat = key->isAutoRepeat() || (key->timestamp() != 0 && key->key() == m_releasedKey &&
                                                 key->timestamp() == m_releasedAt && window && window == m_releasedIn);
    if (repeat)
        return true;
    QAbstractButton* button = buttonPressedBy(watched, *key);
    if (!button)
        return false;
    button->animateClick();
    return true;
}
