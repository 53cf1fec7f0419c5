#include "widgets/QVFocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Watches one window for its hiding; a child of that window, so it goes with it.
class HideWatcher final : public QObject {
public:
    explicit HideWatcher(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(u"qv_focus_return"_s);
        window->installEventFilter(this);
    }
    void setOpener(QWidget* opener) { m_opener = opener; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Hide && !event->spontaneous())
            QVFocusReturn::giveBack(m_opener, m_window);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    QPointer<QWidget> m_opener;
};

// A window that can hold the keyboard: a window or dialog, not a menu, popover or tooltip.
bool takesTheKeyboard(const QWidget* widget) {
    if (!widget || !widget->isWindow())
        return false;
    const Qt::WindowType type = widget->windowType();
    return (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) &&
           !widget->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

bool isInside(const QWidget* widget, const QWidget* window) {
    for (const QWidget* at = widget; at; at = at->parentWidget())
        if (at == window)
            return true;
    return false;
}

// Follows the program's windows in the order they were last shown or given the keyboard,
// and hands the keyboard on when one that held it hides.
class WindowOrder final : public QObject {
public:
    WindowOrder() : QObject(QApplication::instance()) {
        setObjectName(u"qv_window_order"_s);
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::Hide)
            return QObject::eventFilter(watched, event);
        auto* window = qobject_cast<QWidget*>(watched);
        if (!takesTheKeyboard(window))
            return QObject::eventFilter(watched, event);
        if (type == QEvent::Hide) {
            // Held the keyboard (Qt has let go of it by now), and the program had it: with a
            // window manager and another program in front, the keyboard is not ours to give.
            const QWidget* active = QApplication::activeWindow();
            if (!event->spontaneous() && (!active || active == window) &&
                QGuiApplication::applicationState() == Qt::ApplicationActive) {
                const QPointer<QWidget> closing = window;
                // Once the hiding is over: the windows it takes with it are hidden too.
                QMetaObject::invokeMethod(this, [this, closing] { handOn(closing); }, Qt::QueuedConnection);
            }
        } else {
            m_order.removeAll(window);
            m_order.append(window);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void handOn(const QWidget* closing) {
        m_order.removeAll(nullptr);
        QWidget* below = nullptr;
        for (auto it = m_order.crbegin(); it != m_order.crend() && !below; ++it) {
            QWidget* window = *it;
            if (window != closing && window->isVisible() && !window->isMinimized() && !isInside(window, closing))
                below = window;
        }
        if (!below || (closing && closing->isVisible()))
            return;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != below && QVFocusReturn::isBlocked(below))
            below = modal;
        below->activateWindow();
    }

    QList<QPointer<QWidget>> m_order;
};

} // namespace

namespace QVFocusReturn {

void handOnWhenWindowsHide() {
    if (!QApplication::instance()->findChild<WindowOrder*>(u"qv_window_order"_s, Qt::FindDirectChildrenOnly))
        new WindowOrder;
}

bool isBlocked(const QWidget* window) {
    if (!window)
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == window || !widget->isVisible() || !widget->isModal())
            continue;
        if (widget->windowModality() == Qt::ApplicationModal)
            return true;
        if (widget->parentWidget() && widget->parentWidget()->window() == window)
            return true;
    }
    return false;
}

void giveBack(QWidget* opener, const QWidget* closing) {
    QWidget* window = opener ? opener->window() : nullptr;
    if (!window || window == closing || !window->isVisible() || isBlocked(window))
        return;
    if (QWidget* active = QApplication::activeWindow(); active && active != closing && active != window &&
                                                        active->isVisible())
        return;
    window->activateWindow();
}

void giveBackOnHide(QWidget* window, QWidget* opener) {
    if (!window)
        return;
    auto* watcher = window->findChild<HideWatcher*>(u"qv_focus_return"_s, Qt::FindDirectChildrenOnly);
    if (!watcher)
        watcher = new HideWatcher(window);
    watcher->setOpener(opener);
}

} // namespace QVFocusReturn
