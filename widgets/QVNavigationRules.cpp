#include "widgets/QVNavigationRules.h"

#include <algorithm>
#include <cmath>

namespace QVNavigationRules {

int backButtonWidth(int viewWidth, bool topHasTitle) {
    return viewWidth <= NarrowViewWidth && topHasTitle ? NarrowBackButtonWidth : WideBackButtonWidth;
}

namespace {

// The title's frame beside a back button of `backWidth`: the centred frame of the view
// width less twice the title's x, unless the right title view reaches into it. Then the
// centred frame narrowed to keep clear of that view, while the title fits in it, or else
// all the room between the back button and that view.
QRect titleFrame(int viewWidth, int backWidth, bool backShown, int rightTitleViewWidth, int titleWidth) {
    // The title keeps clear of the back button only while it shows, so that on the root
    // page a title view (the sections bar) has the bar's whole width.
    const int left = backShown ? Margin + backWidth + TitleGap : Margin;
    const int right = viewWidth - left;
    const int limit = rightTitleViewWidth > 0 ? viewWidth - Margin - rightTitleViewWidth - TitleGap : right;
    if (limit >= right)
        return {left, BackButtonTop, std::max(0, right - left), BackButtonHeight};
    const int centredLeft = viewWidth - limit;
    if (limit - centredLeft > 0 && limit - centredLeft >= titleWidth)
        return {centredLeft, BackButtonTop, limit - centredLeft, BackButtonHeight};
    return {left, BackButtonTop, std::max(0, limit - left), BackButtonHeight};
}

} // namespace

BarLayout barLayout(int viewWidth, bool topHasTitle, bool backShown, int rightTitleViewWidth, int titleWidth) {
    int backWidth = backButtonWidth(viewWidth, topHasTitle);
    QRect title = titleFrame(viewWidth, backWidth, backShown, rightTitleViewWidth, titleWidth);
    // A title squeezed out by a wide back button: the button narrows to its arrow, as it
    // does in a narrow view, and the title takes the room.
    const int wanted = titleWidth > 0 ? std::min(titleWidth, MinimumTitleWidth) : MinimumTitleWidth;
    if (topHasTitle && backShown && backWidth != NarrowBackButtonWidth && title.width() < wanted) {
        backWidth = NarrowBackButtonWidth;
        title = titleFrame(viewWidth, backWidth, backShown, rightTitleViewWidth, titleWidth);
    }
    return {QRect(Margin, BackButtonTop, backWidth, BackButtonHeight), title};
}

QRect separatorFrame(int viewWidth) {
    return {Margin, SeparatorTop, std::max(0, viewWidth - 2 * Margin), 1};
}

QRect contentFrame(const QSize& viewSize) {
    return {0, BarHeight, viewSize.width(), std::max(0, viewSize.height() - BarHeight)};
}

QRect rightTitleViewFrame(int viewWidth, const QSize& size, const QRect& backButton) {
    const double middle = backButton.y() + backButton.height() * 0.5;
    // Whole pixels, rounding toward the top as a y-up layout rounding half up does.
    const int top = int(std::ceil(middle - size.height() * 0.5 - 0.5));
    return {viewWidth - backButton.x() - size.width(), top, size.width(), size.height()};
}

QSize popoverContentSize(const QSize& pageSize) {
    return {pageSize.width(), BarHeight + pageSize.height()};
}

} // namespace QVNavigationRules
