// The player window's structure: building it, receiving media, choosing and
// preparing the engine, sizing to the picture, closing.

#include "player/QVPlayerWindow.h"

#include "player/QVAlpha.h"
#include "player/QVControlTextField.h"
#include "player/QVItemChooserWindowController.h"
#include "player/QVPlayerWindowRules.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVImages.h"
#include "widgets/QVPopover.h"

#include "core/QVLog.h"
#include "playback/QVEngineChoice.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVRenderLayer.h"
#include "playback/QVVLCPlayer.h"
#include "platform/vlc/VideoWindow.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QToolButton>

namespace Rules = QVPlayerWindowRules;

namespace {

// One registration for the whole program, shared by the windows. The function-local static is
// built at the first call, so registering works however early it happens.
std::optional<QVPlayerWindow::SecondEngine>& secondEngine() {
    static std::optional<QVPlayerWindow::SecondEngine> engine;
    return engine;
}

// While this is empty, didReceiveMedia makes a QVVLCPlayer itself.
std::function<std::shared_ptr<QVPlayerRenderer>()>& vlcEngineFactory() {
    static std::function<std::shared_ptr<QVPlayerRenderer>()> factory;
    return factory;
}

QIcon templateIcon(const QImage& image) { return QIcon(QPixmap::fromImage(image)); }

} // namespace

QVWindowBackgroundView::QVWindowBackgroundView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void QVWindowBackgroundView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

void QVWindowBackgroundView::mouseDoubleClickEvent(QMouseEvent*) {
    if (onDoubleClick)
        onDoubleClick();
}

QVPlayerContainerView::QVPlayerContainerView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void QVPlayerContainerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // paintedLayer is a QPointer and turns null when the layer is destroyed. Testing it first
    // keeps paintLayer, which holds the same layer as a bare pointer, from running after the layer
    // has gone.
    if (paintedLayer && paintLayer)
        paintLayer(painter);
}

// Takes effect with the next media a window receives, as the engine is chosen in didReceiveMedia;
// std::nullopt takes the second engine out of use.
void QVPlayerWindow::registerSecondEngine(std::optional<SecondEngine> engine) { secondEngine() = std::move(engine); }

void QVPlayerWindow::setVLCEngineFactory(std::function<std::shared_ptr<QVPlayerRenderer>()> factory) {
    vlcEngineFactory() = std::move(factory);
}

std::shared_ptr<QVPlayerWindow> QVPlayerWindow::create(QScreen* screen) {
    // deleteLater puts the deletion off to the event loop, so the last reference may be dropped
    // from inside one of the window's own handlers.
    std::shared_ptr<QVPlayerWindow> window(new QVPlayerWindow(screen), [](QVPlayerWindow* w) { w->deleteLater(); });
    // Weak, or the window would hold itself and never be deleted.
    window->m_self = window;
    return window;
}

QVPlayerWindow::QVPlayerWindow(QScreen* screen) : QWidget(nullptr, Qt::Window) {
    // The shared pointer's deleter owns the window; if Qt deleted it on close as well, it would be
    // destroyed twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Comes before build(), which centres the window on screen().
    if (screen)
        setScreen(screen);
    build();
}

QVPlayerWindow::~QVPlayerWindow() {
    if (m_chooser)
        m_chooser->reject();
    // The engine goes while the container that may be the parent of its view still stands: the
    // child widgets are destroyed later, in the QWidget destructor.
    m_renderer.reset();
}

void QVPlayerWindow::build() {
    // A fixed size sets the minimum and the maximum alike; the first usable picture size replaces
    // both in updateViewWithVideoSize.
    setFixedSize(Rules::DefaultContentSize);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);

    m_backgroundView = new QVWindowBackgroundView(this);
    m_backgroundView->setGeometry(rect());
    m_backgroundView->onDoubleClick = [this] { performDoubleClick(); };
    m_playerContainerView = new QVPlayerContainerView(this);
    m_playerContainerView->setGeometry(rect());
    m_progressIndicator = new LNProgressIndicator(m_playerContainerView);
    // The player's own spinner: larger, white, and a native window over libvlc's picture.
    m_progressIndicator->setMaskedToRing(true);
    m_progressIndicator->setLengthOfLine(15);
    m_progressIndicator->setInnerMargin(15 / 1.8);
    m_progressIndicator->setWidthOfLine(15 * 0.25);
    m_progressIndicator->setNumberOfLines(10);
    m_progressIndicator->setAnimationDuration(0.8);
    m_progressIndicator->setColor(Qt::white);
    m_progressIndicator->setGeometry(QRect(0, 0, 60, 60));
    // A 60 x 60 rectangle has its centre at (29, 29) in Qt's integer arithmetic. In a 720 x 405
    // container, centred at (359, 202), the spinner's corner comes to (330, 173).
    m_progressIndicator->move(m_playerContainerView->rect().center() - QPoint(29, 29));
    m_progressIndicator->hide();
    setLoading(true);

    m_controlsPosition = Rules::DefaultControlsPosition;
    buildControls();
    buildActions();
    // Has to follow buildControls(): findChildren returns only the children that exist by then,
    // and it leaves out the bar itself, hence the bar's own call.
    watchInput(m_controlsView);
    for (QWidget* control : m_controlsView->findChildren<QWidget*>())
        watchInput(control);
    watchInput(this);
    watchInput(m_backgroundView);
    watchInput(m_playerContainerView);

    m_hideControlsTimer.setSingleShot(true);
    QObject::connect(&m_hideControlsTimer, &QTimer::timeout, this, [this] {
        // A popover (tracks, devices, sleep) hangs from the bar: the bar stays while one is
        // open, and hides after the interval once it has closed. The pointer over the popover
        // is no movement over the window, so the timer alone would take the bar away under it.
        if (m_popover) {
            // The timer is single-shot, so it has to be started again to look once more after the
            // interval.
            startHideControlsTimer();
            return;
        }
        // While paused the bar stays; play() starts the timer anew.
        if (m_playing)
            setControlsHidden(true, true);
    });
    m_clickTimer.setSingleShot(true);
    QObject::connect(&m_clickTimer, &QTimer::timeout, this, [this] { performClick(); });

    if (QScreen* target = screen()) {
        const QRect area = target->availableGeometry();
        // On a 1920 x 1080 area at the origin the two centres are (959, 539) and (359, 202), which
        // puts the window at (600, 337).
        move(area.center() - rect().center());
    }
    setControlsHidden(true);
}

void QVPlayerWindow::buildControls() {
    m_controlsView = new QVControlsView(this);
    m_controlsView->setControlsDelegate(this);
    auto* bar = m_controlsView;
    // Template images take the bar's foreground colour.
    const QColor foreground(255, 255, 255, 220);
    bar->fastBackwardButton->setIcon(templateIcon(QVImages::imageOfFastBackwardWithColor(foreground)));
    bar->fastForwardButton->setIcon(templateIcon(QVImages::imageOfFastForwardWithColor(foreground)));
    bar->audioTrackButton->setIcon(templateIcon(QVImages::imageOfNoteWithColor(foreground)));
    bar->subtitlesButton->setIcon(templateIcon(QVImages::imageOfSubtitlesWithColor(foreground)));
    bar->devicesButton->setIcon(templateIcon(QVImages::imageOfAirPlayWithColor(foreground)));
    bar->sleepButton->setIcon(templateIcon(QVImages::imageOfMoonSelectedWithColor(foreground)));
    bar->lowVolumeButton->setIcon(templateIcon(QVImages::imageOfVolumeWithColor(foreground, false)));
    bar->highVolumeButton->setIcon(templateIcon(QVImages::imageOfVolumeWithColor(foreground, true)));

    QObject::connect(bar->playButton, &QToolButton::clicked, this, [this] { playButtonClicked(); });
    bar->rightTimeTextField->setAction([this](QVControlTextField*) { rightTimeTextFieldClicked(); });
    QObject::connect(bar->fastBackwardButton, &QToolButton::clicked, this, [this] { fastBackwardClicked(); });
    QObject::connect(bar->fastForwardButton, &QToolButton::clicked, this, [this] { fastForwardClicked(); });
    QObject::connect(bar->audioTrackButton, &QToolButton::clicked, this, [this] { audioTrackClicked(); });
    QObject::connect(bar->subtitlesButton, &QToolButton::clicked, this, [this] { subtitlesClicked(); });
    QObject::connect(bar->devicesButton, &QToolButton::clicked, this, [this] { devicesClicked(); });
    QObject::connect(bar->sleepButton, &QToolButton::clicked, this, [this] { sleepClicked(); });
    QObject::connect(bar->lowVolumeButton, &QToolButton::clicked, this, [this] { lowVolumeButtonClicked(); });
    QObject::connect(bar->highVolumeButton, &QToolButton::clicked, this, [this] { highVolumeButtonClicked(); });
    QObject::connect(bar->volumeSlider, &QSlider::valueChanged, this, [this] { volumeSliderChanged(); });
    bar->slider->setSliderDelegate(this);
    bar->slider->setTintColor(QColor(255, 255, 255, 153));
    bar->setVolume(1.0);
    // These start out invisible and appear when there is use for them: the devices button in
    // setAvailablePlayerDevices, the live label in didReceiveMedia, the subtitles and audio track
    // buttons in updateAuxButtons.
    for (QWidget* hidden : std::initializer_list<QWidget*>{bar->devicesButton, bar->liveBroadcastTextField,
                                                           bar->subtitlesButton, bar->audioTrackButton})
        QVAlpha::setAlphaValue(hidden, 0);
    bar->sizeToFit();
    updateControlsFrame();
    // The bar as a whole stays invisible until didReceiveMedia sets it to 1; didClearMedia takes
    // it back to 0.
    QVAlpha::setAlphaValue(bar, 0);
}

void QVPlayerWindow::setMedia(const std::shared_ptr<QVMedia>& media) {
    // Forgotten before the new media is looked at: otherwise a picture of the same size as the
    // last one would count as unchanged, and a live one would be measured against the old picture,
    // and the window would not be fitted again.
    m_videoSize = QSizeF();
    m_media = media;
    if (media)
        didReceiveMedia();
    else
        didClearMedia();
}

// The order matters: the window gets its size before it is shown, it is shown before an engine is
// prepared, and the audio and subtitles are passed on only once m_renderer is the new engine.
void QVPlayerWindow::didReceiveMedia() {
    QVAlpha::setAlphaValue(m_controlsView, 1);
    updateViewWithVideoSize(m_media->videoSize());
    setPlayButtonType(QVPlayButtonTypePause);
    setWindowFilePath(m_media->contentURL().isLocalFile() ? m_media->contentURL().toLocalFile() : QString());
    show();
    raise();
    activateWindow();
    updateAuxButtons();
    // Lets go of the old engine before the new one is made. Assigning straight over it would keep
    // the old one alive while the new one is being built.
    m_renderer.reset();
    if (shouldUseSecondEngine()) {
        m_renderer = secondEngine()->make();
        QVDebugLog(u"player", QStringLiteral("Using AVFoundation based player"));
    } else {
        m_renderer = vlcEngineFactory() ? vlcEngineFactory()() : std::make_shared<QVVLCPlayer>();
        QVDebugLog(u"player", QStringLiteral("Using VLC based player"));
    }
    prepareRenderer();
    const bool live = m_media->isLiveBroadcast();
    auto* bar = m_controlsView;
    // A live broadcast has no use for seeking, so the seek buttons, the slider and the right-hand
    // time give way to the live label.
    for (QWidget* control : std::initializer_list<QWidget*>{bar->fastBackwardButton, bar->fastForwardButton,
                                                            bar->rightTimeTextField, bar->slider})
        QVAlpha::setAlphaValue(control, live ? 0 : 1);
    QVAlpha::setAlphaValue(bar->liveBroadcastTextField, live ? 1 : 0);
    updateActiveAudio();
    updateActiveSubtitles();
    validateActions();
}

// Refreshes what depends on the media's details without going through setMedia, which would forget
// the picture size and make a new engine in the middle of playback.
void QVPlayerWindow::mediaDidUpdate() {
    if (!m_media)
        return;
    // The engine stays: it holds the same media, now probed.
    updateViewWithVideoSize(m_media->videoSize());
    updateAuxButtons();
    updateActiveAudio();
    updateActiveSubtitles();
    validateActions();
}

void QVPlayerWindow::updateAuxButtons() {
    const auto audio = m_media ? m_media->audioTracks() : std::nullopt;
    // An unknown track list (std::nullopt) counts like an empty one. With one track there is
    // nothing to choose, so the button shows from two on.
    QVAlpha::setAlphaValue(m_controlsView->audioTrackButton, audio && audio->size() >= 2 ? 1 : 0);
    QVAlpha::setAlphaValue(m_controlsView->subtitlesButton, m_media && !m_media->subtitles().isEmpty() ? 1 : 0);
    m_controlsView->sizeToFit();
    updateControlsFrame();
}

// The engine is only paused here and stays in m_renderer until the next media or close() releases
// it. The window stays on screen, with the spinner and without the bar.
void QVPlayerWindow::didClearMedia() {
    pause();
    setLoading(true);
    QVAlpha::setAlphaValue(m_controlsView, 0);
    setPlayButtonType(QVPlayButtonTypeLoading);
}

// An engine registered without make can't be used and is passed over. Without supportsMedia the
// general rule of QVEngineChoice decides.
bool QVPlayerWindow::shouldUseSecondEngine() const {
    const auto& engine = secondEngine();
    if (!engine || !m_media || !engine->make)
        return false;
    return engine->supportsMedia ? engine->supportsMedia(*m_media) : QVEngineChoice::secondEngineSupportsMedia(*m_media);
}

void QVPlayerWindow::prepareRenderer() {
    // A native view is in place and shown before the engine sees the media: the
    // engine reports "ready" from setMedia, and the controller may start playback
    // right then; libvlc given no visible window opens a window of its own.
    if (!m_renderer->layer()) {
        if (QWidget* view = m_renderer->view()) {
            view->setParent(m_playerContainerView);
            view->setGeometry(m_playerContainerView->rect());
            view->show();
            view->lower();
        }
    }
    // Style, player, delegate and scale are handed over before setMedia, because the engine may
    // report back from inside that call and must find them in place.
    m_renderer->setSubtitlesStyle(m_subtitlesStyle);
    m_renderer->setPlayerInstance(m_self);
    m_renderer->setDelegate(m_playerDelegate);
    m_renderer->setBackingScaleFactor(devicePixelRatioF());
    m_renderer->setMedia(m_media);
    m_renderer->setVideoAdjustments(m_videoAdjustments);
    if (QVRenderLayer* layer = m_renderer->layer()) {
        m_playerContainerView->paintedLayer = layer;
        // The lambda keeps a bare pointer to the layer; paintEvent runs it only while paintedLayer
        // is not null. The translation puts the layer's own origin at the corner of its frame, and
        // save and restore keep that shift from leaking into later painting.
        m_playerContainerView->paintLayer = [layer](QPainter& painter) {
            painter.save();
            painter.translate(layer->frame().topLeft());
            layer->drawInContext(painter);
            painter.restore();
        };
        layer->setFrame(QRectF(m_playerContainerView->rect()));
        // With the container as context the connection ends when either the layer or the container
        // is destroyed.
        QObject::connect(layer, &QVRenderLayer::needsDisplay, m_playerContainerView,
                         [container = m_playerContainerView] { container->update(); });
        m_playerContainerView->update();
    } else if (QWidget* view = m_renderer->view()) {
        // Stops the container from painting the layer of an earlier engine. paintLayer may stay
        // set, as it is not run without paintedLayer.
        m_playerContainerView->paintedLayer = nullptr;
        view->setMouseTracking(true);
        watchInput(view);
        view->show();
        view->lower();
        // The engine's view and the spinner are siblings in the container, so the spinner is put
        // back on top after the view is shown.
        m_progressIndicator->raise();
    } else {
        throw QVPlayerException("renderer does not implement layer nor view");
    }
}

void QVPlayerWindow::updateAspectHint() {
    // Qt's xcb platform sets the window's size hints without a shape: the window
    // manager keeps the picture's shape only through this one (where it ignores it, the
    // picture frame letterboxes).
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // x11 is null on platforms other than X11. The created test comes before winId(), which would
    // otherwise create the native window as a side effect. In full screen the shape belongs to the
    // screen, not the picture.
    if (!x11 || !testAttribute(Qt::WA_WState_Created) || m_videoSize.isEmpty() || isFullscreen())
        return;
    const QSize shape = Rules::aspectHintForVideo(m_videoSize, minimumSize());
    platform::vlc::setAspectRatioHint(x11->display(), static_cast<unsigned long>(winId()), shape);
}

QRect QVPlayerWindow::availableArea() const {
    if (m_visibleFrameOverride)
        return {}; // a made-up screen: centred only
    const QScreen* target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return {};
    // The content goes where the window's decorations leave room for it.
    const QRect frame = frameGeometry(), content = geometry();
    // With the frame's top at 100 and the content's at 130 the top margin is 30, so an available
    // area 1080 high from 0 becomes one that starts at 30 and is at most 1050 high.
    const QMargins decorations(content.left() - frame.left(), content.top() - frame.top(),
                               frame.right() - content.right(), frame.bottom() - content.bottom());
    return target->availableGeometry().marginsRemoved(decorations);
}

// Only a size, used to work out how large the window may be; where it may go is the business of
// availableArea(). With no screen at all, 1280 x 800 stands in.
QSize QVPlayerWindow::visibleFrame() const {
    if (m_visibleFrameOverride)
        return *m_visibleFrameOverride;
    const QScreen* target = screen() ? screen() : QGuiApplication::primaryScreen();
    return target ? target->availableGeometry().size() : QSize(1280, 800);
}

void QVPlayerWindow::updateViewWithVideoSize(const QSizeF& size) {
    // A size not known yet (zero or negative) leaves the window as it is, and a repeated size
    // doesn't undo a resize by the user.
    if (size.width() <= 0 || size.height() <= 0 || size == m_videoSize)
        return;
    // Returns with m_videoSize unchanged, so the next live size is again compared with the one the
    // window was fitted to, and small changes can't add up unnoticed.
    if (m_media && m_media->isLiveBroadcast() && !m_videoSize.isEmpty() &&
        Rules::liveSizeKeepsWindow(m_videoSize, size))
        return;
    m_videoSize = size;
    const QSize minimum = Rules::minimumSizeForVideo(size, visibleFrame());
    if (isFullscreen()) {
        // In full screen only the limits change; the geometry is left to the window manager.
        setMinimumSize(minimum);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // One move and resize: a minimum above the present size would first grow the
        // window where it stands, and the old picture would show in it for a moment
        // before it moved. The minimum holds only the present size until the window has
        // its new one (which the new minimum never exceeds).
        const QRect old = geometry();
        const QRect frame =
            Rules::placedFrame(old, Rules::fittedSizeForVideo(size, visibleFrame(), minimum), availableArea());
        // boundedTo takes the smaller value in each direction: a minimum of 640 x 360 against a
        // present 720 x 300 gives 640 x 300, which the window already satisfies, so nothing moves
        // before setGeometry.
        setMinimumSize(minimum.boundedTo(old.size()));
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(frame);
        setMinimumSize(minimum);
    }
    updateAspectHint();
    // Called directly because a new picture shape can leave the window's size as it was, and then
    // no resize event would come to do it.
    updatePlayerFrame();
}

void QVPlayerWindow::updatePlayerFrame() {
    // The container follows the picture's shape inside the window. The engine's view or layer then
    // fills the container, in the container's own coordinates.
    m_playerContainerView->setGeometry(Rules::playerFrame(m_videoSize, size()));
    m_progressIndicator->move(m_playerContainerView->rect().center() - QPoint(29, 29));
    if (m_renderer) {
        if (QWidget* view = m_renderer->view())
            view->setGeometry(m_playerContainerView->rect());
        if (QVRenderLayer* layer = m_renderer->layer())
            layer->setFrame(QRectF(m_playerContainerView->rect()));
    }
}

void QVPlayerWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_backgroundView->setGeometry(rect());
    updatePlayerFrame();
    updateControlsFrame();
    // The corner text and the up-next box hang from the top right corner: they keep
    // their distance to the right edge (the box hidden beyond it stays beyond it).
    if (const int dx = event->size().width() - event->oldSize().width(); event->oldSize().isValid() && dx != 0) {
        // The list holds QPointers; those of deleted views have turned null and must go before the
        // loop uses them.
        m_topViews.removeAll(nullptr);
        for (const auto& view : m_topViews)
            view->move(view->x() + dx, view->y());
    }
    updateTopViewsPosition();
}

// Not kept in the window, unlike the style and the video adjustments: a delay set while there is
// no engine is dropped.
void QVPlayerWindow::setSubtitlesDelay(double seconds) {
    if (m_renderer)
        m_renderer->setSubtitlesDelay(seconds);
}

void QVPlayerWindow::setVideoSize(const QSizeF& size) { updateViewWithVideoSize(size); }

void QVPlayerWindow::updateActiveAudio() {
    if (m_renderer)
        m_renderer->updateActiveAudio();
}

void QVPlayerWindow::updateActiveSubtitles() {
    if (m_renderer)
        m_renderer->loadSubtitles(m_media ? m_media->activeSubtitles() : nullptr);
    validateActions();
}

void QVPlayerWindow::play() {
    // Set even without an engine. The hide timer reads it when it runs out and leaves the bar
    // alone unless it is true.
    m_playing = true;
    if (m_renderer)
        m_renderer->play();
    startHideControlsTimer();
    validateActions();
}

void QVPlayerWindow::pause() {
    m_playing = false;
    if (m_renderer)
        m_renderer->pause();
    validateActions();
}

void QVPlayerWindow::close() {
    // Closing happens once and is final: a second call, from the close button or from a delegate
    // during the calls below, does nothing.
    if (m_closed)
        return;
    m_closed = true;
    if (m_chooser)
        m_chooser->reject();
    closePopover();
    // Gone from the screen first: an engine stops on this thread, and libvlc's stop waits
    // for its threads (seconds on a busy machine), which the window stood through. Hidden,
    // the window keeps its X window, so libvlc still stops drawing before it goes.
    showPointer();
    hide();
    m_renderer.reset();
    // A strong reference, so that the player handed to the delegate stays valid even if the
    // delegate drops its own. By now the engine is gone: renderer() is null and
    // openedMediaLength() is empty.
    const auto player = self();
    if (auto delegate = m_playerDelegate.lock())
        delegate->playerWillClose(player);
    // Locked a second time, because the delegate may have been destroyed or replaced during
    // playerWillClose.
    if (auto delegate = m_playerDelegate.lock())
        delegate->playerDidClose(player);
    stopHideControlsTimer();
}

void QVPlayerWindow::closeEvent(QCloseEvent* event) {
    // The window's close button: the same close the controller asks for; the
    // window object lives on while anything holds it.
    QWidget::closeEvent(event);
    // This is the class's own close(), not QWidget::close(), so it sends no further close event.
    close();
}

void QVPlayerWindow::seekToValue(double, double time, const ErrorCompletion& completion) {
    if (m_renderer)
        m_renderer->seekToTime(time, completion);
}

// False means that the rate stays as it was, because there is no engine or the engine can't play
// at that rate.
bool QVPlayerWindow::setPlaybackRate(double rate) {
    if (!m_renderer || !m_renderer->canPlayAtRate(float(rate)))
        return false;
    m_renderer->setRate(float(rate));
    return true;
}

void QVPlayerWindow::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    // Kept as well as passed on, so that prepareRenderer can give the same adjustments to the next
    // engine; setSubtitlesStyle does likewise.
    m_videoAdjustments = adjustments;
    if (m_renderer)
        m_renderer->setVideoAdjustments(adjustments);
}

void QVPlayerWindow::setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) {
    m_subtitlesStyle = style;
    if (m_renderer)
        m_renderer->setSubtitlesStyle(style);
}

void QVPlayerWindow::setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) {
    m_devices = devices;
    // The button's visibility has changed, so the bar is fitted and placed again, and then the
    // devices popover is brought up to date.
    QVAlpha::setAlphaValue(m_controlsView->devicesButton, devices.isEmpty() ? 0 : 1);
    m_controlsView->sizeToFit();
    updateControlsFrame();
    updateDevicesPopover();
}

void QVPlayerWindow::setSeeking(bool seeking) {
    m_seeking = seeking;
    if (m_renderer) {
        m_renderer->setSeeking(seeking);
        // Sound is off for as long as seeking lasts; setSeeking(false) turns it on again.
        m_renderer->setMuted(seeking);
    }
}

void QVPlayerWindow::setLoading(bool loading) {
    if (loading == m_loading)
        return;
    m_loading = loading;
    m_progressIndicator->setAnimates(loading);
    // An engine's view may have been put into the container since the last time, so the spinner is
    // raised whenever loading starts.
    if (loading)
        m_progressIndicator->raise();
}

// Full screen and floating are read from the window itself, so there is no separate flag to keep
// in step.
bool QVPlayerWindow::isFullscreen() const { return windowState() & Qt::WindowFullScreen; }

bool QVPlayerWindow::isFloating() const { return windowFlags() & Qt::WindowStaysOnTopHint; }
