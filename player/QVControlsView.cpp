/*
 * Builds the bar's child controls once and places them by arithmetic instead of a Qt layout.
 * Positions are worked out with y growing upwards, and frameUp and placeUp convert from and to
 * Qt's coordinates. Each resize runs layoutControls, where later controls are placed from the
 * frames of earlier ones, so the order of its steps matters. The row of aux buttons depends on
 * their stored alpha as well, and sizeToFit brings the bar's width and that row up to date.
 */
#include "player/QVControlsView.h"

#include "player/QVAlpha.h"
#include "player/QVControlTextField.h"
#include "player/QVPlayerWindowRules.h"
#include "player/QVTimeSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>

using QVPlayerWindowRules::flipRect;
using QVPlayerWindowRules::roundAway;

namespace {

// The size is set in pixels, whatever the parameter's name says, so it does not follow the
// screen's DPI. Alpha 153 of 255 makes the text 60 % white.
template <typename Label> Label* preparedLabel(QWidget* parent, Qt::Alignment alignment, int pointSize = 11) {
    auto* label = new Label(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QFont font = label->font();
    font.setPixelSize(pointSize);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, QColor(255, 255, 255, 153));
    label->setPalette(colours);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QToolButton* controlButton(QWidget* parent, int width, int height, const QString& tip = {}) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Clicking a button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(width, height));
    button->resize(width, height);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    button->setToolTip(tip);
    return button;
}

} // namespace

// Every control must exist before layoutControls or a resize event runs, since neither checks for
// null.
QVControlsView::QVControlsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    m_contentView = this;
    leftTimeTextField = preparedLabel<QVControlTextField>(this, Qt::AlignHCenter);
    rightTimeTextField = preparedLabel<QVControlTextField>(this, Qt::AlignHCenter);
    leftPlaybackRateTextField = preparedLabel<QLabel>(this, Qt::AlignRight);
    rightPlaybackRateTextField = preparedLabel<QLabel>(this, Qt::AlignLeft);
    liveBroadcastTextField = preparedLabel<QLabel>(this, Qt::AlignHCenter);
    liveBroadcastTextField->setText(tr("Live Broadcast"));
    sleepTimerTextField = preparedLabel<QLabel>(this, Qt::AlignRight, 10);
    // layoutControls takes the size of both time labels from the left one, so it is set before the
    // first layout.
    for (QLabel* label : {static_cast<QLabel*>(leftTimeTextField), static_cast<QLabel*>(rightTimeTextField)})
        label->resize(60, 14);

    playButton = controlButton(this, 44, 44);
    fastBackwardButton = controlButton(this, 44, 44);
    fastForwardButton = controlButton(this, 44, 44);
    lowVolumeButton = controlButton(this, 21, 21);
    highVolumeButton = controlButton(this, 21, 21);
    audioTrackButton = controlButton(this, 22, 22, tr("Audio"));
    subtitlesButton = controlButton(this, 22, 22, tr("Subtitles"));
    devicesButton = controlButton(this, 22, 22);
    sleepButton = controlButton(this, 12, 14, tr("Sleep Timer"));

    volumeSlider = new QSlider(Qt::Horizontal, this);
    volumeSlider->setRange(0, VolumeSliderSteps);
    volumeSlider->setFocusPolicy(Qt::NoFocus);
    volumeSlider->resize(49, 15);
    slider = new QVTimeSlider(this);
    slider->resize(slider->sizeHint());
    layoutControls();
}

// The cast comes before the division: in whole numbers every value below 1000 would give 0.
double QVControlsView::volume() const { return double(volumeSlider->value()) / VolumeSliderSteps; }

void QVControlsView::setVolume(double volume) {
    // Blocked signals keep a volume set by code from coming back as if the user had moved the
    // slider. A volume of 0.25 becomes step 250, and 1.7 is clamped to step 1000.
    const QSignalBlocker quiet(volumeSlider);
    volumeSlider->setValue(int(roundAway(std::clamp(volume, 0.0, 1.0) * VolumeSliderSteps)));
}

// Although const, this also shows the present buttons and hides the rest, so extraSliderWidth,
// which calls it for the count, has the same effect. A button whose alpha was never set counts as
// present.
QList<QToolButton*> QVControlsView::auxButtons() const {
    QList<QToolButton*> present;
    for (QToolButton* button : {audioTrackButton, subtitlesButton, devicesButton})
        if (QVAlpha::alphaValue(button) > 0)
            present.append(button);
        else
            button->hide();
    for (QToolButton* button : present)
        button->show();
    return present;
}

int QVControlsView::extraSliderWidth() const { return QVPlayerWindowRules::extraSliderWidth(int(auxButtons().size())); }

void QVControlsView::sizeToFit() {
    resize(440 + extraSliderWidth(), Height);
    // Needed besides the resize: a bar that already has this width gets no resize event, yet the
    // set of present buttons may have changed.
    updateAuxButtonFrames();
}

void QVControlsView::updateAuxButtonFrames() {
    const QRectF play = frameUp(playButton);
    const QRectF track = frameUp(slider);
    double right = track.right();
    const auto present = auxButtons();
    // Filled from the right end of the slider, last button first, with gaps of 5. In a bar 440
    // wide the slider ends at 360, so with all three present devices starts at 338, subtitles at
    // 311 and audio at 284.
    for (auto it = present.rbegin(); it != present.rend(); ++it) {
        const QSizeF size = (*it)->size();
        placeUp(*it, QRectF(right - size.width(), play.y() + 10, size.width(), size.height()));
        right -= size.width() + 5;
    }
}

// Uses the bar's current height, so after a change of height a child's frame is only meaningful
// once placeUp has placed it again.
QRectF QVControlsView::frameUp(const QWidget* child) const { return flipRect(QRectF(child->geometry()), height()); }

void QVControlsView::placeUp(QWidget* child, const QRectF& upRect) {
    // toRect rounds to whole pixels, so a frame read back later may differ slightly from the one
    // asked for.
    child->setGeometry(flipRect(upRect, height()).toRect());
}

void QVControlsView::layoutControls() {
    const double W = width();
    const double H = height();
    const QSizeF label = leftTimeTextField->size();
    placeUp(leftTimeTextField, {10, 10, label.width(), label.height()});
    // 70 is the label's width of 60 plus a margin of 10; a wider label needs this number changed
    // too.
    placeUp(rightTimeTextField, {W - 70, 10, label.width(), label.height()});
    const QRectF left = frameUp(leftTimeTextField);
    const QRectF right = frameUp(rightTimeTextField);
    // The slider takes what the time labels leave, less 10 on each side: at width 440 it runs from
    // 80 to 360. The live label gets the same rectangle.
    const QRectF track(left.right() + 10, left.y(), right.left() - 10 - (left.right() + 10), 15);
    placeUp(slider, track);
    placeUp(liveBroadcastTextField, track);

    // At 440 by 64, y0 is 20 and play spans 198 to 242, which puts backward at 139 and forward at
    // 257.
    const double y0 = roundAway((H - 44) / 2) + 10;
    const QRectF play(roundAway((W - 44) / 2), y0, 44, 44);
    placeUp(playButton, play);
    const QRectF backward(play.left() - 15 - 44, y0, 44, 44);
    const QRectF forward(play.right() + 15, y0, 44, 44);
    placeUp(fastBackwardButton, backward);
    placeUp(fastForwardButton, forward);
    const double rateHeight = 14;
    placeUp(leftPlaybackRateTextField, {backward.left() - 5 - 35, backward.center().y() - rateHeight / 2, 35, rateHeight});
    placeUp(rightPlaybackRateTextField, {forward.right() + 5, forward.center().y() - rateHeight / 2, 35, rateHeight});

    const QRectF low(left.x(), left.bottom() + 5, 21, 21);
    placeUp(lowVolumeButton, low);
    placeUp(highVolumeButton, {low.x() + 70, low.y(), 21, 21});
    // Fits between the two volume buttons: they cover 10 to 31 and 80 to 101, the slider 26 to 75,
    // so it overlaps the low button's frame by 5.
    placeUp(volumeSlider, {left.x() + 16, left.bottom() + 8, 49, 15});

    // Reads the frames of play and the slider, so it must follow their placing.
    updateAuxButtonFrames();
    const QRectF sleep(right.right() - 12, y0 + 15, 12, 14);
    placeUp(sleepButton, sleep);
    placeUp(sleepTimerTextField, {sleep.left() - 3 - 50, sleep.center().y() - 6, 50, 12});
}

void QVControlsView::resizeEvent(QResizeEvent*) {
    layoutControls();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 4, 4);
    // The mask has to be rebuilt for each size, or the old outline would clip the bar. paintEvent
    // can then fill the whole rectangle and still show round corners.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void QVControlsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 30));
}

void QVControlsView::mousePressEvent(QMouseEvent* event) {
    // Accepting keeps the event from going on to the parent widget. The delegate is a plain
    // pointer that the bar does not own, so it must be reset before its object goes away.
    event->accept();
    if (m_delegate)
        m_delegate->mouseDownInControlsView(*this, event);
}

void QVControlsView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Presses and releases of any button are passed on, but moves only while the left one is held.
    if (m_delegate && (event->buttons() & Qt::LeftButton))
        m_delegate->mouseDraggedInControlsView(*this, event);
}

void QVControlsView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (m_delegate)
        m_delegate->mouseUpInControlsView(*this, event);
}
