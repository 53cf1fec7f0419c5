#pragma once
// The custom title-bar window's geometry as free functions: the strip's height and what a
// change of it does to the frame, where the three standard buttons stand, where the title
// goes, and which edges a press resizes. Everything is y-down (Qt's window coordinates):
// a button kept `topMargin` from the strip's top is the y-up rule "H − h − topMargin"
// read from the top. Any thread.

#include <QMargins>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <array>

namespace WAYWindowGeometry {

inline constexpr qreal DefaultTitleBarHeight = 22;
inline constexpr qreal StandardButtonSize = 12;
inline constexpr qreal StandardButtonSpacing = 6;
// Where the system would put the close button in a strip of the default height.
inline constexpr qreal DefaultLeftMargin = 7;
inline constexpr qreal DefaultTopMargin = (DefaultTitleBarHeight - StandardButtonSize) / 2;
// The band along the window's edges that resizes it.
inline constexpr int ResizeBorder = 4;

// The three standard buttons (close, minimise, zoom) in a strip `stripHeight` high: 6
// apart from `leftMargin`, centred vertically or `topMargin` from the top; no rounding.
[[nodiscard]] std::array<QRectF, 3> trafficLightFrames(qreal stripHeight, qreal leftMargin, qreal topMargin,
                                                       bool centred, const QSizeF& buttonSize);

// A requested strip height applied to a window whose strip was `previousHeight` high
// and whose frame is `frame`: never below the default; the extra height over the default
// goes to the accessory; the frame grows by the change with its top edge fixed, so the
// content keeps its size.
struct TitleBarChange {
    qreal height = DefaultTitleBarHeight;
    qreal delta = 0;
    qreal accessoryHeight = 0;
    QRect frame;
    bool operator==(const TitleBarChange&) const = default;
};
[[nodiscard]] TitleBarChange titleBarHeightChange(qreal previousHeight, qreal requestedHeight, const QRect& frame);

// The title's rectangle in the strip: centred, and no wider than the room the buttons
// leave on both sides (so it stays centred and never pushes the window wider).
[[nodiscard]] QRectF titleRect(const QSizeF& stripSize, const QSizeF& textSize, qreal buttonsRight);

// The edges of a window of `size` that a press at `pos` resizes (none inside the band).
[[nodiscard]] Qt::Edges resizeEdges(const QPoint& pos, const QSize& size, int border = ResizeBorder);
// A frame resized from `start` by dragging `edges` by `delta`, no smaller than `minimum`;
// the opposite edges stay put.
[[nodiscard]] QRect resizedFrame(const QRect& start, Qt::Edges edges, const QPoint& delta, const QSize& minimum);

} // namespace WAYWindowGeometry
