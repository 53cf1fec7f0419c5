/*
 * Swaps page widgets under a shared bar and keeps the stack, the keyboard focus and the bar in
 * step. An animated change runs in a fixed order: prepareTransition grabs the old picture, the
 * pages are swapped, updateAccessoryViews lays out the bar for the new top, and startTransition
 * sets the animation going. Changes that start in a page come back through eventFilter and
 * pageDestroyed. Delegate and appearance calls run in the middle of these steps and may delete a
 * page, which is why pages are held in QPointers and tested again afterwards.
 */
#include "widgets/QVNavigationController.h"

#include "widgets/QVBackButton.h"
#include "widgets/QVNavigationRules.h"
#include "widgets/QVNavigationTransition.h"
#include "widgets/QVPopover.h"
#include "widgets/QVTextField.h"

#include <QAction>
#include <QDynamicPropertyChangeEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShowEvent>

namespace Nav = ViewControllerQVNavigationController;
using Appearance = QVViewControllerAppearance;

QVNavigationController::QVNavigationController(QWidget* parent)
    : QWidget(parent), m_textColor(QColor::fromRgbF(0.192f, 0.192f, 0.192f)), m_backgroundColor(Qt::white),
      m_separatorColor(QColor::fromRgbF(0.910f, 0.910f, 0.910f)) {
    resize(800, 600);
    setFocusPolicy(Qt::ClickFocus); // Alt+Left needs the focus inside the controller
    m_backButton = new QVBackButton(this);
    m_backButton->hide();
    connect(m_backButton, &QVBackButton::clicked, this, &QVNavigationController::performPop);

    m_titleTextField = new QVTextField(this);
    m_titleTextField->setAlignment(Qt::AlignHCenter);
    m_titleTextField->setVerticalAlignment(1);
    QFont titleFont = m_titleTextField->font();
    titleFont.setPixelSize(15);
    m_titleTextField->setFont(titleFont);

    m_separator = new QWidget(this);
    m_separator->setAutoFillBackground(true);

    m_popAction = new QAction(this);
    m_popAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    // Fires only while the focus is on this controller or a descendant, so controllers side by
    // side in one window do not compete for the key.
    m_popAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_popAction);
    connect(m_popAction, &QAction::triggered, this, &QVNavigationController::performPop);

    // Comes last because it places the button, the title field and the separator, which must all
    // exist by now.
    updateAccessoryViews();
}

QVNavigationController::~QVNavigationController() {
    m_transition.reset();
    // The pages are children: QWidget deletes them after this part of the object is gone.
    for (const QPointer<QWidget>& page : std::as_const(m_stack)) {
        if (page) {
            // A page deleted later by QWidget would otherwise call pageDestroyed, which uses
            // members that no longer exist by then.
            page->removeEventFilter(this);
            disconnect(page, nullptr, this, nullptr);
        }
    }
}

void QVNavigationController::setTextColor(const QColor& color) {
    m_textColor = color;
    // Goes through updateColors because a valid colour set by the top page still wins over this
    // one.
    updateColors();
}

void QVNavigationController::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    updateColors();
}

void QVNavigationController::setSeparatorColor(const QColor& color) {
    m_separatorColor = color;
    updateColors();
}

QList<QWidget*> QVNavigationController::viewControllers() const {
    // Entries whose page is gone are left out, so callers count and index living pages only;
    // m_stack itself may be longer for a moment.
    QList<QWidget*> pages;
    for (const QPointer<QWidget>& page : m_stack)
        if (page)
            pages.append(page);
    return pages;
}

QWidget* QVNavigationController::topViewController() const {
    const QList<QWidget*> pages = viewControllers();
    return pages.isEmpty() ? nullptr : pages.last();
}

QWidget* QVNavigationController::pageBelowTop() const {
    const QList<QWidget*> pages = viewControllers();
    return pages.size() < 2 ? nullptr : pages.at(pages.size() - 2);
}

QVNavigationController::Transition QVNavigationController::runningTransition() const {
    // A transition that is prepared but not yet started counts as None.
    return m_transition && m_transition->isRunning() ? m_transition->kind() : Transition::None;
}

bool QVNavigationController::insidePopover() const {
    // Looked up on each call, since the controller may be given another parent after it was built.
    for (const QWidget* widget = parentWidget(); widget; widget = widget->parentWidget())
        if (qobject_cast<const QVPopover*>(widget))
            return true;
    return false;
}

// --- Stack changes

void QVNavigationController::pushViewController(QWidget* page, bool animated) {
    // A page stands in the stack at most once; pushing it again does nothing.
    if (!page || m_stack.contains(page))
        return;
    // Must come before the previous page is hidden, as the grabbed picture has to show it.
    if (animated)
        prepareTransition(insidePopover() ? Transition::Fade : Transition::MoveInFromRight);
    if (m_delegate)
        m_delegate->navigationControllerWillPushViewController(this, page);
    QPointer<QWidget> previous = topViewController();
    // A hidden page keeps no key: Tab, Space and Return go to the page in sight.
    const bool moveKeyboard = holdsKeyboard();
    if (previous) {
        // Noted before hide(), which moves the focus off the page and would lose the place.
        if (QWidget* focused = window()->focusWidget(); focused && previous->isAncestorOf(focused))
            m_coveredFocus.insert(previous, focused);
        Nav::tellAppearance(previous, &Appearance::viewWillDisappear);
        previous->hide();
        removeTitleViews(previous);
    }
    // The page is shown before it joins the stack, so during its appearance calls
    // topViewController() does not yet return it.
    addViewControllerView(page);
    appendToStack(page);
    updateAccessoryViews();
    if (moveKeyboard)
        focusPage(page);
    startTransition();
    if (m_delegate)
        m_delegate->navigationControllerDidPushViewController(this, page);
    // Tested again: the calls since the hide may have deleted the previous page.
    if (previous)
        Nav::tellAppearance(previous, &Appearance::viewDidDisappear);
}

void QVNavigationController::popViewControllerAnimated(bool animated) {
    // Unlike performPop, this also pops the last page and leaves the stack empty.
    if (!topViewController())
        return;
    if (animated)
        prepareTransition(insidePopover() ? Transition::Fade : Transition::RevealFromLeft);
    popOne();
    updateAccessoryViews();
    startTransition();
}

// Pops the top page without a transition and without laying the bar out.
void QVNavigationController::popOne() {
    QPointer<QWidget> page = topViewController();
    if (!page)
        return;
    if (m_delegate)
        m_delegate->navigationControllerWillPopViewController(this, page);
    Nav::tellAppearance(page, &Appearance::viewWillDisappear);
    if (!page)
        return; // deleted by its own will-disappear
    // Read before hide(), because hiding the page moves the focus and would change the answer.
    const bool moveKeyboard = holdsKeyboard();
    page->hide();
    removeTitleViews(page);
    // Must precede the lookup below, so that the top is now the page underneath. It also cuts the
    // destroyed connection, so the deletion at the end is not reported as a page lost from the
    // stack.
    removeFromStack(page);
    if (QWidget* top = topViewController()) {
        addViewControllerView(top);
        top->show();
        if (moveKeyboard)
            focusPage(top);
    }
    if (m_delegate)
        m_delegate->navigationControllerDidPopViewController(this, page);
    if (page) {
        Nav::tellAppearance(page, &Appearance::viewDidDisappear);
        // Deletion waits for the event loop, so a page that asked for its own pop from one of its
        // slots can still return from it.
        page->setParent(nullptr);
        page->deleteLater();
    }
}

void QVNavigationController::popToRootViewControllerAnimated(bool animated) {
    if (animated)
        prepareTransition(insidePopover() ? Transition::Fade : Transition::RevealFromLeft);
    // Pages between are shown on the way: with A, B and C stacked, popping C makes B appear, then
    // B is popped and A appears. Each of them gets its full set of appearance calls.
    while (viewControllers().size() > 1)
        popOne();
    updateAccessoryViews();
    startTransition();
}

void QVNavigationController::setRootViewController(QWidget* page, bool animated) {
    if (animated)
        prepareTransition(Transition::Fade);
    if (page && m_stack.contains(page))
        removeFromStack(page); // kept: it becomes the root again
    // Empties the stack, old root included; a null page therefore leaves the controller with no
    // page at all.
    while (topViewController())
        popOne();
    if (page) {
        addViewControllerView(page);
        appendToStack(page);
    }
    updateAccessoryViews();
    startTransition();
}

void QVNavigationController::performPop() {
    // The back button and Alt+Left both end here, and neither may remove the root page.
    if (viewControllers().size() >= 2)
        popViewControllerAnimated(true);
}

bool QVNavigationController::holdsKeyboard() const {
    const QWidget* focused = window()->focusWidget();
    return !focused || focused == this || isAncestorOf(focused);
}

void QVNavigationController::focusPage(QWidget* page) {
    // take() also drops the entry, so a remembered place is used once.
    const QPointer<QWidget> kept = m_coveredFocus.take(page);
    const auto takes = [page](const QWidget* widget) {
        // isVisibleTo asks whether the widget would show if the page did, so the test also holds
        // while the window is hidden. A widget that has since moved out of the page is refused.
        return widget && page->isAncestorOf(widget) && widget->isVisibleTo(page) && widget->isEnabled() &&
               (widget->focusPolicy() & Qt::TabFocus);
    };
    if (takes(kept))
        return kept->setFocus(Qt::OtherFocusReason);
    // The focus chain is a ring through the whole window: the walk ends when it is back at the
    // page, and takes() skips widgets outside it.
    for (QWidget* next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain())
        if (takes(next))
            return next->setFocus(Qt::TabFocusReason);
    if (page->focusPolicy() & Qt::TabFocus)
        return page->setFocus(Qt::TabFocusReason);
    setFocus(Qt::OtherFocusReason);
}

void QVNavigationController::addViewControllerView(QWidget* page) {
    Nav::tellAppearance(page, &Appearance::viewWillAppear);
    // Setting a parent hides a widget, so a page that is already a child is left alone.
    if (page->parentWidget() != this)
        page->setParent(this);
    if (insidePopover()) {
        // The popover follows this controller, which grows or shrinks to the page.
        const QSize target = QVNavigationRules::popoverContentSize(page->size());
        auto* resize = new QPropertyAnimation(this, "size", this);
        // Qt refuses negative durations, so they are raised to 0.
        resize->setDuration(std::max(0, m_durations.resize));
        resize->setEndValue(target);
        resize->start(QAbstractAnimation::DeleteWhenStopped);
        page->move(QVNavigationRules::contentFrame(target).topLeft());
    } else {
        // In a controller of 800 by 600 the page gets 800 by 554 at (0, 46).
        page->setGeometry(QVNavigationRules::contentFrame(size()));
    }
    page->show();
    // A newly adopted child lies on top of its siblings and could cover the line.
    m_separator->raise();
    Nav::tellAppearance(page, &Appearance::viewDidAppear);
}

void QVNavigationController::appendToStack(QWidget* page) {
    m_stack.append(page);
    page->installEventFilter(this);
    connect(page, &QObject::destroyed, this, &QVNavigationController::pageDestroyed, Qt::UniqueConnection);
}

void QVNavigationController::removeFromStack(QWidget* page) {
    m_coveredFocus.remove(page);
    page->removeEventFilter(this);
    disconnect(page, &QObject::destroyed, this, &QVNavigationController::pageDestroyed);
    m_stack.removeAll(page);
}

void QVNavigationController::pageDestroyed(QObject* page) {
    // QWidget says it is destroyed while pointers to it still hold it: compare addresses.
    const auto gone = [page](const QPointer<QWidget>& entry) {
        return entry.isNull() || static_cast<QObject*>(entry.data()) == page;
    };
    m_stack.removeIf(gone);
    // The pointer serves only as a key here. Left behind, the entry could be found by a later page
    // allocated at the same address.
    m_coveredFocus.remove(static_cast<const QWidget*>(page));
    if (gone(m_titleViewOwner)) {
        // The views stand in the bar, children of this controller: they go with their page.
        delete m_titleView.data();
        delete m_rightTitleView.data();
        m_titleViewOwner = nullptr;
    }
    // Covered pages were hidden explicitly, so a hidden top means that the page in sight was the
    // one destroyed. If a covered page went, the top is still showing and gets no second round of
    // appearance calls.
    if (QWidget* top = topViewController(); top && top->isHidden())
        addViewControllerView(top);
    updateAccessoryViews();
}

// --- Transitions

void QVNavigationController::prepareTransition(Transition transition) {
    // Only one transition exists at a time; the old one is brought to its end before the new
    // picture is grabbed, so that picture shows a settled page.
    if (m_transition)
        m_transition->finish();
    const QRect area = QVNavigationRules::contentFrame(size());
    const int duration = transition == Transition::Fade ? m_durations.fade : m_durations.slide;
    m_transition = std::make_unique<QVNavigationTransition>(this, area, grab(area), transition, duration);
}

void QVNavigationController::startTransition() {
    if (m_transition && !m_transition->isRunning())
        m_transition->start(topViewController());
}

// --- The bar

void QVNavigationController::updateAccessoryViews() {
    QWidget* top = topViewController();
    QWidget* titleView = Nav::navigationTitleView(top);
    const QString title = top ? top->windowTitle() : QString();
    const bool hasTitle = titleView || !title.isEmpty();
    const QWidget* rightView = Nav::navigationRightTitleView(top);
    const int titleWidth = titleView ? titleView->sizeHint().width()
                                     : QFontMetrics(m_titleTextField->font()).horizontalAdvance(title) +
                                           2 * int(QVTextFieldCell::Padding) + 1;
    // At a width of 800 with the back button and no right view, the title starts at 12 + 180 + 8 =
    // 200 and is 400 wide; on the root page it starts at 12 and is 776 wide.
    const auto layout = QVNavigationRules::barLayout(width(), hasTitle, pageBelowTop() != nullptr,
                                                     rightView ? rightView->width() : 0, titleWidth);
    // Geometry goes first: updateTitles copies the title field's frame to a page's own title view
    // and places the right view from the back button's.
    m_backButton->setGeometry(layout.backButton);
    m_titleTextField->setGeometry(layout.title);
    m_separator->setGeometry(QVNavigationRules::separatorFrame(width()));
    m_separator->raise();
    updateTitles();
    updateColors();
}

void QVNavigationController::updateTitles() {
    QWidget* top = topViewController();
    m_titleTextField->show();
    // Hands the old page its views back before the new top's views take their place in the bar.
    if (top != m_titleViewOwner && m_titleViewOwner)
        removeTitleViews(m_titleViewOwner);
    if (QWidget* view = Nav::navigationTitleView(top)) {
        view->setParent(this);
        view->setGeometry(m_titleTextField->geometry());
        // Needed even for a view that was visible before, since setParent hides it.
        view->show();
        m_titleTextField->hide();
        m_titleView = view;
        m_titleViewOwner = top;
    }
    if (QWidget* view = Nav::navigationRightTitleView(top)) {
        view->setParent(this);
        // With a width of 800 and a view of 60 by 25 the frame is at (728, 10): 800 - 12 - 60
        // across, and centred on 22.5 down.
        view->setGeometry(QVNavigationRules::rightTitleViewFrame(width(), view->size(), m_backButton->geometry()));
        view->show();
        m_rightTitleView = view;
        m_titleViewOwner = top;
    }
    QWidget* below = pageBelowTop();
    m_backButton->setVisible(below != nullptr);
    m_backButton->setText(below ? below->windowTitle() : QString());
    m_titleTextField->setStringValue(top ? top->windowTitle() : QString());
}

void QVNavigationController::removeTitleViews(QWidget* page) {
    if (!page || page != m_titleViewOwner)
        return;
    for (QWidget* view : {m_titleView.data(), m_rightTitleView.data()}) {
        if (view) {
            view->hide();
            // Back under their page, the views are again deleted along with it and can return to
            // the bar when it is on top.
            view->setParent(page);
        }
    }
    m_titleView = nullptr;
    m_rightTitleView = nullptr;
    m_titleViewOwner = nullptr;
}

void QVNavigationController::updateColors() {
    QWidget* top = topViewController();
    const auto pick = [top](QColor (*of)(const QWidget*), const QColor& own) {
        const QColor chosen = of(top);
        return chosen.isValid() ? chosen : own;
    };
    // The palette first: its change reaches the title field, which takes its palette's
    // text colour, and would undo the page's.
    QPalette own = palette();
    own.setColor(QPalette::Window, pick(Nav::navigationBackgroundColor, m_backgroundColor));
    setPalette(own);
    QPalette separator = m_separator->palette();
    separator.setColor(QPalette::Window, pick(Nav::navigationSeparatorColor, m_separatorColor));
    m_separator->setPalette(separator);
    const QColor text = pick(Nav::navigationTextColor, m_textColor);
    m_backButton->setTextColor(text);
    m_titleTextField->setTextColor(text);
    update();
}

// --- Events

bool QVNavigationController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == topViewController()) {
        if (event->type() == QEvent::WindowTitleChange)
            updateAccessoryViews();
        else if (event->type() == QEvent::DynamicPropertyChange &&
                 Nav::isNavigationProperty(static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName()))
            updateAccessoryViews();
    }
    // Page events are only observed; the base class returns false, so the page still handles them
    // itself.
    return QWidget::eventFilter(watched, event);
}

void QVNavigationController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateAccessoryViews();
    layoutPages();
}

void QVNavigationController::layoutPages() {
    // Resizing pages here would also work against the size animation, which sends a resize event
    // at each step.
    if (insidePopover())
        return; // pages keep their own size there; the controller follows them
    QWidget* top = topViewController();
    if (!top)
        return;
    const QRect content = QVNavigationRules::contentFrame(size());
    // Covered pages are not touched; they get their frame from addViewControllerView when they
    // come back.
    top->resize(content.size());
    // While a pushed page slides in, only its size follows the controller; setting its position
    // would make it jump to the end.
    if (runningTransition() != Transition::MoveInFromRight)
        top->move(content.topLeft());
}

void QVNavigationController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void QVNavigationController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a window is restored, and
    // do not count as the page appearing.
    if (event->spontaneous())
        return;
    Nav::tellAppearance(topViewController(), &Appearance::viewWillAppear);
    Nav::tellAppearance(topViewController(), &Appearance::viewDidAppear);
}

void QVNavigationController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising the window likewise leaves the page's appearance state alone; an explicit hide
    // reports both steps to the top page only.
    if (event->spontaneous())
        return;
    Nav::tellAppearance(topViewController(), &Appearance::viewWillDisappear);
    Nav::tellAppearance(topViewController(), &Appearance::viewDidDisappear);
}
