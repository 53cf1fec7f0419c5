#include "widgets/QVNavigationRules.h"

#include <algorithm>
#include <cmath>

namespace QVNavigationRules {

int backButtonWidth(int viewWidth, bool topHasTitle) {
    return viewWidth <= NarrowViewWidth && topHasTitle ? NarrowBackButtonWidth : WideBackButtonWidth;
}

BarLayout barLayout(int viewWidth, bool topHasTitle, bool backShown) {
    const QRect back(Margin, BackButtonTop, backButtonWidth(viewWidth, topHasTitle), BackButtonHeight);
    // The title keeps clear of the back button only while it shows, so that on the root
    // page a title view (the sections bar) has the bar's whole width.
    const int titleX = backShown ? back.x() + back.width() + TitleGap : Margin;
    return {back, QRect(titleX, BackButtonTop, std::max(0, viewWidth - 2 * titleX), BackButtonHeight)};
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
