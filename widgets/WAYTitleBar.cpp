/*
 * Paints the strip and its round buttons by hand and turns mouse input on the strip into window
 * movement. A left press first offers the move to the window system; only if that is refused does
 * m_dragOffset get a value, and the move and release handlers then carry the drag through and end
 * it. The buttons just draw themselves and report clicks through QAbstractButton, while a double
 * click on the strip goes to the onDoubleClick callback.
 */
#include "widgets/WAYTitleBar.h"

#include "widgets/WAYWindowGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

WAYStandardButton::WAYStandardButton(Kind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind) {
    // Clicking a button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    static const char* const names[] = {"close", "minimize", "zoom"};
    // Indexed by kind, so the names above, and the colours in paintEvent(), must keep the order of
    // the Kind enum.
    setObjectName(QString::fromLatin1(names[kind]));
    setAccessibleName(objectName());
}

void WAYStandardButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Hover is kept per button, so the symbol appears on the one under the pointer.
    m_hovered = true;
    update();
}

void WAYStandardButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void WAYStandardButton::paintEvent(QPaintEvent*) {
    static const QColor fills[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the outline inside the widget: at 14 wide the disc runs from 0.5
    // to 13.5 and its one-pixel line covers 0 to 14.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(fills[m_kind].darker(130), 1));
    painter.setBrush(isDown() ? fills[m_kind].darker(120) : fills[m_kind]);
    painter.drawEllipse(disc);
    if (!m_hovered)
        return;
    // The buttons' symbols show while the pointer is over one.
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = disc.center();
    const qreal r = disc.width() * 0.25;
    if (m_kind == Close) {
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    } else {
        // Both other kinds get the horizontal bar; Zoom adds the vertical one, which makes it a
        // plus.
        painter.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
        if (m_kind == Zoom)
            painter.drawLine(c + QPointF(0, -r), c + QPointF(0, r));
    }
}

WAYTitleBarView::WAYTitleBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("titleBarView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

void WAYTitleBarView::setTitleHidden(bool hidden) {
    m_titleHidden = hidden;
    update();
}

void WAYTitleBarView::setButtonsRight(qreal right) {
    m_buttonsRight = right;
    update();
}

bool WAYTitleBarView::event(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange)
        update();
    return QWidget::event(event);
}

void WAYTitleBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // The line takes the last pixel row and is drawn before the check below, so it stays when the
    // title is hidden.
    painter.drawLine(0, height() - 1, width(), height() - 1);
    if (m_titleHidden)
        return;
    // Titles come from files and servers: plain text, elided, never widening the window.
    const QFontMetricsF metrics(font());
    const QString title = window()->windowTitle();
    const QRectF box = WAYWindowGeometry::titleRect(QSizeF(size()),
                                                    QSizeF(metrics.horizontalAdvance(title), metrics.height()),
                                                    m_buttonsRight);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                     metrics.elidedText(title, Qt::ElideRight, box.width()));
}

void WAYTitleBarView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    QWindow* handle = window()->windowHandle();
    // The window manager moves the window when it can; without one, it moves by hand.
    if (handle && handle->startSystemMove()) {
        m_dragOffset.reset();
        return;
    }
    // The pointer's distance from the window's corner, kept for the whole drag. A press at (500,
    // 300) on a window at (420, 280) stores (80, 20); moving the pointer to (510, 305) then puts
    // the window at (430, 285).
    m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WAYTitleBarView::mouseMoveEvent(QMouseEvent* event) {
    // Without an offset the press was not taken for a manual drag, and the move is ignored.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - *m_dragOffset);
}

void WAYTitleBarView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void WAYTitleBarView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click here instead of to mousePressEvent(), so it does
    // not start a drag.
    if (event->button() == Qt::LeftButton && onDoubleClick)
        onDoubleClick();
}
