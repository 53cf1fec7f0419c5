#include "widgets/QVFocusReturn.h"

#include <QApplication>
#include <QEvent>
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

} // namespace

namespace QVFocusReturn {

void giveBack(QWidget* opener, const QWidget* closing) {
    QWidget* window = opener ? opener->window() : nullptr;
    if (!window || window == closing || !window->isVisible())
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
