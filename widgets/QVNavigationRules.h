#pragma once
// The navigation bar's geometry, as free functions of the view's size (y down, in
// device-independent pixels): a back button at the left, the title between it and the
// same distance from the right edge, a separator under the bar, pages below it. A hidden
// back button (the root page) leaves its place to the title. The title keeps clear of the
// top page's right title view: centred while it fits beside it, else in all the room left
// of it, and the back button narrows to its arrow before the title is squeezed out.

#include <QRect>
#include <QSize>

namespace QVNavigationRules {

inline constexpr int Margin = 12;           // left of the back button, right of the right title view
inline constexpr int BackButtonTop = 5;
inline constexpr int BackButtonHeight = 35;
inline constexpr int WideBackButtonWidth = 180;
inline constexpr int NarrowBackButtonWidth = 15;
inline constexpr int NarrowViewWidth = 320; // at or below it a titled page narrows the back button
inline constexpr int TitleGap = 8;          // between the back button and the title
inline constexpr int SeparatorTop = 45;
inline constexpr int BarHeight = SeparatorTop + 1; // pages start under the separator
// Below this width a title beside a wide back button is too cramped to read: the back
// button narrows to its arrow instead.
inline constexpr int MinimumTitleWidth = 120;

struct BarLayout {
    QRect backButton;
    QRect title;
};

// `topHasTitle`: the top page has a title view or a non-empty title; `backShown`: a page
// lies below it, so the back button shows.
int backButtonWidth(int viewWidth, bool topHasTitle);
// `rightTitleViewWidth`: the width of the top page's right title view (0: none), placed
// by rightTitleViewFrame; `titleWidth`: what the title needs on one line (0: unknown).
BarLayout barLayout(int viewWidth, bool topHasTitle, bool backShown = true, int rightTitleViewWidth = 0,
                    int titleWidth = 0);
QRect separatorFrame(int viewWidth);
// The area under the bar, where the pages stand.
QRect contentFrame(const QSize& viewSize);
// A right title view of `size`: its right edge as far from the view's right edge as the
// back button's left edge is from the left, centred on the back button's mid-line.
QRect rightTitleViewFrame(int viewWidth, const QSize& size, const QRect& backButton);
// Inside a popover the controller takes the page's width and the bar over its height.
QSize popoverContentSize(const QSize& pageSize);

} // namespace QVNavigationRules
