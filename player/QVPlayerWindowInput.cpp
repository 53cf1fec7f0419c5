// The player window's input: keys, pointer, commands, the controls bar and its
// dragging, showing and hiding the controls, full screen and floating, and the
// texts the controller sends.

#include "player/QVPlayerWindow.h"

#include "player/QVAlpha.h"
#include "player/QVControlTextField.h"
#include "player/QVPlayerWindowRules.h"
#include "widgets/QVImages.h"
#include "widgets/QVPopover.h"

#include "core/QVLog.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "subtitles/QVSubtitles.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QWindow>

namespace Rules = QVPlayerWindowRules;

// The window's commands and their keys, declared here only: the menu shows the first key of
// each, and the window's own key handling leaves these keys to them.
void QVPlayerWindow::buildActions() {
    // A local table with one row per command. The context menu walks m_actions instead, so the
    // order of entries in the menu comes from that container and not from the order of the rows
    // here.
    const struct {
        Command command;
        QString title;
        QList<QKeySequence> shortcuts;
        std::function<void()> run;
    } rows[] = {
        // Space plays or pauses with Ctrl held too.
        {Command::TogglePlayOrPause, tr("Play"), {QKeySequence(Qt::Key_Space), QKeySequence(Qt::CTRL | Qt::Key_Space)},
         [this] { playButtonClicked(); }},
        {Command::IncreaseVolume, tr("Increase Volume"), {QKeySequence(Qt::CTRL | Qt::Key_Up)},
         [this] { changeVolumeByIncreasing(true); }},
        {Command::DecreaseVolume, tr("Decrease Volume"), {QKeySequence(Qt::CTRL | Qt::Key_Down)},
         [this] { changeVolumeByIncreasing(false); }},
        {Command::IncreaseSubtitlesDelay, tr("Increase Subtitles Delay"), {QKeySequence(Qt::Key_H)},
         [this] { tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidIncreaseSubtitlesDelay(p); }); }},
        {Command::DecreaseSubtitlesDelay, tr("Decrease Subtitles Delay"), {QKeySequence(Qt::Key_G)},
         [this] { tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidDecreaseSubtitlesDelay(p); }); }},
        {Command::ShowVideoAdjustments, tr("Video Adjustments"), {QKeySequence(Qt::CTRL | Qt::Key_E)},
         [this] { showVideoAdjustments(); }},
        {Command::ToggleFloatOnTop, tr("Float on Top"), {QKeySequence(Qt::CTRL | Qt::Key_T)},
         [this] { toggleFloatOnTop(); }},
        {Command::ToggleFullScreen, tr("Full Screen"), {QKeySequence(Qt::CTRL | Qt::Key_F)},
         [this] { toggleFullScreen(); }},
    };
    for (const auto& row : rows) {
        auto* action = new QAction(row.title, this);
        action->setShortcuts(row.shortcuts);
        action->setShortcutContext(Qt::WindowShortcut);
        // A checkable action flips its own check when triggered, before the handler runs.
        // toggleFloatOnTop therefore goes by isFloating(), and validateMenuItem sets the check
        // again from the window's real state.
        action->setCheckable(row.command == Command::ToggleFloatOnTop);
        // The lambda keeps its own copy of run, because rows is gone once this method returns.
        QObject::connect(action, &QAction::triggered, this, [run = row.run] { run(); });
        // Adding the action to the window itself is what makes its shortcut work while no menu is
        // open.
        addAction(action);
        m_actions[row.command] = action;
    }
    // Validation reads the volume from m_controlsView, so the controls bar has to exist before
    // this method is called.
    validateActions();
}

QAction* QVPlayerWindow::commandAction(Command command) const { return m_actions.at(command); }

// Brings one action in line with the current state. Commands without a branch here stay enabled. A
// disabled action's shortcut does not fire either, so at volume 1.0 Ctrl+Up does nothing until a
// later validation finds the volume lower.
bool QVPlayerWindow::validateMenuItem(QAction* action) {
    bool enabled = true;
    if (action == m_actions[Command::IncreaseSubtitlesDelay] || action == m_actions[Command::DecreaseSubtitlesDelay]) {
        // The media may be missing, and so may its active subtitles; either way the two delay
        // commands are disabled.
        const auto active = m_media ? m_media->activeSubtitles() : nullptr;
        enabled = active && active->areValid();
    } else if (action == m_actions[Command::IncreaseVolume]) {
        enabled = m_controlsView->volume() < 1.0;
    } else if (action == m_actions[Command::DecreaseVolume]) {
        enabled = m_controlsView->volume() > 0.0;
    } else if (action == m_actions[Command::TogglePlayOrPause]) {
        action->setText(m_playing ? tr("Pause") : tr("Play"));
    } else if (action == m_actions[Command::ToggleFloatOnTop]) {
        action->setChecked(isFloating());
    }
    action->setEnabled(enabled);
    return enabled;
}

void QVPlayerWindow::validateActions() {
    for (auto& [command, action] : m_actions)
        validateMenuItem(action);
}

void QVPlayerWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The actions may be stale since the last validation, so they are brought up to date before
    // the menu shows them.
    validateActions();
    QMenu menu(this);
    for (auto& [command, action] : m_actions)
        menu.addAction(action);
    // exec() returns only when the menu closes. The menu borrows the actions, whose parent is the
    // window, so they outlive it.
    menu.exec(event->globalPos());
}

// The keys no command holds: the jumps, and Escape out of full screen.
bool QVPlayerWindow::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool command = modifiers & Qt::ControlModifier;
    if (key == Qt::Key_Right || key == Qt::Key_Left) {
        // Ten seconds, or sixty with Ctrl, signed by direction: Right alone gives 10, Ctrl+Left
        // gives 60 * -1 = -60.
        const double seconds = (command ? 60 : 10) * (key == Qt::Key_Right ? 1 : -1);
        tellDelegate([seconds](QVPlayerDelegate& d, const auto& p) { d.playerDidJumpBySeconds(p, seconds); });
        return true;
    }
    // Outside full screen Escape is not taken here; it returns false and keyPressEvent passes it
    // on to QWidget.
    if (key == Qt::Key_Escape && isFullscreen()) {
        toggleFullScreen();
        return true;
    }
    return false;
}

void QVPlayerWindow::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

void QVPlayerWindow::watchInput(QWidget* widget) {
    // Without tracking, moves would arrive only while a button is held, and a pointer merely
    // passing over the widget would not bring the controls back.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

// Sees the events of the watched widgets before they do, but consumes none of them: each path ends
// in the base class's answer, so the widget still gets its own press, move or release.
bool QVPlayerWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Over the bar, a move counts as a move over the window; its clicks are the bar's.
    if (widget && (widget == m_controlsView || m_controlsView->isAncestorOf(widget))) {
        // While the bar is being dragged its moves are left out, since mouseMovedOverWindow would
        // start the hide timer that mouseDownInControlsView has just stopped.
        if (event->type() == QEvent::MouseMove && !m_draggingControlsView)
            mouseMovedOverWindow();
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        mouseMovedOverWindow();
        // A window drag needs a press seen by this filter, the left button still down and a window
        // that is not in full screen.
        if (m_backgroundPressed && (mouse->buttons() & Qt::LeftButton) && !isFullscreen()) {
            const QPoint global = mouse->globalPosition().toPoint();
            // The distance is |dx| + |dy| from m_pressGlobal, so small jitters in a click do not
            // move the window. With a start distance of 10, a pointer going from (100, 100) to
            // (106, 105) has covered 11, and the fallback below moves the window by (6, 5).
            if ((global - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance()) {
                // Dragging the background or the picture moves the window.
                m_clickTimer.stop();
                // The window system is asked once per press to take over the drag. If it declines,
                // or there is no native window yet, the window follows the pointer by itself, as
                // it does for further moves in the same press.
                if (m_systemMoveTried || !windowHandle() || !windowHandle()->startSystemMove())
                    move(pos() + (global - m_pressGlobal));
                m_systemMoveTried = true;
                // The next step is measured from here; otherwise the distance already covered
                // would be added again with each move.
                m_pressGlobal = global;
            }
        }
        break;
    }
    // Any release ends the drag and lets the next press ask the window system again.
    case QEvent::MouseButtonRelease:
        m_backgroundPressed = false;
        m_systemMoveTried = false;
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && widget) {
            // The press comes in the watched widget's coordinates, while mouseDownInWindow
            // compares it with the bar's geometry, which is in the window's.
            const QPoint at = widget->mapTo(this, mouse->position().toPoint());
            mouseDownInWindow(at);
            m_backgroundPressed = true;
            m_pressGlobal = mouse->globalPosition().toPoint();
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void QVPlayerWindow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Entering a native child (the bar, the picture) is a leave for the window
    // system, though the pointer is still over the window.
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        mouseLeftWindow();
}

// Runs on each move. Even when the controls already show, setControlsHidden starts the hide timer
// afresh during playback, so they stay as long as the pointer keeps moving.
void QVPlayerWindow::mouseMovedOverWindow() {
    showPointer();
    setControlsHidden(false, true);
}

void QVPlayerWindow::mouseLeftWindow() {
    // An open popover, or a change into or out of full screen, keeps the controls in place
    // although the pointer has left.
    if (!m_popover && !m_changingFullScreen)
        setControlsHidden(true, true);
}

// A press on the visible bar is not a click on the picture. Elsewhere the click waits for the
// double click interval, during which a window drag or a double click can stop it.
void QVPlayerWindow::mouseDownInWindow(const QPoint& windowPos) {
    if (m_controlsView->isVisible() && m_controlsView->geometry().contains(windowPos))
        return;
    // A double click cancels this single click before it runs.
    m_clickTimer.start(QApplication::doubleClickInterval());
}

void QVPlayerWindow::performClick() {
    // A click only hides the controls. Showing them again is left to pointer moves, so a click
    // while they are hidden has no effect.
    if (!m_controlsHidden)
        setControlsHidden(true, true);
}

void QVPlayerWindow::performDoubleClick() {
    // The first press of the pair has already started the timer; left running, it would go on as a
    // single click after the switch.
    m_clickTimer.stop();
    toggleFullScreen();
}

void QVPlayerWindow::setControlsHidden(bool hidden, bool) {
    // The timer and the pointer are dealt with before the early return below, because a repeated
    // call must still restart the timer or hide the pointer although the controls themselves do
    // not change.
    if (hidden) {
        stopHideControlsTimer();
        hidePointer();
    } else if (m_playing) {
        // The timer runs only during playback, so a pointer move over a paused picture does not
        // set the controls to hide.
        startHideControlsTimer();
    }
    if (hidden == m_controlsHidden)
        return;
    m_controlsHidden = hidden;
    // While loading, the bar stays at alpha 0 even when the controls count as shown.
    // m_controlsHidden then records false with nothing on screen, which setPlayButtonType has to
    // undo when loading ends.
    const double alpha = hidden || m_playButtonType == QVPlayButtonTypeLoading ? 0 : 1;
    QVAlpha::setAlphaValue(m_controlsView, alpha);
    if (alpha > 0)
        m_controlsView->raise();
    updateTopViewsPosition();
}

// Starting a running timer begins the whole interval again, which is what puts off the hiding at
// each move.
void QVPlayerWindow::startHideControlsTimer() { m_hideControlsTimer.start(m_hideControlsIntervalMs); }

void QVPlayerWindow::stopHideControlsTimer() { m_hideControlsTimer.stop(); }

void QVPlayerWindow::hidePointer() {
    // X11 cursors belong to each window: the engine's native view gets one too.
    m_pointerHidden = true;
    setCursor(Qt::BlankCursor);
    if (m_renderer && m_renderer->view())
        m_renderer->view()->setCursor(Qt::BlankCursor);
}

void QVPlayerWindow::showPointer() {
    // This is called on each pointer move, so it leaves at once unless there is a hidden pointer
    // to bring back.
    if (!m_pointerHidden)
        return;
    m_pointerHidden = false;
    unsetCursor();
    if (m_renderer && m_renderer->view())
        m_renderer->view()->unsetCursor();
}

void QVPlayerWindow::updateTopViewsPosition() {
    // Views deleted since the last call, such as an old corner label, leave null entries that the
    // loop below must not follow. Only the height is corrected here; x belongs to whoever placed
    // the view.
    m_topViews.removeAll(nullptr);
    for (const auto& view : m_topViews)
        if (view->y() != TopViewsMargin)
            view->move(view->x(), TopViewsMargin);
}

void QVPlayerWindow::updateControlsFrame() {
    // The frame is worked out again from the remembered position and the window's present size,
    // while the bar's own size is kept.
    m_controlsView->setGeometry(Rules::controlsFrame(m_controlsPosition, m_controlsView->size(), size()));
}

// The will-method has to come before the show call: the state change can be delivered while that
// call is still running, and changeEvent ignores it unless m_changingFullScreen is already set.
void QVPlayerWindow::toggleFullScreen() {
    if (isFullscreen()) {
        willExitFullScreen();
        showNormal();
    } else {
        willEnterFullScreen();
        showFullScreen();
    }
}

bool QVPlayerWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        // Qt gives the native window its size hints right after this event: once they
        // are out, the shape goes again.
        QTimer::singleShot(0, this, [this] { updateAspectHint(); });
        break;
    case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    case QEvent::DevicePixelRatioChange:
#endif
        // Another screen, or another scale of this one: the captions follow the pixels.
        if (m_renderer)
            m_renderer->setBackingScaleFactor(devicePixelRatioF());
        break;
    default:
        break;
    }
    return handled;
}

void QVPlayerWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) // Qt may set the size hints again
        QTimer::singleShot(0, this, [this] { updateAspectHint(); });
    // Minimising and maximising also arrive as state changes. They stop here, since only the
    // methods that start a full screen change set the flag.
    if (event->type() != QEvent::WindowStateChange || !m_changingFullScreen)
        return;
    if (isFullscreen())
        didEnterFullScreen();
    else
        didExitFullScreen();
    // Emitted after the did-method has cleared the flag, so a slot that asks for another change
    // starts from a settled state.
    emit fullScreenChanged(isFullscreen());
}

void QVPlayerWindow::willEnterFullScreen() {
    // From here until the did-method, the flag keeps mouseLeftWindow from hiding the controls and
    // lets changeEvent recognise the change as its own.
    m_changingFullScreen = true;
    m_changingFullScreenWithCursorHidden = m_controlsHidden;
    if (m_controlsHidden)
        hidePointer();
}

void QVPlayerWindow::didEnterFullScreen() { m_changingFullScreen = false; }

void QVPlayerWindow::willExitFullScreen() {
    m_changingFullScreen = true;
    m_changingFullScreenWithCursorHidden = m_controlsHidden;
    if (m_controlsHidden)
        hidePointer();
}

void QVPlayerWindow::didExitFullScreen() { m_changingFullScreen = false; }

void QVPlayerWindow::didFinishPlaying() {
    // Full screen is left directly and not through toggleFullScreen, as the end of playback must
    // never enter it.
    if (isFullscreen()) {
        willExitFullScreen();
        showNormal();
        // willExitFullScreen hides the pointer if the controls were hidden, so it is brought back
        // only afterwards.
        showPointer();
    }
    // m_playing decides what follows: if it is still true at this point, the call also starts the
    // hide timer and the controls go again after the interval.
    setControlsHidden(false, true);
}

void QVPlayerWindow::toggleFloatOnTop() {
    Qt::WindowFlags flags = windowFlags();
    // The new value is the opposite of the present state, and the other window flags are carried
    // over unchanged.
    flags.setFlag(Qt::WindowStaysOnTopHint, !isFloating());
    // A widget given new flags gets a new native window, and the X window of the picture's
    // native child goes with the old one while the child still answers its old id: libvlc
    // drew into a window that was gone, and the picture stayed black. Once the window exists
    // only the window system is told (on X11 Qt asks the window manager for
    // _NET_WM_STATE_ABOVE on the window as it is), and the widget notes the flag itself.
    if (QWindow* handle = windowHandle()) {
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
    validateActions();
}

// Shared by the play button and the Space command. It only passes the request on; neither
// m_playing nor the icon changes here.
void QVPlayerWindow::playButtonClicked() {
    QVDebugLog(u"player", QStringLiteral("play button: toggle"));
    tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidTogglePlaybackState(p); });
}

void QVPlayerWindow::rightTimeTextFieldClicked() {
    tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidToggleRightTimeDisplayMode(p); });
}

void QVPlayerWindow::fastBackwardClicked() {
    // Alpha 0 is how setRateControlsHidden and setTimeProgressValue hide this button, so a click
    // that still reaches it in that state is dropped.
    if (QVAlpha::alphaValue(m_controlsView->fastBackwardButton) > 0)
        tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidDecreasePlaybackRate(p); });
}

void QVPlayerWindow::fastForwardClicked() {
    if (QVAlpha::alphaValue(m_controlsView->fastForwardButton) > 0)
        tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidIncreasePlaybackRate(p); });
}

// The bar holds the volume that the others follow. It is set first, then the renderer and the
// delegate get the same value, and validation comes last because it reads the bar to decide
// whether a further step is possible.
void QVPlayerWindow::changeVolumeByIncreasing(bool increase) {
    const double volume = Rules::steppedVolume(m_controlsView->volume(), increase);
    m_controlsView->setVolume(volume);
    if (m_renderer)
        m_renderer->setVolume(float(volume));
    tellDelegate([volume](QVPlayerDelegate& d, const auto& p) { d.playerDidChangeVolumeToValue(p, volume); });
    validateActions();
}

void QVPlayerWindow::lowVolumeButtonClicked() {
    // The bar has to hold the new value before the call below, which takes no argument and reads
    // the volume from there.
    m_controlsView->setVolume(0);
    volumeSliderChanged();
}

void QVPlayerWindow::highVolumeButtonClicked() {
    m_controlsView->setVolume(1);
    volumeSliderChanged();
}

void QVPlayerWindow::volumeSliderChanged() {
    if (m_renderer)
        m_renderer->setVolume(float(m_controlsView->volume()));
    validateActions();
}

void QVPlayerWindow::mouseDownInControlsView(QVControlsView&, QMouseEvent* event) {
    m_draggingControlsView = true;
    // Global coordinates are used because the bar moves under the pointer; positions relative to
    // the bar would shift with it.
    m_dragLast = event->globalPosition().toPoint();
    // The bar must not vanish while it is held; releasing the button starts the timer again.
    stopHideControlsTimer();
}

void QVPlayerWindow::mouseDraggedInControlsView(QVControlsView& view, QMouseEvent* event) {
    if (!m_draggingControlsView)
        return;
    const QPoint now = event->globalPosition().toPoint();
    // Moves by the difference since the last event: from (500, 400) to (512, 397) the bar goes 12
    // to the right and 3 up. Nothing limits it during the drag; the release settles its place.
    view.move(view.pos() + (now - m_dragLast));
    m_dragLast = now;
}

void QVPlayerWindow::mouseUpInControlsView(QVControlsView& view, QMouseEvent*) {
    // The place where the bar was dropped becomes a remembered position, and updateControlsFrame
    // then puts the bar exactly there. Later layouts start from the same value.
    m_controlsPosition = Rules::snappedControlsPosition(view.geometry(), size());
    m_draggingControlsView = false;
    updateControlsFrame();
    startHideControlsTimer();
}

void QVPlayerWindow::timeSliderDidBeginTracking(QVTimeSlider&) {
    // The seeking state is set before the delegate hears of it, so whatever the delegate does in
    // reply already finds the window seeking. The end of tracking keeps the same order.
    setSeeking(true);
    tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidBeginSeeking(p); });
}

void QVPlayerWindow::timeSliderDidEndTracking(QVTimeSlider&) {
    setSeeking(false);
    tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidEndSeeking(p); });
}

void QVPlayerWindow::timeSliderDidChangeValue(QVTimeSlider& slider) {
    const double value = slider.value();
    tellDelegate([value](QVPlayerDelegate& d, const auto& p) { d.playerDidSeekToValue(p, value); });
}

void QVPlayerWindow::setPlayButtonType(QVPlayButtonType type) {
    if (type == m_playButtonType)
        return;
    const QVPlayButtonType previous = m_playButtonType;
    // Stored before anything below runs, since setControlsHidden reads it to choose the alpha.
    m_playButtonType = type;
    const QColor foreground(255, 255, 255, 230);
    auto* button = m_controlsView->playButton;
    if (type == QVPlayButtonTypeLoading) {
        button->setIcon(QIcon());
        setLoading(true);
    } else if (type == QVPlayButtonTypePlay) {
        button->setIcon(QIcon(QPixmap::fromImage(QVImages::imageOfPlayWithColor(foreground))));
        setLoading(false);
    } else if (type == QVPlayButtonTypePause) {
        button->setIcon(QIcon(QPixmap::fromImage(QVImages::imageOfPauseWithColor(foreground))));
        setLoading(false);
    }
    if (previous == QVPlayButtonTypeLoading) {
        // Controls that were hidden while loading come back.
        m_controlsHidden = true;
        // With m_controlsHidden forced to true just above, this call gets past the early return in
        // setControlsHidden, and as the type is no longer loading the bar goes to alpha 1.
        setControlsHidden(false, true);
    }
}

void QVPlayerWindow::setRateControlsHidden(bool hidden) {
    // The condition groups as (hidden or live) ? 0 : 1, so a live broadcast keeps the rate buttons
    // hidden even when the caller asks to show them.
    const double alpha = hidden || (m_media && m_media->isLiveBroadcast()) ? 0 : 1;
    for (QWidget* button : {m_controlsView->fastBackwardButton, m_controlsView->fastForwardButton})
        if (QVAlpha::alphaValue(button) != alpha)
            QVAlpha::setAlphaValue(button, alpha);
}

void QVPlayerWindow::setTimeProgressValue(double value) {
    auto* bar = m_controlsView;
    const QList<QWidget*> group{bar->slider, bar->fastBackwardButton, bar->fastForwardButton};
    // A negative value means there is no progress to show. The slider and both rate buttons then
    // go together, and the slider keeps its last value.
    if (value < 0 || (m_media && m_media->isLiveBroadcast())) {
        if (QVAlpha::alphaValue(bar->slider) > 0)
            for (QWidget* control : group)
                QVAlpha::setAlphaValue(control, 0);
        return;
    }
    // The slider's alpha stands for the whole group, and the group is touched only when the slider
    // has to come back. Ordinary progress updates thus leave rate buttons hidden by
    // setRateControlsHidden as they are.
    if (QVAlpha::alphaValue(bar->slider) < 1)
        for (QWidget* control : group)
            QVAlpha::setAlphaValue(control, 1);
    bar->slider->setValue(value);
}

void QVPlayerWindow::setTitle(const std::optional<QString>& title, const std::optional<QString>& subtitle) {
    setWindowTitle(Rules::titleWithTitle(title, subtitle));
}

void QVPlayerWindow::setLeftTimeText(const std::optional<QString>& text) {
    // A missing text empties the field instead of leaving the old one; the other time and rate
    // setters do the same.
    m_controlsView->leftTimeTextField->setText(text.value_or(QString()));
}

void QVPlayerWindow::setRightTimeText(const std::optional<QString>& text) {
    m_controlsView->rightTimeTextField->setText(text.value_or(QString()));
}

void QVPlayerWindow::setLeftPlaybackRateText(const std::optional<QString>& text) {
    m_controlsView->leftPlaybackRateTextField->setText(text.value_or(QString()));
}

void QVPlayerWindow::setRightPlaybackRateText(const std::optional<QString>& text) {
    m_controlsView->rightPlaybackRateTextField->setText(text.value_or(QString()));
}

void QVPlayerWindow::setSleepTimerText(const QString& text) { m_controlsView->sleepTimerTextField->setText(text); }
