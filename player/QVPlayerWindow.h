#pragma once
// The window in which one piece of media plays: the QVPlayer that the players
// controller drives. It chooses and prepares an engine for each media, sizes itself
// to the picture, hosts the controls bar, the spinner, the corner text and the
// up-next box, and turns the user's input into calls on its playerDelegate.
//
// Main thread only. Held by std::shared_ptr whose deleter calls deleteLater();
// closing hides the window, which lives while anything holds it.
//
// The picture of the VLC engine is a native child window: what lies over it (bar,
// spinner, corner text, up-next box) are native siblings masked to their outlines,
// and alpha 0 hides them (QVAlpha). An engine with a painted layer is painted by the
// player container, with its captions, in the same paint.

#include "casting/QVDevicesViewController.h"
#include "playback/QVPlayer.h"
#include "playback/QVPlayerRenderer.h"
#include "player/QVControlsView.h"
#include "player/QVItemChooserWindowController.h"
#include "player/QVSleepViewController.h"
#include "player/QVTimeSlider.h"
#include "player/QVTracksViewController.h"
#include "widgets/QVPopover.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

class LNProgressIndicator;
class QAction;
class QLabel;
class QPushButton;
class QVClickableView;
class QVItemChooserWindowController;
class QVItemView;
class QVPopover;
class QVSleepManager;

// An engine that cannot show its picture: a programming error.
class QVPlayerException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Black, fills the window, and reports the pointer's moves, clicks and double clicks.
class QVWindowBackgroundView : public QWidget {
public:
    explicit QVWindowBackgroundView(QWidget* parent);
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Holds the engine's picture (its view, or its painted layer) and the spinner.
class QVPlayerContainerView : public QWidget {
public:
    explicit QVPlayerContainerView(QWidget* parent);
    QPointer<QObject> paintedLayer;
    std::function<void(QPainter&)> paintLayer;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class QVPlayerWindow : public QWidget,
                       public QVTimeSliderDelegate,
                       public QVTracksViewControllerDelegate,
                       public QVSleepViewControllerDelegate,
                       public QVControlsViewDelegate,
                       public QVDevicesViewControllerDelegate,
                       public QVPlayer {
    Q_OBJECT
public:
    // The second engine, for media it supports (by default the rule of QVEngineChoice).
    // The program registers the GStreamer engine at start-up (AppDelegate::registerServices);
    // while none is registered (tests, tools) every media plays in the VLC engine.
    struct SecondEngine {
        std::function<bool(const QVMedia& media)> supportsMedia;
        std::function<std::shared_ptr<QVPlayerRenderer>()> make;
    };
    static void registerSecondEngine(std::optional<SecondEngine> engine);
    // Makes engines of the VLC kind (tests hand in a fake).
    static void setVLCEngineFactory(std::function<std::shared_ptr<QVPlayerRenderer>()> factory);

    static constexpr int DefaultHideControlsIntervalMs = 3000;
    static constexpr int TopViewsMargin = 20;

    // A new window, 720 x 405 and centred on `screen` (the primary one when null).
    static std::shared_ptr<QVPlayerWindow> create(QScreen* screen = nullptr);
    ~QVPlayerWindow() override;

    // QVPlayer
    void setSubtitlesDelay(double seconds) override;
    void setVideoSize(const QSizeF& size) override;
    void updateActiveAudio() override;
    void updateActiveSubtitles() override;
    void play() override;
    void pause() override;
    void close() override;
    void didFinishPlaying() override;
    void setPlayButtonType(QVPlayButtonType type) override;
    void setRateControlsHidden(bool hidden) override;
    void setTitle(const std::optional<QString>& title, const std::optional<QString>& subtitle) override;
    void setLeftTimeText(const std::optional<QString>& text) override;
    void setRightTimeText(const std::optional<QString>& text) override;
    void setLeftPlaybackRateText(const std::optional<QString>& text) override;
    void setRightPlaybackRateText(const std::optional<QString>& text) override;
    void setTimeProgressValue(double value) override;
    void seekToValue(double value, double time, const ErrorCompletion& completion) override;
    bool setPlaybackRate(double rate) override;
    void setOverlayText(const QString&) override {}
    void setCornerText(const std::optional<QString>& text) override;
    void setSleepTimerText(const QString& text) override;
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override;
    void setNextItemInQueue(const std::shared_ptr<QVItem>& item) override;
    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override;
    std::optional<double> openedMediaLength() const override {
        return m_renderer ? m_renderer->openedMediaLength() : std::nullopt;
    }
    void mediaDidUpdate() override;
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_videoAdjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) override;
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_subtitlesStyle; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override;
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return m_devices; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) override;
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return m_playerDelegate; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_playerDelegate = delegate; }

    // State, for the controller and tests.
    std::shared_ptr<QVPlayerRenderer> renderer() const { return m_renderer; }
    QVControlsView* controlsView() const { return m_controlsView; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    QVPlayerContainerView* playerContainerView() const { return m_playerContainerView; }
    QVWindowBackgroundView* backgroundView() const { return m_backgroundView; }
    QVPopover* popover() const { return m_popover; }
    QLabel* cornerTextField() const { return m_cornerTextField; }
    QVClickableView* nextItemContainerView() const { return m_nextItemContainerView; }
    QPushButton* hideNextItemButton() const { return m_hideNextItemButton; }
    std::shared_ptr<QVItem> nextItem() const { return m_nextItem; }
    QVItemChooserWindowController* chooser() const { return m_chooser; }
    bool areControlsHidden() const { return m_controlsHidden; }
    bool isLoading() const { return m_loading; }
    bool isPlaying() const { return m_playing; }
    bool isSeeking() const { return m_seeking; }
    QVPlayButtonType playButtonType() const { return m_playButtonType; }
    qint64 controlsPosition() const { return m_controlsPosition; }
    QSizeF storedVideoSize() const { return m_videoSize; }
    bool isFullscreen() const;
    bool isFloating() const;
    bool isChangingFullScreen() const { return m_changingFullScreen; }
    bool isPointerHidden() const { return m_pointerHidden; }
    void setHideControlsInterval(int ms) { m_hideControlsIntervalMs = ms; }
    // The sleep manager the sleep popover drives (the shared one when not set).
    void setSleepManager(QVSleepManager* manager) { m_sleepManager = manager; }
    bool isHideControlsTimerActive() const { return m_hideControlsTimer.isActive(); }

    void setSeeking(bool seeking);
    void setLoading(bool loading);
    void setControlsHidden(bool hidden, bool animated = false);
    void updateViewWithVideoSize(const QSizeF& size);
    // The screen's visible frame the sizing rule fits into (tests set their own).
    void setVisibleFrameOverride(const std::optional<QSize>& frame) { m_visibleFrameOverride = frame; }

    // Commands; each has an action with its shortcut (commandAction()).
    enum class Command { TogglePlayOrPause, IncreaseVolume, DecreaseVolume, IncreaseSubtitlesDelay,
                         DecreaseSubtitlesDelay, ShowVideoAdjustments, ToggleFloatOnTop, ToggleFullScreen };
    QAction* commandAction(Command command) const;
    // Sets the action's enabled state, title and check mark; returns enabled.
    bool validateMenuItem(QAction* action);
    void validateActions();

    // Controls-bar and popover actions.
    void playButtonClicked();
    void rightTimeTextFieldClicked();
    void fastBackwardClicked();
    void fastForwardClicked();
    void audioTrackClicked();
    void subtitlesClicked();
    void devicesClicked();
    void sleepClicked();
    void showVideoAdjustments();
    void toggleFloatOnTop();
    void toggleFullScreen();
    void changeVolumeByIncreasing(bool increase);
    void lowVolumeButtonClicked();
    void highVolumeButtonClicked();
    void volumeSliderChanged();
    void nextItemClicked();
    void hideNextItemClicked();
    void closePopover();
    void updateDevicesPopover();

    // Delegates
    void timeSliderDidBeginTracking(QVTimeSlider& slider) override;
    void timeSliderDidEndTracking(QVTimeSlider& slider) override;
    void timeSliderDidChangeValue(QVTimeSlider& slider) override;
    void tracksViewControllerDidSelectTrack(QVTracksViewController& controller,
                                            const std::shared_ptr<QVTrackProtocol>& track) override;
    void sleepViewControllerDidScheduleSleepInInterval(QVSleepViewController& controller, double seconds) override;
    void sleepViewControllerDidCancel(QVSleepViewController& controller) override;
    void mouseDownInControlsView(QVControlsView& view, QMouseEvent* event) override;
    void mouseDraggedInControlsView(QVControlsView& view, QMouseEvent* event) override;
    void mouseUpInControlsView(QVControlsView& view, QMouseEvent* event) override;
    void devicesViewControllerDidSelectDevice(QVDevicesViewController& controller,
                                              const std::shared_ptr<QVDevice>& device) override;

    // Input as it reaches the window from any of its parts.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void mouseMovedOverWindow();
    void mouseLeftWindow();
    void mouseDownInWindow(const QPoint& windowPos);
    void performDoubleClick();

signals:
    void fullScreenChanged(bool full);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    explicit QVPlayerWindow(QScreen* screen);
    void build();
    void buildControls();
    void buildActions();
    std::shared_ptr<QVPlayer> self() const { return m_self.lock(); }
    template <typename F> void tellDelegate(F&& call);

    void didReceiveMedia();
    void didClearMedia();
    bool shouldUseSecondEngine() const;
    void prepareRenderer();
    void updatePlayerFrame();
    QSize visibleFrame() const;
    // The screen's available area less the window's decorations; nothing while a
    // visible frame override stands.
    QRect availableArea() const;
    // Asks the window manager to keep the picture's shape when the user resizes.
    void updateAspectHint();
    void watchInput(QWidget* widget);

    void startHideControlsTimer();
    void stopHideControlsTimer();
    void hidePointer();
    void showPointer();
    void updateTopViewsPosition();
    void updateControlsFrame();
    void updateAuxButtons();
    void willEnterFullScreen();
    void didEnterFullScreen();
    void willExitFullScreen();
    void didExitFullScreen();
    void performClick();

    void showPopover(QWidget* content, const QRect& rect, QWidget* view);
    void showTrackSelection(const QList<std::shared_ptr<QVTrackProtocol>>& tracks, qint64 selected, QWidget* sender);
    void buildNextItemBox();

    std::weak_ptr<QVPlayer> m_self;
    QVWindowBackgroundView* m_backgroundView = nullptr;
    QVPlayerContainerView* m_playerContainerView = nullptr;
    QList<QPointer<QWidget>> m_topViews;
    std::shared_ptr<QVPlayerRenderer> m_renderer;
    QVControlsView* m_controlsView = nullptr;
    QPointer<QVPopover> m_popover;
    LNProgressIndicator* m_progressIndicator = nullptr;
    bool m_controlsHidden = false;
    bool m_loading = false;
    QVPlayButtonType m_playButtonType = QVPlayButtonTypeLoading;
    bool m_playing = false;
    bool m_seeking = false;
    bool m_changingFullScreen = false;
    bool m_changingFullScreenWithCursorHidden = false;
    bool m_pointerHidden = false;
    bool m_closed = false;
    QTimer m_hideControlsTimer;
    QTimer m_clickTimer;
    int m_hideControlsIntervalMs = DefaultHideControlsIntervalMs;
    QPointer<QLabel> m_cornerTextField;
    std::shared_ptr<QVItem> m_nextItem;
    QVClickableView* m_nextItemContainerView = nullptr;
    QVItemView* m_nextItemView = nullptr;
    QPushButton* m_hideNextItemButton = nullptr;
    bool m_draggingControlsView = false;
    QPoint m_dragLast;
    bool m_backgroundPressed = false;
    bool m_systemMoveTried = false;
    QPoint m_pressGlobal;
    qint64 m_controlsPosition = 0;
    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_videoAdjustments;
    std::shared_ptr<QVSubtitlesStyle> m_subtitlesStyle;
    QList<std::shared_ptr<QVPlayerDevice>> m_devices;
    std::weak_ptr<QVPlayerDelegate> m_playerDelegate;
    QSizeF m_videoSize;
    std::optional<QSize> m_visibleFrameOverride;
    QPointer<QVItemChooserWindowController> m_chooser;
    std::map<Command, QAction*> m_actions;
    QVSleepManager* m_sleepManager = nullptr;
};

// Calls `call(delegate, player)` when the delegate is still there.
template <typename F> void QVPlayerWindow::tellDelegate(F&& call) {
    if (auto delegate = m_playerDelegate.lock())
        call(*delegate, self());
}
