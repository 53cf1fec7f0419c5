/*
 * Builds a frameless window that supplies its own title strip, buttons, zooming and edge resizing.
 * layOutViews() is the centre of the geometry: it stacks the strip, the accessory view and the
 * content view, then calls setNeedsLayout() to place the buttons. Resizes, a new content view and
 * a new strip height all lead there. Edge resizing runs through an event filter on the
 * application, because the presses land on child widgets; m_edgeDrag holds the state of a resize
 * done by hand, and m_unzoomedFrame the frame to return to after zooming.
 */
#include "widgets/WAYWindow.h"

#include "core/QVLog.h"
#include "widgets/WAYTitleBar.h"
#include "widgets/WAYWindowGeometry.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>

namespace Geometry = WAYWindowGeometry;

namespace {

QPalette appearancePalette(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xf2, 0xf2, 0xf4);
    const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x21, 0x21, 0x21);
    // Base is slightly lighter than the window colour, by a factor of 1.15 in the dark palette and
    // 1.03 in the light one, so input areas stand out.
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        palette.setColor(role, role == QPalette::Base ? window.lighter(dark ? 115 : 103) : window);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, text);
    // The title strip draws its bottom line with Mid.
    palette.setColor(QPalette::Mid, dark ? QColor(0x44, 0x44, 0x48) : QColor(0xd0, 0xd0, 0xd4));
    return palette;
}

} // namespace

WAYWindow::WAYWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_titleBarHeight(Geometry::DefaultTitleBarHeight),
      m_leftMargin(Geometry::DefaultLeftMargin),
      m_topMargin(Geometry::DefaultTopMargin) {
    // The strip, the accessory view and the buttons must exist before setContentView() below,
    // which already lays all of them out.
    m_titleBarView = new WAYTitleBarView(this);
    m_titleBarView->onDoubleClick = [this] { zoom(); };
    m_accessoryView = new QWidget(m_titleBarView);
    m_accessoryView->setObjectName(QStringLiteral("titleBarAccessoryView"));
    // The index becomes the Kind, so slots 0, 1 and 2 are close, minimize and zoom; the
    // connections below and the frames in setNeedsLayout() rely on this order.
    for (int i = 0; i < 3; ++i)
        m_buttons[size_t(i)] = new WAYStandardButton(WAYStandardButton::Kind(i), m_titleBarView);
    QObject::connect(m_buttons[0], &QAbstractButton::clicked, this, [this] { close(); });
    QObject::connect(m_buttons[1], &QAbstractButton::clicked, this, [this] { showMinimized(); });
    QObject::connect(m_buttons[2], &QAbstractButton::clicked, this, [this] { zoom(); });
    setContentView(new QWidget(this));
    setHidesTitle(true);
    setMinimumSize(120, int(Geometry::DefaultTitleBarHeight) + 20);
    // Presses near the edges resize the window, whichever child they land on.
    qApp->installEventFilter(this);
    layOutViews();
}

qreal WAYWindow::defaultTitleBarHeight() { return Geometry::DefaultTitleBarHeight; }

QWidget* WAYWindow::titleBarView() const { return m_titleBarView; }

std::array<QAbstractButton*, 3> WAYWindow::standardButtons() const {
    return {m_buttons[0], m_buttons[1], m_buttons[2]};
}

void WAYWindow::setContentView(QWidget* view) {
    // Without this check, setting the same view again would schedule the view in use for deletion.
    if (view == m_contentView)
        return;
    if (m_contentView)
        m_contentView->deleteLater();
    m_contentView = view;
    if (view) {
        view->setParent(this);
        view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("contentView") : view->objectName());
        // Needed because setParent() hides the view.
        view->show();
    }
    layOutViews();
}

void WAYWindow::setTitleBarHeight(qreal height) {
    // The new frame is worked out from the current geometry before the minimum height changes,
    // since raising the minimum can itself resize the window.
    const Geometry::TitleBarChange change = Geometry::titleBarHeightChange(m_titleBarHeight, height, geometry());
    m_titleBarHeight = change.height;
    if (change.delta == 0) {
        layOutViews();
        return;
    }
    // Set before the frame: with the old, larger minimum still in force a shrinking window would
    // be held too tall. A strip of 60 gives a minimum of 80, which leaves 20 for the content.
    setMinimumHeight(int(m_titleBarHeight) + 20);
    setGeometry(change.frame); // lays the views out again through the resize
    // A hidden window gets its resize event only when it is shown, so the views are also laid out
    // directly.
    layOutViews();
}

void WAYWindow::setCenterTrafficLightButtons(bool centre) {
    m_centerTrafficLightButtons = centre;
    setNeedsLayout();
}

void WAYWindow::setHidesTitle(bool hides) {
    m_hidesTitle = hides;
    m_titleBarView->setTitleHidden(hides);
}

void WAYWindow::setContentViewAppearance(int material) {
    if (!supportsVibrantAppearances())
        return;
    Q_UNUSED(material);
}

void WAYWindow::setVibrantDarkAppearance() { setPalette(appearancePalette(true)); }

void WAYWindow::setVibrantLightAppearance() { setPalette(appearancePalette(false)); }

void WAYWindow::setAquaAppearance() { setPalette(QApplication::style()->standardPalette()); }

void WAYWindow::layOutViews() {
    const int stripHeight = qRound(m_titleBarHeight);
    m_titleBarView->setGeometry(0, 0, width(), stripHeight);
    // What the strip has beyond its default height belongs to the accessory view: a strip 16
    // taller gives a view 16 high below the button row. At the default height or less the view is
    // hidden.
    const int accessoryHeight = stripHeight - int(Geometry::DefaultTitleBarHeight);
    m_accessoryView->setGeometry(0, int(Geometry::DefaultTitleBarHeight), width(), accessoryHeight);
    m_accessoryView->setVisible(accessoryHeight > 0);
    if (m_contentView)
        m_contentView->setGeometry(0, stripHeight, width(), std::max(0, height() - stripHeight));
    // Must come last, because the button positions are computed from the strip's new height.
    setNeedsLayout();
}

// Places the buttons at once rather than marking the layout as due, so callers can rely on the
// positions when it returns.
void WAYWindow::setNeedsLayout() {
    const auto frames = Geometry::trafficLightFrames(m_titleBarView->height(), m_leftMargin, m_topMargin,
                                                     m_centerTrafficLightButtons,
                                                     QSizeF(Geometry::StandardButtonSize, Geometry::StandardButtonSize));
    for (size_t i = 0; i < frames.size(); ++i)
        m_buttons[i]->setGeometry(frames[i].toRect());
    m_titleBarView->setButtonsRight(frames[2].right());
    // The strip goes above the content view, and the buttons then go above their siblings in the
    // strip, including the accessory view.
    m_titleBarView->raise();
    for (WAYStandardButton* button : m_buttons)
        button->raise();
}

void WAYWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutViews();
}

void WAYWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setNeedsLayout();
}

QWidget* WAYWindow::replaceSubview(QWidget* oldView, QWidget* newView, bool resizing) {
    // With either view missing, or both the same, nothing is moved or deleted.
    if (!oldView || !newView || oldView == newView)
        return newView;
    if (resizing)
        newView->setGeometry(oldView->geometry());
    const QList<QWidget*> children = oldView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QRect frame = child->geometry();
        // isHidden() tells whether the child itself was hidden. isVisible() would also be false
        // whenever the window is not on screen, and the child would then stay hidden for good.
        const bool shown = !child->isHidden();
        if (oldView->layout() && oldView->layout()->indexOf(child) >= 0)
            QVInfoLog(u"widgets", QStringLiteral("WARNING: [%1 %2] does not work yet with NSView instances, that use "
                                                 "auto-layout."),
                      QString::fromLatin1(metaObject()->className()), QStringLiteral("replaceSubview:withView:resizing:"));
        child->setParent(newView);
        // A new parent resets the position to (0, 0) and hides the child, so the frame and the
        // visibility saved above are put back.
        child->setGeometry(frame);
        child->setVisible(shown);
    }
    if (oldView == m_contentView) {
        // Cleared first so that setContentView() does not dispose of the old view; that happens
        // once, at the end of this method.
        m_contentView = nullptr;
        setContentView(newView);
    } else if (QWidget* parent = oldView->parentWidget()) {
        if (parent->layout() && parent->layout()->indexOf(oldView) >= 0) {
            // replaceWidget() hands back the layout item of the old widget, and the caller has to
            // delete it.
            delete parent->layout()->replaceWidget(oldView, newView);
        } else {
            newView->setParent(parent);
            newView->setGeometry(resizing ? oldView->geometry() : newView->geometry());
        }
        newView->show();
    }
    oldView->hide();
    oldView->deleteLater();
    setNeedsLayout();
    return newView;
}

void WAYWindow::zoom() {
    // A saved frame means the window is zoomed, so the same call restores it.
    if (m_unzoomedFrame) {
        // Copied, because the reset on the next line destroys the stored value.
        const QRect frame = *m_unzoomedFrame;
        m_unzoomedFrame.reset();
        setGeometry(frame);
        return;
    }
    if (QScreen* target = screen()) {
        // Saved before the window grows over the screen's available area. Without a screen nothing
        // is saved and the window stays as it is.
        m_unzoomedFrame = geometry();
        setGeometry(target->availableGeometry());
    }
}

// Returns true when the press was used for resizing, which keeps it from the child under the
// pointer. Away from the edges it returns false and the child gets the press as usual.
bool WAYWindow::handleEdgePress(QMouseEvent* event) {
    const QPoint local = mapFromGlobal(event->globalPosition().toPoint());
    const Qt::Edges edges = Geometry::resizeEdges(local, size());
    if (!edges)
        return false;
    if (QWindow* handle = windowHandle(); handle && handle->startSystemResize(edges))
        return true;
    // Reached when the window system does not take over the resize. The edges, the starting point
    // and the starting frame are kept for the moves that follow.
    m_edgeDrag = EdgeDrag{edges, event->globalPosition().toPoint(), geometry()};
    return true;
}

bool WAYWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // A filter on the application sees the events of every window, so those of other windows are
    // passed on, as are all events while isZoomed() holds.
    if (!widget || widget->window() != this || isZoomed())
        return QWidget::eventFilter(watched, event);
    // Only the three mouse cases below read the event as a mouse event.
    const auto mouseEvent = [event] { return static_cast<QMouseEvent*>(event); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The standard buttons are left out, so they can be clicked even where they reach into the
        // resize margin.
        if (auto* mouse = mouseEvent(); mouse->button() == Qt::LeftButton && !qobject_cast<WAYStandardButton*>(widget))
            return handleEdgePress(mouse);
        break;
    case QEvent::MouseMove:
        if (auto* mouse = mouseEvent(); m_edgeDrag && (mouse->buttons() & Qt::LeftButton)) {
            // Each move is computed from the frame at the press and the whole distance since then,
            // so errors do not add up and the edge follows the pointer back after the minimum size
            // was reached.
            setGeometry(Geometry::resizedFrame(m_edgeDrag->frame, m_edgeDrag->edges,
                                               mouse->globalPosition().toPoint() - m_edgeDrag->start, minimumSize()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The child did not see the press that started the resize, so it is not given the release
        // either.
        if (m_edgeDrag) {
            m_edgeDrag.reset();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
