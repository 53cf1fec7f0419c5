/*
 * Checks three widgets: a table controller that builds its view late and swaps the table for a
 * progress indicator while loading, a popover that follows its content's size and closes on
 * Escape, and a window that fits itself to its view. They are driven as live widgets, except for
 * the popover's position, which is worked out from plain rectangles against a fixed screen.
 */
#include "tests/support/WidgetsTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVPopover.h"
#include "widgets/QVTableViewController.h"
#include "widgets/QVViewControllerWindow.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class QVTableViewControllerTest : public qvtest::WidgetsTest {};

// Asks the style the table really uses, with the table's own scroll bar passed in, so the answer
// includes whatever has been put around or in place of a style set later.
bool transientScrollBars(QTableView* table) {
    return table->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, table->verticalScrollBar()) != 0;
}

TEST_F(QVTableViewControllerTest, ALoadingStateSetBeforeLoadIsApplied) {
    QVTableViewController controller;
    // Setting the state must not build the view; it is only remembered. Showing the controller
    // builds the view, which then has to start out in the loading state.
    controller.setLoading(true);
    EXPECT_FALSE(controller.isViewLoaded());
    controller.resize(300, 200);
    controller.show();
    ASSERT_TRUE(controller.isViewLoaded());
    EXPECT_EQ(controller.scrollView(), controller.tableView());
    EXPECT_FALSE(controller.tableView()->isVisible());
    EXPECT_TRUE(controller.progressIndicator()->isVisible());
    EXPECT_TRUE(controller.progressIndicator()->animates());

    // Table and indicator have changed places by the time the call returns, even with the second
    // argument set.
    controller.setLoading(false, true);
    EXPECT_TRUE(controller.tableView()->isVisible());
    EXPECT_FALSE(controller.progressIndicator()->isVisible());
    EXPECT_FALSE(controller.progressIndicator()->animates());
    EXPECT_FALSE(controller.isLoading());
}

TEST_F(QVTableViewControllerTest, ScrollBarsStayOverlayWhateverStyleIsSetLater) {
    QVTableViewController controller;
    QTableView* table = controller.tableView();
    EXPECT_TRUE(transientScrollBars(table));
    std::unique_ptr<QStyle> other(QStyleFactory::create(u"Windows"_s));
    ASSERT_TRUE(other);
    // The test proves something only if this style has no overlay scroll bars of its own, so that
    // is checked first.
    ASSERT_FALSE(other->styleHint(QStyle::SH_ScrollBar_Transient));
    table->setStyle(other.get());
    // The table does not end up with the very style it was given, yet still reports overlay scroll
    // bars.
    EXPECT_NE(table->style(), other.get());
    EXPECT_TRUE(transientScrollBars(table));
    EXPECT_FALSE(controller.scrollViewObserver()->isChanging());
}

class QVPopoverTest : public qvtest::WidgetsTest {};

TEST_F(QVPopoverTest, FollowsItsContentsSizeUnasked) {
    auto* anchor = new QWidget;
    anchor->resize(400, 300);
    anchor->show();
    auto* popover = new QVPopover(anchor);
    auto* content = new QWidget;
    content->resize(200, 100);
    popover->setContentViewController(content);
    popover->showRelativeToRect(QRect(100, 50, 40, 20), anchor);
    EXPECT_EQ(popover->contentSize(), QSize(200, 100));
    // The middle of the rectangle's bottom edge: 100 + 40 / 2 = 120 and 50 + 20 = 70. By default
    // the popover hangs from this point, centred on it.
    const QPoint anchorMiddle = anchor->mapToGlobal(QPoint(120, 70));

    // No call to the popover follows; it has to notice the resize itself and grow downwards, with
    // its top left at the anchor.
    content->resize(200, 300);
    EXPECT_EQ(popover->contentSize(), QSize(200, 300));
    EXPECT_EQ(popover->height(), 302); // with its border
    EXPECT_EQ(popover->geometry().top(), anchorMiddle.y());
    // A centre in whole pixels can be off by one through rounding, hence the tolerance.
    EXPECT_NEAR(popover->geometry().center().x(), anchorMiddle.x(), 1);

    // A null content is not installed; the old one stays but is no longer followed.
    popover->setContentViewController(nullptr);
    EXPECT_EQ(popover->contentViewController(), content);
    content->resize(50, 50);
    // contentSize() reads the old content's size as it is now, while the popover's own height
    // stays at 302.
    EXPECT_EQ(popover->contentSize(), QSize(50, 50));
    EXPECT_EQ(popover->height(), 302);
}

// The first case centres the popover under its anchor: 100 + 20 - 50 = 70 across, and 100 + 20 =
// 120 down. The other edge puts it above, at 100 - 50 = 50. If the chosen side lacks room the
// opposite one is tried, and if both do, the popover stays on the chosen side and is pushed onto
// the screen: 590 high above y = 10 would start at -580, so it starts at 0. One wider than the
// screen keeps its left edge visible.
TEST_F(QVPopoverTest, PositionBesideItsAnchorStaysOnTheScreen) {
    const QRect screen(0, 0, 800, 600);
    const struct {
        QRect anchor;
        QSize size;
        QVPopover::Edge edge;
        QPoint at;
    } cases[] = {
        {{100, 100, 40, 20}, {100, 50}, QVPopover::MinYEdge, {70, 120}},
        {{100, 100, 40, 20}, {100, 50}, QVPopover::MaxYEdge, {70, 50}},
        {{0, 100, 20, 20}, {100, 50}, QVPopover::MinYEdge, {0, 120}},      // kept off the left edge
        {{780, 580, 20, 20}, {100, 50}, QVPopover::MinYEdge, {700, 530}},  // off the right, flipped above
        {{100, 10, 40, 20}, {100, 50}, QVPopover::MaxYEdge, {70, 30}},     // no room above: flipped below
        {{100, 10, 40, 20}, {100, 590}, QVPopover::MaxYEdge, {70, 0}},     // room on neither side: kept on
        {{100, 100, 40, 20}, {900, 50}, QVPopover::MinYEdge, {0, 120}},    // wider than the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(popoverPosition(c.anchor, c.size, c.edge, screen), c.at) << c.anchor.x() << "," << c.anchor.y();
}

TEST_F(QVPopoverTest, EscapeClosesItAndTellsOnce) {
    auto* anchor = new QWidget;
    anchor->show();
    // Guarded because closing may delete the popover; the last check accepts it either deleted or
    // just hidden.
    QPointer<QVPopover> popover = new QVPopover(anchor);
    auto* content = new QWidget;
    content->resize(120, 80);
    popover->setContentViewController(content);
    int closed = 0;
    QObject::connect(popover.data(), &QVPopover::didClose, [&] { ++closed; });
    popover->showRelativeToRect(anchor->rect(), anchor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    QTest::keyClick(popover, Qt::Key_Escape);
    // The signal may arrive after the key press has returned, so it is waited for.
    EXPECT_TRUE(qvtest::waitUntil([&] { return closed == 1; }));
    EXPECT_TRUE(!popover || !popover->isVisible());
}

TEST_F(QVPopoverTest, AppearanceSetsLightOrDarkColours) {
    QVPopover popover;
    // Read before any appearance is set: the popover is dark by default.
    const QColor dark = popover.palette().color(QPalette::Window);
    popover.setAppearance(QVPopover::Appearance::Light);
    const QColor light = popover.palette().color(QPalette::Window);
    EXPECT_LT(dark.lightness(), 100);
    EXPECT_GT(light.lightness(), 200);
    // The text colour has to change along with the background, or the light popover would have
    // light text.
    EXPECT_LT(popover.palette().color(QPalette::WindowText).lightness(), 100);
}

TEST(QVViewControllerWindowTest, TakesItsControllersSizeAndTheViewFollowsTheWindow) {
    auto* view = new QWidget;
    view->resize(400, 300);
    QVViewControllerWindow window(view);
    EXPECT_EQ(window.viewController(), view);
    // The size comes from the view, so it has to be set before the window is made.
    EXPECT_EQ(window.size(), QSize(400, 300));
    EXPECT_TRUE(window.isWindow());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(640, 480);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 480));

    // A window without a view is allowed and reports null.
    QVViewControllerWindow empty(nullptr);
    EXPECT_FALSE(empty.viewController());
}

} // namespace
