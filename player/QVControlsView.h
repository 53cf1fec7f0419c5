#pragma once
// The floating bar of playback controls: builds and lays out its controls and passes
// its own mouse events to its delegate (the window moves and snaps it). It is a
// native window masked to its rounded outline, so that it shows over a picture that
// libvlc draws natively. Main thread only.

#include <QWidget>

class QLabel;
class QMouseEvent;
class QSlider;
class QToolButton;
class QVControlTextField;
class QVControlsView;
class QVTimeSlider;

class QVControlsViewDelegate {
public:
    virtual ~QVControlsViewDelegate() = default;
    virtual void mouseDownInControlsView(QVControlsView& view, QMouseEvent* event) = 0;
    virtual void mouseDraggedInControlsView(QVControlsView& view, QMouseEvent* event) = 0;
    virtual void mouseUpInControlsView(QVControlsView& view, QMouseEvent* event) = 0;
};

class QVControlsView : public QWidget {
public:
    static constexpr int Height = 64;
    static constexpr int VolumeSliderSteps = 1000;

    explicit QVControlsView(QWidget* parent = nullptr);

    QVControlTextField* leftTimeTextField = nullptr;
    QVControlTextField* rightTimeTextField = nullptr;
    QLabel* leftPlaybackRateTextField = nullptr;
    QLabel* rightPlaybackRateTextField = nullptr;
    QLabel* liveBroadcastTextField = nullptr;
    QLabel* sleepTimerTextField = nullptr;
    QToolButton* playButton = nullptr;
    QToolButton* fastBackwardButton = nullptr;
    QToolButton* fastForwardButton = nullptr;
    QToolButton* lowVolumeButton = nullptr;
    QToolButton* highVolumeButton = nullptr;
    QSlider* volumeSlider = nullptr;
    QToolButton* audioTrackButton = nullptr;
    QToolButton* subtitlesButton = nullptr;
    QToolButton* devicesButton = nullptr;
    QToolButton* sleepButton = nullptr;
    QVTimeSlider* slider = nullptr;

    void setControlsDelegate(QVControlsViewDelegate* delegate) { m_delegate = delegate; }

    // The volume slider's value, 0...1.
    double volume() const;
    void setVolume(double volume);

    int extraSliderWidth() const;
    // The present aux buttons (alpha above 0): audio, subtitles, devices.
    QList<QToolButton*> auxButtons() const;
    void sizeToFit();
    void updateAuxButtonFrames();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutControls();
    // Places a child by a rectangle whose y grows upwards from the bar's bottom.
    void placeUp(QWidget* child, const QRectF& upRect);
    QRectF frameUp(const QWidget* child) const;

    QWidget* m_contentView = nullptr;
    QVControlsViewDelegate* m_delegate = nullptr;
};
