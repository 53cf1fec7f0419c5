#pragma once
// Sizes and places of the downloads views. The rows' numbers are measured up from
// their bottom edge; the buttons' are measured down from the top, as Qt's are, and
// sit on the bottom edge. fromBottom() is the one conversion. Pure; any thread.

#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace QVDownloadsViewsGeometry {

inline constexpr int ListWidth = 320;
inline constexpr int MaxVisibleRows = 5;
inline constexpr int OfferRowHeight = 80;
inline constexpr int ActiveRowHeight = 52;
inline constexpr double LineInset = 12;
// The rows slide in and out, and a running row changes its look, over this time (ms).
inline constexpr int RowAnimationDuration = 200;

// The top (Qt's y) of an item `itemHeight` tall whose bottom edge stands
// `yFromBottom` above the bottom of a view `viewHeight` tall.
[[nodiscard]] double fromBottom(double viewHeight, double yFromBottom, double itemHeight = 0);

// The offers list: min(rows, 5) rows, each with the table's spacing.
[[nodiscard]] int offersListHeight(int rows, int rowHeight = OfferRowHeight, int spacing = 0);
// The active list: 320 wide, min(rows, 5) rows with their spacing, plus the space the
// page keeps around its table (`chrome`: the page's height less the table's).
[[nodiscard]] QSize activeListSize(int rows, int chrome, int rowHeight = ActiveRowHeight, int spacing = 0);

// -- Active row (52 tall, 320 wide) ----------------------------------------------
inline constexpr double ButtonSize = 16;
inline constexpr double TextLineHeight = 14;
// Bottom-up y of the buttons while running and once finished, and of the text line
// while running; finished, the text line is centred on the reveal button.
inline constexpr double RunningButtonsY = 20;
inline constexpr double FinishedButtonsY = 34;
inline constexpr double RunningTextY = 8;
inline constexpr double SeparatorY = 5;
[[nodiscard]] double buttonsY(bool finished);
[[nodiscard]] double textLineY(bool finished);
// Qt rectangles of the row's parts for a look.
[[nodiscard]] QRectF stopButtonRect(QSizeF row, bool finished);
[[nodiscard]] QRectF revealButtonRect(QSizeF row, bool finished);
[[nodiscard]] QRectF playButtonRect(QSizeF row, bool finished); // over the stop button
[[nodiscard]] QRectF textLineRect(QSizeF row, bool finished);
[[nodiscard]] QRectF nameRect(QSizeF row);
[[nodiscard]] QRectF iconRect(QSizeF row);
[[nodiscard]] QRectF barRect(QSizeF row);
// The separator's Qt y (a line from x 12 to width - 12).
[[nodiscard]] double activeSeparatorY(QSizeF row);

// -- Offer row (80 tall, 320 wide) -------------------------------------------------
[[nodiscard]] QRectF posterRect(QSizeF row);
[[nodiscard]] QRectF offerTitleRect(QSizeF row);
[[nodiscard]] QRectF offerSubtitleRect(QSizeF row);
[[nodiscard]] QRectF qualityRect(QSizeF row);
[[nodiscard]] QRectF spinnerRect(QSizeF row);
// The play/download pair, right-aligned in the row: each segment is its word's width
// with an equal margin on both sides. The spare width of the 120-px pair is shared out
// as margin; words too wide for it keep ChoiceMargin and widen the pair to the left.
inline constexpr double ChoiceWidth = 120;
inline constexpr double ChoiceMargin = 8;
struct ChoiceSegments {
    QRectF pair;
    double first = 0;  // width of the left segment
    double second = 0; // width of the right segment
};
[[nodiscard]] ChoiceSegments choiceSegments(QSizeF row, double firstWord, double secondWord);
// The bottom line's Qt y (bottom-up 0, a line 1 wide inside the row).
[[nodiscard]] double offerLineY(QSizeF row);

// -- Toolbar button ------------------------------------------------------------------
// The thin bar: x 3, y height - 12, width - 6 wide, 8 high.
[[nodiscard]] QRectF toolbarBarRect(QSizeF button);
// The image's place: its size scaled down proportionally to fit, centred, then moved
// by `translation`.
[[nodiscard]] QRectF toolbarImageRect(QSizeF button, QSizeF image, QSizeF translation);

// -- Cloud button ----------------------------------------------------------------------
// The working bar's track: x 4, y height - 8, width - 8 wide, 4 high.
[[nodiscard]] QRectF cloudTrackRect(QSizeF button);
inline constexpr double CloudGradientWidth = 24;
// The moving gradient's x runs from -12 to 12 + the track's width.
[[nodiscard]] double cloudGradientStartX();
[[nodiscard]] double cloudGradientEndX(QSizeF button);
inline constexpr int CloudGradientDuration = 1660;
// The error disc: 9 by 9 at the middle, 9.5 above the bottom edge.
[[nodiscard]] QRectF cloudErrorRect(QSizeF button);
// The refresh image: 9 high at its aspect ratio, centred, 9.5 above the bottom edge.
[[nodiscard]] QRectF cloudRefreshRect(QSizeF button, QSizeF image);

} // namespace QVDownloadsViewsGeometry
