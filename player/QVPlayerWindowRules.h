#pragma once
// The player window's geometry rules as free functions: window size for a picture,
// the picture's frame, the controls bar's snapping and placement, the time slider's
// knob, and small value rules. Pure; callable from any thread.
//
// Coordinates are Qt's (y grows downwards) unless a name says "Up": the bar's own
// layout is worked out with y growing upwards and turned over by flipRect() only.

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace QVPlayerWindowRules {

// Bits of the bar's position: one horizontal, one vertical.
enum ControlsPosition : qint64 {
    ControlsLeft = 1,
    ControlsRight = 2,
    ControlsCentre = 4,
    ControlsTop = 8,
    ControlsBottom = 16,
};
inline constexpr qint64 DefaultControlsPosition = ControlsBottom | ControlsCentre;
inline constexpr int ControlsMargin = 55;
inline constexpr QSize DefaultContentSize{720, 405};
inline constexpr int MinimumWindowWidth = 600;

// Rounds halves away from zero.
[[nodiscard]] double roundAway(double value);

// A rectangle given with y upwards inside a box of height `height`, in Qt's terms
// (the same conversion works both ways).
[[nodiscard]] QRectF flipRect(const QRectF& rect, double height);

// The smallest content size for a picture: 600 wide and the picture's shape, but
// never beyond 5/6 of the visible frame (a 16x4000 picture would otherwise ask for a
// window 150,000 high).
[[nodiscard]] QSize minimumSizeForVideo(const QSizeF& video, const QSize& visibleFrame);

// The content size fitted to a picture on a screen whose visible frame is given:
// at most 5/6 of it each way, at least `minimum`, the picture's shape when both allow.
[[nodiscard]] QSize fittedSizeForVideo(const QSizeF& video, const QSize& visibleFrame, const QSize& minimum);

// Where a window of `size` goes when it takes the place of `old`: centred on it, then
// moved (never resized) into `available` as far as it fits, so that a tall window
// that grows from a short one does not hang past the bottom of the screen.
[[nodiscard]] QRect placedFrame(const QRect& old, const QSize& size, const QRect& available);

// The shape (width:height, whole numbers) the window manager is asked to keep when the
// user resizes: the picture's, when the window's minimum size has it too. A picture too
// tall for a 600-wide window on this screen has none: a shape the minimum size breaks
// would push the window past the screen, so it letterboxes instead.
[[nodiscard]] QSize aspectHintForVideo(const QSizeF& video, const QSize& minimum);

// Whether a live stream going from `stored` to `size` keeps its window (same shape
// within 0.01).
[[nodiscard]] bool liveSizeKeepsWindow(const QSizeF& stored, const QSizeF& size);

// The picture's frame inside content of `content` size: the whole content while no
// picture size is known, else letterboxed and centred.
[[nodiscard]] QRect playerFrame(const QSizeF& video, const QSize& content);

// Where a dropped bar snaps: left, right or centre, and top or bottom.
[[nodiscard]] qint64 snappedControlsPosition(const QRect& bar, const QSize& content);

// The bar's frame for a position, keeping its size.
[[nodiscard]] QRect controlsFrame(qint64 position, const QSize& bar, const QSize& content);

// The bar's width for a number of aux buttons present.
[[nodiscard]] int extraSliderWidth(int auxButtons);
[[nodiscard]] int controlsBarWidth(int auxButtons);

// The narrow knob (3 x 15) inside the standard knob rectangle at value 0...1.
[[nodiscard]] QRectF timeSliderKnobRect(const QRectF& standardKnob, double value);

// "title - subtitle", either part optional.
[[nodiscard]] QString titleWithTitle(const std::optional<QString>& title, const std::optional<QString>& subtitle);

// The volume one step (0.1) up or down, kept in 0...1.
[[nodiscard]] double steppedVolume(double volume, bool increase);

} // namespace QVPlayerWindowRules
