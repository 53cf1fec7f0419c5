/*
 * Turns the size of a row or a toolbar button into the Qt rectangles its parts are drawn in. Row
 * parts are mostly given by their distance from the bottom edge and pass through fromBottom(), so
 * they keep that distance when the height changes. The finished flag picks between two sets of
 * heights, and the widths follow from the space the two button places leave at the right. Nothing
 * here keeps state, so the functions can be called in any order.
 */
#include "torrents/views/QVDownloadsViewsGeometry.h"

#include <algorithm>
#include <cmath>

namespace QVDownloadsViewsGeometry {

// In a 52 tall row, an item 16 tall standing 20 above the bottom gets the top 52 - 20 - 16 = 16.
double fromBottom(double viewHeight, double yFromBottom, double itemHeight) {
    return viewHeight - yFromBottom - itemHeight;
}

int offersListHeight(int rows, int rowHeight, int spacing) {
    // A negative count gives 0, and more than five rows stop growing the list: 7 rows of 80 give
    // 400, as 5 do.
    return std::clamp(rows, 0, MaxVisibleRows) * (rowHeight + spacing);
}

QSize activeListSize(int rows, int chrome, int rowHeight, int spacing) {
    const int n = std::clamp(rows, 0, MaxVisibleRows);
    return {ListWidth, n * rowHeight + n * spacing + chrome};
}

double buttonsY(bool finished) { return finished ? FinishedButtonsY : RunningButtonsY; }

double textLineY(bool finished) {
    // Gives 34 + 8 - 7 = 35 above the bottom.
    if (!finished)
        return RunningTextY;
    // Centred on the reveal button.
    return FinishedButtonsY + ButtonSize / 2 - TextLineHeight / 2;
}

namespace {
// The three buttons stand at the right: stop (or play in its place), then reveal.
QRectF buttonAt(QSizeF row, bool finished, int fromRight) {
    // Counted from the right edge, with 12 outside and 6 between the buttons: in a 320 wide row
    // place 0 starts at 292 and place 1 at 270.
    const double x = row.width() - 12 - ButtonSize - fromRight * (ButtonSize + 6);
    return {x, fromBottom(row.height(), buttonsY(finished), ButtonSize), ButtonSize, ButtonSize};
}
constexpr double TextX = 52;
// In a 320 wide row this is 264, which leaves 6 before the left button at 270; it must follow any
// change to buttonAt().
double textRight(QSizeF row) { return row.width() - 12 - 2 * ButtonSize - 12; }
} // namespace

QRectF stopButtonRect(QSizeF row, bool finished) { return buttonAt(row, finished, 1); }
QRectF playButtonRect(QSizeF row, bool finished) { return stopButtonRect(row, finished); }
QRectF revealButtonRect(QSizeF row, bool finished) { return buttonAt(row, finished, 0); }

QRectF textLineRect(QSizeF row, bool finished) {
    const double y = fromBottom(row.height(), textLineY(finished), TextLineHeight);
    return {TextX, y, textRight(row) - TextX, TextLineHeight};
}

QRectF nameRect(QSizeF row) {
    // Finished, the text line moves to the top, so the name sits in the middle.
    return {TextX, fromBottom(row.height(), 20, 16), textRight(row) - TextX, 16};
}

QRectF iconRect(QSizeF row) { return {12, (row.height() - 32) / 2, 32, 32}; }

QRectF barRect(QSizeF row) { return {TextX, fromBottom(row.height(), 38, 6), textRight(row) - TextX, 6}; }

double activeSeparatorY(QSizeF row) { return fromBottom(row.height(), SeparatorY) - 0.5; }

QRectF posterRect(QSizeF row) { return {12, 10, 40, row.height() - 20}; }
QRectF offerTitleRect(QSizeF row) { return {64, 10, row.width() - 76, 18}; }
QRectF offerSubtitleRect(QSizeF row) { return {64, 29, row.width() - 76, 16}; }
QRectF qualityRect(QSizeF row) { return {64, fromBottom(row.height(), 10, 24), 96, 24}; }
// Its middle is 13 + 9 = 22 above the bottom, the same as the quality pop-up's 10 + 12.
QRectF spinnerRect(QSizeF row) { return {168, fromBottom(row.height(), 13, 18), 18, 18}; }
ChoiceSegments choiceSegments(QSizeF row, double firstWord, double secondWord) {
    // Four margins share the spare width: words of 30 and 50 get (120 - 80) / 4 = 10, so segments
    // of 50 and 70. Words of 60 and 70 would get a negative margin, so 8 is used and the pair
    // grows to 76 + 86 = 162.
    const double margin = std::max(ChoiceMargin, (ChoiceWidth - firstWord - secondWord) / 4);
    ChoiceSegments segments;
    segments.first = std::ceil(firstWord + 2 * margin);
    segments.second = std::ceil(secondWord + 2 * margin);
    const double width = segments.first + segments.second;
    segments.pair = {row.width() - 12 - width, fromBottom(row.height(), 10, 24), width, 24};
    return segments;
}
double offerLineY(QSizeF row) { return fromBottom(row.height(), 0) - 0.5; }

QRectF toolbarBarRect(QSizeF button) { return {3, button.height() - 12, button.width() - 6, 8}; }

QRectF toolbarImageRect(QSizeF button, QSizeF image, QSizeF translation) {
    QSizeF size = image;
    // An image that already fits keeps its size; it is not enlarged.
    if (size.width() > button.width() || size.height() > button.height())
        size = size.scaled(button, Qt::KeepAspectRatio);
    const QPointF origin((button.width() - size.width()) / 2 + translation.width(),
                         (button.height() - size.height()) / 2 + translation.height());
    return {origin, size};
}

QRectF cloudTrackRect(QSizeF button) { return {4, button.height() - 8, button.width() - 8, 4}; }
double cloudGradientStartX() { return -CloudGradientWidth / 2; }
// The end lies half a gradient beyond the track's width, as the start lies half a gradient before
// 0.
double cloudGradientEndX(QSizeF button) { return CloudGradientWidth / 2 + cloudTrackRect(button).width(); }

QRectF cloudErrorRect(QSizeF button) { return {button.width() / 2 - 4.5, button.height() - 9.5, 9, 9}; }

QRectF cloudRefreshRect(QSizeF button, QSizeF image) {
    const double height = 9;
    // An image without height is given a square place, which avoids a division by zero; a 32 by 16
    // image becomes 18 by 9.
    const double width = image.height() > 0 ? image.width() / image.height() * height : height;
    return {(button.width() - width) / 2, button.height() - 9.5, width, height};
}

} // namespace QVDownloadsViewsGeometry
