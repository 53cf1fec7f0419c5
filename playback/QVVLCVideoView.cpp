/*
 * Keeps a native widget stretched over its parent by filtering the parent's events, and gives out
 * its X11 window id. The constructor and every later change of parent go through followParent,
 * which installs the filter and sets the geometry together.
 */
#include "playback/QVVLCVideoView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

using namespace Qt::StringLiterals;

QVVLCVideoView::QVVLCVideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    // Without this, making this widget native would make its ancestors native too.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    followParent();
}

QVVLCVideoView::~QVVLCVideoView() {
    if (auto handler = std::move(m_willDestroy))
        handler();
}

bool QVVLCVideoView::drawsIntoNativeWindows() {
    return QGuiApplication::platformName() == u"xcb"_s;
}

quint32 QVVLCVideoView::xWindow() {
    if (!drawsIntoNativeWindows())
        return 0;
    return static_cast<quint32>(winId());
}

bool QVVLCVideoView::event(QEvent* event) {
    // parentWidget() is still the old parent here, so the filter comes off it before ParentChange
    // puts one on the new parent.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    if (event->type() == QEvent::ParentChange)
        followParent();
    return QWidget::event(event);
}

bool QVVLCVideoView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void QVVLCVideoView::followParent() {
    if (QWidget* parent = parentWidget()) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    } else {
        setGeometry(QRect());
    }
}
