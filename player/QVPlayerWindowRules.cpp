/*
 * Turns a picture's size and the screen's free area into whole-pixel window, picture and controls
 * geometry. The minimum size is worked out first, since the fitted size and the aspect hint both
 * take a minimum as input and compare the picture's shape with it. Sizes that are zero or negative
 * get an early answer before any ratio is taken, so no division by zero follows. Nothing is stored
 * between calls: results depend on the arguments alone.
 */
#include "player/QVPlayerWindowRules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace QVPlayerWindowRules {

double roundAway(double value) { return std::round(value); }

QRectF flipRect(const QRectF& rect, double height) {
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

namespace {
// Multiplying by 5.0 keeps the sum in floating point until the rounding: 900 gives 750, and 1366
// gives 1138.33, so 1138.
int fiveSixths(int length) { return int(roundAway(length * 5.0 / 6.0)); }
} // namespace

QSize minimumSizeForVideo(const QSizeF& video, const QSize& visibleFrame) {
    if (video.width() <= 0 || video.height() <= 0)
        return {};
    // A 1920x1080 picture gives 600 * 1080 / 1920 = 337.5, rounded to 338. Each side is then
    // capped on its own, so a tall picture loses its shape here: 1080x1920 on a 1440x900 frame
    // asks for 600x1067 and gets 600x750.
    const int height = int(roundAway(MinimumWindowWidth * video.height() / video.width()));
    return {std::min(MinimumWindowWidth, fiveSixths(visibleFrame.width())),
            std::min(height, fiveSixths(visibleFrame.height()))};
}

// The steps run in a fixed order: cap the width, widen to the minimum, cap the height, then apply
// the minimum again. On a 1440x900 frame the caps are 1200 and 750, so 1920x1080 becomes 1200x675.
// For 1080x1920 with a 600x750 minimum, the height cap gives 422x750 and the last step widens it
// to 600x750. A picture without a size gets the minimum itself.
QSize fittedSizeForVideo(const QSizeF& video, const QSize& visibleFrame, const QSize& minimum) {
    double w = video.width();
    double h = video.height();
    if (w <= 0 || h <= 0)
        return minimum;
    const double ratio = h / w;
    const int maxWidth = fiveSixths(visibleFrame.width());
    const int maxHeight = fiveSixths(visibleFrame.height());
    if (w > maxWidth) {
        w = maxWidth;
        h = roundAway(ratio * w);
    }
    if (minimum.width() > w) {
        h = roundAway(h / w * minimum.width());
        w = minimum.width();
    }
    // This comes after the widening because that step also raises the height, which may only then
    // pass the cap.
    if (h > maxHeight) {
        w = roundAway(w / h * maxHeight);
        h = maxHeight;
    }
    // A shape too extreme for the screen never shrinks the window below its minimum:
    // the picture frame letterboxes it instead.
    return {std::max(int(w), minimum.width()), std::max(int(h), minimum.height())};
}

// For an old frame at (100, 500) of 600x300, a new size of 600x700 and a 1440x900 space at the
// origin, centring puts the top at 300 and the bottom past the edge; moveBottom() then lifts the
// top to 200. An invalid space leaves the window merely centred.
QRect placedFrame(const QRect& old, const QSize& size, const QRect& available) {
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(old.center());
    if (!available.isValid())
        return frame;
    // Right and bottom first, so that a window larger than the space keeps its top left
    // corner (and its title bar) on the screen.
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

// With a 600x338 minimum, 1920x1080 differs by half a pixel and passes; dividing by 120 gives
// 16:9. With a 600x750 minimum, 1080x1920 would need a height of 1067, so the hint is empty. The
// negated comparisons also turn away NaN sizes.
QSize aspectHintForVideo(const QSizeF& video, const QSize& minimum) {
    if (!(video.width() > 0) || !(video.height() > 0) || minimum.isEmpty())
        return {};
    // The minimum size is rounded to whole pixels: its shape counts within a pixel.
    if (std::abs(minimum.width() * video.height() / video.width() - minimum.height()) > 1.0)
        return {};
    // Whole pixels (widths scaled by a pixel aspect ratio carry fractions), reduced.
    const qint64 w = std::clamp<qint64>(std::llround(video.width()), 1, INT_MAX);
    const qint64 h = std::clamp<qint64>(std::llround(video.height()), 1, INT_MAX);
    // The lower clamp of 1 on both numbers keeps the divisor from being zero, and the upper one
    // lets the results fit an int.
    const qint64 divisor = std::gcd(w, h);
    return {int(w / divisor), int(h / divisor)};
}

bool liveSizeKeepsWindow(const QSizeF& stored, const QSizeF& size) {
    if (stored.width() <= 0 || stored.height() <= 0 || size.height() <= 0)
        return false;
    // Only the shape counts, not the resolution: 1920x1080 to 1280x720 keeps the window, while
    // 1920x1080 (1.778) to 1024x768 (1.333) does not.
    return std::abs(stored.width() / stored.height() - size.width() / size.height()) < 0.01;
}

QRect playerFrame(const QSizeF& video, const QSize& content) {
    const int W = content.width();
    const int H = content.height();
    if (video.height() <= 0 || video.width() <= 0 || H <= 0)
        return {0, 0, W, H};
    const double q = video.width() / video.height();
    // A picture wider in shape than the content fills the width and gets bars above and below;
    // otherwise it fills the height with bars at the sides. In 720x405, a 640x480 picture becomes
    // 540 wide at x = 90.
    if (q > double(W) / H) {
        const int height = int(roundAway(W / q));
        // An odd leftover pixel goes below the picture: 1920x800 in 720x405 is 300 high, 52.5
        // rounds to 53 beneath it, and the flip leaves 52 above.
        const int yUp = int(roundAway((H - height) / 2.0));
        return flipRect(QRectF(0, yUp, W, height), H).toRect();
    }
    const int width = int(roundAway(q * H));
    return {int(roundAway((W - width) / 2.0)), 0, width, H};
}

// The quarter lines of the content decide the side. In a width of 720 they lie at 180 and 540, so
// a 440-wide bar snaps left up to x = 100, right from x = 180, and to the centre in between, where
// it crosses both lines. A bar centred exactly at half height goes to the top.
qint64 snappedControlsPosition(const QRect& bar, const QSize& content) {
    const double W = content.width();
    const double x = bar.x();
    const double x2 = bar.x() + bar.width();
    qint64 horizontal = ControlsCentre;
    if (x < W / 4 && x2 <= 3 * W / 4)
        horizontal = ControlsLeft;
    else if (x2 > 3 * W / 4 && x >= W / 4)
        horizontal = ControlsRight;
    // Qt's y grows downwards: a centre lower on screen has a larger y.
    const double barCentre = bar.y() + bar.height() / 2.0;
    const qint64 vertical = barCentre > content.height() / 2.0 ? ControlsBottom : ControlsTop;
    return horizontal | vertical;
}

QRect controlsFrame(qint64 position, const QSize& bar, const QSize& content) {
    int x = 0;
    if (position & ControlsLeft)
        x = ControlsMargin;
    else if (position & ControlsRight)
        x = content.width() - ControlsMargin - bar.width();
    else
        x = int(roundAway(content.width() / 2.0 - bar.width() / 2.0));
    // The value is the height of the bar's lower edge above the content's bottom. A position
    // without the top bit counts as bottom, just as one without a left or right bit counts as
    // centred.
    const int yUp = (position & ControlsTop) ? content.height() - ControlsMargin - bar.height() : ControlsMargin;
    return flipRect(QRectF(x, yUp, bar.width(), bar.height()), content.height()).toRect();
}

// One aux button adds nothing; two add 54, which makes the bar 494 wide, and three add 81.
int extraSliderWidth(int auxButtons) { return auxButtons < 2 ? 0 : 27 * auxButtons; }

int controlsBarWidth(int auxButtons) { return 440 + extraSliderWidth(auxButtons); }

// Within a 15-wide standard knob the narrow one slides 6 pixels either way from the middle, so it
// touches the left edge at value 0 and the right edge at value 1. The base position is rounded
// before the slide is added, so the slide itself keeps its fractions.
QRectF timeSliderKnobRect(const QRectF& standardKnob, double value) {
    const double w = standardKnob.width();
    const double h = standardKnob.height();
    const float x = std::round(float(standardKnob.x() + w * 0.5 - 1.5));
    const float y = std::round(float(standardKnob.y() + h * 0.5 - 7.5));
    return {x + (w - 3) * (value - 0.5), y, 3, 15};
}

// An empty string counts as a missing one, so the separator appears only between two real parts.
QString titleWithTitle(const std::optional<QString>& title, const std::optional<QString>& subtitle) {
    QString result;
    if (title && !title->isEmpty())
        result = *title;
    if (subtitle && !subtitle->isEmpty()) {
        if (!result.isEmpty())
            result += QStringLiteral(" - ");
        result += *subtitle;
    }
    return result;
}

// Rounding to six decimals drops the binary residue that repeated steps would carry along: 0.2 +
// 0.1 gives 0.3, not 0.30000000000000004.
double steppedVolume(double volume, bool increase) {
    const double stepped = volume + (increase ? 0.1 : -0.1);
    // 0.95 + 0.1 must land on 1 exactly, not a hair short of it.
    return std::clamp(std::round(stepped * 1e6) / 1e6, 0.0, 1.0);
}

} // namespace QVPlayerWindowRules
