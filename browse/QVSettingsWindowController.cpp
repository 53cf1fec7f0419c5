/*
 * Builds the preferences window and moves it between its panes. A toolbar click, a shortcut or an
 * identifier leads to showSettingsViewAtIndex, which records the wanted pane, fades the old one
 * out and resizes the window; finishSwitch then puts the new pane into the content and fades it
 * in. The wanted pane is m_currentView and the pane in place is shownView(). The two differ while
 * an animated switch runs, and the switch's late callbacks check m_currentView to learn whether
 * they were overtaken. The cache timer depends on both.
 */
#include "browse/QVSettingsWindowController.h"

#include "browse/QVSettingsIcons.h"
#include "browse/QVSettingsRules.h"
#include "core/QVSettingsManager.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLayout>
#include <QListView>
#include <QTableView>
#include <QTableWidget>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QVariantAnimation>
#include <QWindow>

using namespace Qt::StringLiterals;

// A pane's index here is also its index in m_panes, in the toolbar and in its icon lookup, so a
// change of order must be made in buildPanes too. The labels are only marked for translation here;
// buildToolbar translates them.
const QVSettingsWindowController::Pane QVSettingsWindowController::Panes[5] = {
    {"general", QT_TR_NOOP("General")},    {"folders", QT_TR_NOOP("Folders")},
    {"tv", QT_TR_NOOP("TV Shows")},        {"subtitles", QT_TR_NOOP("Subtitles")},
    {"torrent", "BitTorrent"}, // a name, never translated
};

// The order matters: the controls must exist before loadControls fills them, and the first switch
// needs both the toolbar's actions and the panes.
QVSettingsWindowController::QVSettingsWindowController(QVSettingsServices services, QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_services(std::move(services)), m_content(new QWidget(this)) {
    setCentralWidget(m_content);
    buildToolbar();
    buildPanes();
    loadControls();
    if (m_services.center) {
        // The observer's function can outlive the window in the centre's hands, so it holds a
        // guarded pointer and does nothing once the window is gone.
        QPointer<QVSettingsWindowController> self(this);
        m_settingsObserver = m_services.center->addObserver(QString(QVSettingsDidChangeNotification), nullptr,
                                                            [self](const platform::Notification& n) {
                                                                if (self)
                                                                    self->settingChanged(n);
                                                            });
    }
    // The height is only a start: the first switch, below, fits it to the General pane.
    resize(560, 200);
    // The panes have no layout of their own in the content: they follow its size, and
    // the first one is fitted to the content's height as laid out, not as made.
    m_content->installEventFilter(this);
    layout()->activate();
    showSettingsViewAtIndex(0, false);
}

QVSettingsWindowController::~QVSettingsWindowController() {
    // The folder panel outlives this window: a showing it is in goes with it.
    if (m_folderPanel && m_folderPanel->isVisible())
        m_folderPanel->reject();
    // A token of 0 means that no observer was registered.
    if (m_services.center && m_settingsObserver)
        m_services.center->removeObserver(m_settingsObserver);
}

void QVSettingsWindowController::buildToolbar() {
    auto* toolbar = addToolBar(tr("Preferences"));
    toolbar->setObjectName(u"settings-toolbar"_s);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(32, 32));
    // The toolbar is the visible way between the panes, so it must not be hidden: its toggle
    // action is disabled, and the window's context menu, which would offer it, is turned off.
    toolbar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_toolbarGroup = new QActionGroup(this);
    m_toolbarGroup->setExclusive(true);
    for (int index = 0; index < 5; ++index) {
        auto* action = new QAction(QVSettingsIcons::iconForPane(index), tr(Panes[index].label), m_toolbarGroup);
        action->setObjectName(QString::fromLatin1(Panes[index].identifier));
        action->setData(QString::fromLatin1(Panes[index].identifier));
        action->setCheckable(true);
        // triggered comes from the user's choice and not from setChecked, so selectToolbarItem can
        // check an action without starting a second switch.
        connect(action, &QAction::triggered, this, [this, index] { showSettingsViewAtIndex(index, true); });
        toolbar->addAction(action);
    }
    // Ctrl+Page Up and Page Down step through the panes.
    const auto step = [this](int delta) {
        const int index = int(toolbarItems().indexOf(m_toolbarGroup->checkedAction()));
        // Adding 5 keeps the remainder from going negative: from pane 0 a step of -1 gives 4, and
        // from pane 4 a step of 1 gives 0.
        showSettingsViewAtIndex((index + delta + 5) % 5, true);
    };
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this);
    connect(previous, &QShortcut::activated, this, [step] { step(-1); });
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this);
    connect(next, &QShortcut::activated, this, [step] { step(1); });
}

QList<QAction*> QVSettingsWindowController::toolbarItems() const {
    return m_toolbarGroup->actions();
}

// A pane out of use is a hidden child of the window itself; finishSwitch makes it a child of the
// content when its turn comes. shownView tells the panes apart by that parent, and the window owns
// them either way.
void QVSettingsWindowController::buildPanes() {
    m_panes[0] = buildGeneralPane();
    m_panes[1] = buildFoldersPane();
    m_panes[2] = buildTVShowsPane();
    m_panes[3] = buildSubtitlesPane();
    m_panes[4] = buildTorrentPane();
    // Key presses on these lists pass through eventFilter first, which turns Delete into a
    // removal.
    for (QWidget* list : std::initializer_list<QWidget*>{m_controls.folders, m_controls.languages, m_controls.sites})
        list->installEventFilter(this);
    for (QWidget* pane : m_panes) {
        pane->setParent(this);
        pane->hide();
    }
}

void QVSettingsWindowController::openTabWithIdentifier(const QString& identifier, bool animated) {
    for (int index = 0; index < 5; ++index)
        if (identifier == QLatin1StringView(Panes[index].identifier))
            return showSettingsViewAtIndex(index, animated);
}

QString QVSettingsWindowController::selectedTabIdentifier() const {
    const QAction* checked = m_toolbarGroup->checkedAction();
    return checked ? checked->data().toString() : QString();
}

QWidget* QVSettingsWindowController::shownView() const {
    // isVisibleTo asks whether the pane would show if the window did, so this works in the
    // constructor too, before the window is on screen. A pane fading out still counts until it is
    // hidden.
    for (QWidget* pane : m_panes)
        if (pane->parentWidget() == m_content && pane->isVisibleTo(this))
            return pane;
    return nullptr;
}

// Checking the action here keeps the toolbar right when the switch came from a shortcut or from
// openTabWithIdentifier; the exclusive group unchecks the one before.
void QVSettingsWindowController::selectToolbarItem(int index) {
    QAction* action = toolbarItems().at(index);
    action->setChecked(true);
    setWindowTitle(action->text());
}

namespace {

// The pane's opacity effect, made when a fade begins (at full opacity).
QGraphicsOpacityEffect* opacityEffect(QWidget* view) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect()))
        return effect;
    auto* effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
    return effect;
}

// A pane that has faded in paints on its own again: a pane that keeps its effect is drawn
// through it into a cached picture, which its lists' scrolling and partial updates miss
// (the lists paint black, or show what was there before, until the window is resized).
void endFadeIn(QWidget* view) {
    // Removing the effect also deletes it, so the next fade of this pane makes a new one.
    view->setGraphicsEffect(nullptr);
    view->update();
}

} // namespace

// Runs `then` once the fade has reached its end, or at once when `seconds` is not positive. A fade
// that is stopped early doesn't emit finished, so its `then` is never called: this is how a newer
// fade cancels what the older one was to do.
void QVSettingsWindowController::fadeView(QWidget* view, double to, double seconds, std::function<void()> then) {
    auto* effect = opacityEffect(view);
    // A fade still running on this view gives way to the new one.
    for (auto* running : view->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly))
        running->stop();
    const bool fadesIn = to >= 1;
    if (seconds <= 0) {
        effect->setOpacity(to);
        if (fadesIn)
            endFadeIn(view);
        return then();
    }
    // The animation is a child of the view so that the search above finds it next time. With no
    // start value it sets out from the present opacity: a pane caught at 0.5 while fading out
    // comes back from 0.5.
    auto* animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(int(seconds * 1000));
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::finished, this, [view = QPointer<QWidget>(view), fadesIn, then = std::move(then)] {
        if (view && fadesIn)
            endFadeIn(view);
        then();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The least room in which every control of `pane` shows whole.
QSize QVSettingsWindowController::paneMinimum(const QWidget* pane) {
    // The larger of each dimension counts: a hint of 300 by 200 with a set minimum of 400 by 100
    // gives 400 by 200.
    return pane->minimumSizeHint().expandedTo(pane->minimumSize());
}

// The window can be made no smaller than its widest pane, nor lower than the pane shown
// (or, while one pane gives way to another, the lower of the two, so that the height can
// move between them).
void QVSettingsWindowController::boundContent(const QWidget* from, const QWidget* to) {
    // The width covers all panes, so that a switch never has to widen the window. For the height,
    // going from a pane that needs 300 to one that needs 180 sets 180 during the switch; with 300
    // the window could not shrink.
    int width = 0;
    for (const QWidget* pane : m_panes)
        width = std::max(width, paneMinimum(pane).width());
    int height = paneMinimum(to).height();
    if (from && from != to)
        height = std::min(height, paneMinimum(from).height());
    m_content->setMinimumSize(width, height);
}

// Three cases: the pane is already the wanted one, so only the toolbar is brought into line; it is
// still in place but on its way out, so the running switch is turned back; or it is another pane,
// and a full switch begins.
void QVSettingsWindowController::showSettingsViewAtIndex(int index, bool animated) {
    if (index < 0 || index >= 5)
        return;
    QWidget* view = m_panes[index];
    const double seconds = animated ? AnimationSeconds : 0;
    if (view == m_currentView)
        return selectToolbarItem(index);
    if (view == shownView()) {
        // Chosen again while it fades out: it stays, and the pane that overtook it is
        // never added, so the window shows what the toolbar says.
        m_currentView = view;
        boundContent(nullptr, view);
        if (m_resizing) {
            // Stopping the resize early keeps its finished handler, and so the overtaken pane's
            // finishSwitch, from running. The window is then set straight to the height of the
            // pane that stays.
            m_resizing->stop();
            const auto frame = QVSettingsRules::paneSwitchFrame(QRectF(geometry()), m_content->height(),
                                                                view->sizeHint().height(), 0);
            resize(width(), qRound(frame.frame.height()));
        }
        fadeView(view, 1, seconds, [this] { checkRefreshTimers(); });
        focusPane(view);
        return selectToolbarItem(index);
    }
    QPointer<QWidget> old = shownView();
    // This must be set before the fades start: their callbacks compare against it, and without
    // animation they run inside the calls below.
    m_currentView = view;
    boundContent(old, view);
    if (old)
        fadeView(old, 0, seconds, [this, old] {
            // A pane chosen again in the meantime is left alone. Otherwise it goes back to being a
            // hidden child of the window, where shownView no longer finds it.
            if (old && old != m_currentView) {
                old->hide();
                old->setParent(this);
            }
        });
    const auto target = QVSettingsRules::paneSwitchFrame(QRectF(geometry()), m_content->height(),
                                                         view->sizeHint().height(), seconds);
    const int to = qRound(target.frame.height());
    if (target.duration <= 0) {
        if (m_resizing)
            m_resizing->stop();
        resize(width(), to);
        finishSwitch(view, seconds);
    } else {
        if (m_resizing)
            m_resizing->stop();
        // The content takes the keyboard only if this window had it, so a switch made while the
        // user types elsewhere takes no keys. The flag is set first, so that eventFilter queues
        // keys from the moment the focus moves.
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
            m_holdingKeys = true;
            m_content->setFocus(Qt::OtherFocusReason);
        }
        auto* resizing = new QVariantAnimation(this);
        m_resizing = resizing;
        resizing->setDuration(int(target.duration * 1000));
        // The present height may lie midway through an overtaken switch; starting from it avoids a
        // jump.
        resizing->setStartValue(height());
        resizing->setEndValue(to);
        // Only the height is animated; the width is read anew at each step, so that a change of it
        // during the switch is kept.
        connect(resizing, &QVariantAnimation::valueChanged, this, [this](const QVariant& h) { resize(width(), h.toInt()); });
        connect(resizing, &QVariantAnimation::finished, this, [this, view = QPointer<QWidget>(view), seconds] {
            if (view)
                finishSwitch(view, seconds);
        });
        resizing->start(QAbstractAnimation::DeleteWhenStopped);
    }
    selectToolbarItem(index);
}

void QVSettingsWindowController::finishSwitch(QWidget* view, double seconds) {
    if (view != m_currentView)
        return; // overtaken by a later switch
    // The window has its final height now, so the old pane no longer needs to lower the minimum.
    boundContent(nullptr, view);
    // The opacity goes to 0 before the pane is shown, or it would flash up ahead of its fade.
    opacityEffect(view)->setOpacity(0);
    // The old pane's fade may not have ended yet. It is hidden here so that the two never overlap,
    // and its own callback still moves it out of the content.
    for (QWidget* pane : m_panes)
        if (pane != view && pane->parentWidget() == m_content)
            pane->hide();
    // setParent hides a widget, hence the show() after it; the geometry is set by hand because the
    // content has no layout.
    view->setParent(m_content);
    view->setGeometry(m_content->rect());
    view->show();
    fadeView(view, 1, seconds, [this] { checkRefreshTimers(); });
    focusPane(view);
}

void QVSettingsWindowController::focusPane(QWidget* view) {
    // The keyboard starts on the pane's first control.
    if (QWidget* focused = QApplication::focusWidget(); !focused || !view->isAncestorOf(focused))
        for (QWidget* next = view->nextInFocusChain(); next && next != view; next = next->nextInFocusChain())
            if (view->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(view) &&
                next->isEnabled()) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
    // The flag is cleared before the queue is replayed, or a key sent to the content would be
    // queued again. The queue is moved out first, so that handling a key can't change the list
    // being walked. If the focus leaves this window midway, the remaining keys are dropped.
    m_holdingKeys = false;
    // Each key goes where the keyboard is when its turn comes (a Tab moves it on).
    for (auto typed = std::exchange(m_typedAhead, {}); auto& event : typed) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !isAncestorOf(focused))
            break;
        QCoreApplication::sendEvent(focused, event.get());
    }
}

// -- Exposure and the cache refresh ----------------------------------------------

bool QVSettingsWindowController::isExposed() const {
    // There is no window handle until the platform window has been created.
    const QWindow* window = windowHandle();
    return isVisible() && !isMinimized() && window && window->isExposed();
}

// Brings the timer into line with the window's state, and may be called at any time: it changes
// nothing when the timer is already as it should be. Both pane tests are needed, since the
// BitTorrent pane can be wanted but not yet in place, or in place but on its way out.
void QVSettingsWindowController::checkCacheRefreshTimer() {
    const bool needed = isExposed() && m_currentView == m_panes[4] && shownView() == m_panes[4];
    if (!needed) {
        delete std::exchange(m_cacheRefreshTimer, nullptr);
        return;
    }
    if (m_cacheRefreshTimer)
        return;
    m_cacheRefreshTimer = new QTimer(this);
    m_cacheRefreshTimer->setInterval(m_services.cacheRefreshIntervalMs);
    connect(m_cacheRefreshTimer, &QTimer::timeout, this, &QVSettingsWindowController::updateCacheSize);
    m_cacheRefreshTimer->start();
    // The first size is asked for at once; the timer alone would leave the label old for a whole
    // interval.
    updateCacheSize();
}

bool QVSettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Delete removes the selected row of the list that has the focus.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == m_controls.folders)
            return foldersRemoveClicked(), true;
        if (watched == m_controls.languages)
            return languagesRemoveClicked(), true;
        if (watched == m_controls.sites)
            return sitesRemoveClicked(), true;
    }
    if (watched == m_content && m_holdingKeys &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        // The event belongs to its sender and ends with this call, so a copy is kept. Releases are
        // queued with presses, in the order typed.
        m_typedAhead.emplace_back(static_cast<QKeyEvent*>(event->clone()));
        return true;
    }
    if (watched == m_content && event->type() == QEvent::Resize)
        for (QWidget* pane : m_panes)
            if (pane->parentWidget() == m_content)
                pane->setGeometry(m_content->rect());
    // The check is put off to the event loop, so that it runs after the event has been dealt with.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, [this] { checkCacheRefreshTimer(); });
    return QMainWindow::eventFilter(watched, event);
}

void QVSettingsWindowController::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The platform window exists by the first showing, not in the constructor. Removing the filter
    // before installing it keeps it single however often the window is shown.
    if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
    QTimer::singleShot(0, this, [this] { checkCacheRefreshTimer(); });
}

void QVSettingsWindowController::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    delete std::exchange(m_cacheRefreshTimer, nullptr);
    // Keys still queued are dropped, so that they don't turn up in a pane at a later showing.
    m_typedAhead.clear();
}

void QVSettingsWindowController::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        checkCacheRefreshTimer();
}

void QVSettingsWindowController::settingChanged(const platform::Notification& notification) {
    // A notification without a name gives an empty key, which matches nothing here.
    const QString key = notification.userInfo.value(QString(QVSettingsChangeName)).toString();
    if (key == QVSettingsKey::AutomaticallySearchSubtitles)
        updateSubtitlesView();
}
