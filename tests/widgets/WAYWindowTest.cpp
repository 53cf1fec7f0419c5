/*
 * Checks the custom title strip at two levels. The first tests call the geometry functions with
 * plain numbers: button frames, strip height changes, title placement and edge resizing. The
 * fixture tests then show a real window of 400 by 300 and expect the same numbers from its widgets
 * after changes to the height, margins, title, zoom, views or palette. A failure in both groups
 * therefore points to the arithmetic, and one in the second alone to how the window applies it.
 */
#include "widgets/WAYWindow.h"
#include "widgets/WAYWindowGeometry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

namespace Geometry = WAYWindowGeometry;

// With buttons 12 wide and gaps of 6, each origin is 18 to the right of the last: 7, 25, 43. When
// centred, the top is (strip - 12) / 2, which gives 5 for 22, 14 for 40 and 14.5 for 41, and the
// top margin plays no part. Otherwise the top margin is used as it stands.
TEST(WAYWindowGeometryTest, TrafficLightsStandSixApart) {
    struct Case {
        qreal strip, left, top;
        bool centred;
        std::array<QPointF, 3> origins;
    };
    const Case cases[] = {
        {22, 7, 5, true, {QPointF(7, 5), QPointF(25, 5), QPointF(43, 5)}},
        {40, 7, 5, true, {QPointF(7, 14), QPointF(25, 14), QPointF(43, 14)}},
        {40, 7, 5, false, {QPointF(7, 5), QPointF(25, 5), QPointF(43, 5)}},  // kept from the top
        {22, 7, 5, false, {QPointF(7, 5), QPointF(25, 5), QPointF(43, 5)}},  // where the system puts them
        {41, 10.5, 3, true, {QPointF(10.5, 14.5), QPointF(28.5, 14.5), QPointF(46.5, 14.5)}}, // no rounding
    };
    for (const Case& c : cases) {
        const auto frames = Geometry::trafficLightFrames(c.strip, c.left, c.top, c.centred, QSizeF(12, 12));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].topLeft(), c.origins[i]) << c.strip << " button " << i;
            EXPECT_EQ(frames[i].size(), QSizeF(12, 12));
        }
    }
}

// The expected values are, in order, the height that results, its difference from the previous
// height, the part above the default of 22, and the new window frame. Going from 22 to 40 gives
// 40, 18 and 18, and the frame grows from 300 to 318 with its top left corner fixed. A request for
// 10 counts as 22, so nothing changes.
TEST(WAYWindowGeometryTest, TitleBarHeightChanges) {
    const QRect frame(100, 50, 400, 300);
    struct Case {
        qreal previous, requested;
        Geometry::TitleBarChange expected;
    };
    const Case cases[] = {
        {22, 40, {40, 18, 18, QRect(100, 50, 400, 318)}},
        {40, 40, {40, 0, 18, frame}},
        {22, 10, {22, 0, 0, frame}},                        // raised to the default
        {40, 22, {22, -18, 0, QRect(100, 50, 400, 282)}},   // shrinking gives the height back
    };
    for (const Case& c : cases)
        EXPECT_EQ(Geometry::titleBarHeightChange(c.previous, c.requested, frame), c.expected) << c.requested;
}

TEST(WAYWindowGeometryTest, TitleAndEdges) {
    // A short title is centred; a long one gets the room the buttons leave, still centred.
    EXPECT_EQ(Geometry::titleRect(QSizeF(400, 22), QSizeF(100, 16), 55), QRectF(150, 3, 100, 16));
    // The 55 is where the third button ends, 43 + 12. A further 8 makes 63, and the same is kept
    // free on the right so that the title stays centred: 400 - 2 * 63 = 274.
    EXPECT_EQ(Geometry::titleRect(QSizeF(400, 22), QSizeF(5000, 16), 55), QRectF(63, 3, 274, 16));
    // Here 100 - 2 * 63 would be negative, and the width stops at zero.
    EXPECT_EQ(Geometry::titleRect(QSizeF(100, 22), QSizeF(5000, 16), 55).width(), 0);

    const QSize size(200, 100);
    EXPECT_EQ(Geometry::resizeEdges(QPoint(100, 50), size), Qt::Edges());
    EXPECT_EQ(Geometry::resizeEdges(QPoint(0, 50), size), Qt::LeftEdge);
    // The last pixel of a 200 by 100 window is (199, 99), and a corner reports both of its edges.
    EXPECT_EQ(Geometry::resizeEdges(QPoint(199, 99), size), Qt::RightEdge | Qt::BottomEdge);
    // Two pixels inside still counts as the edge, so the zone that can be gripped is deeper than
    // one pixel.
    EXPECT_EQ(Geometry::resizeEdges(QPoint(100, 2), size), Qt::TopEdge);

    const QRect start(10, 10, 200, 100);
    // The point is the distance dragged, not a position: 200 + 30 and 100 + 20.
    EXPECT_EQ(Geometry::resizedFrame(start, Qt::RightEdge | Qt::BottomEdge, QPoint(30, 20), QSize(50, 50)),
              QRect(10, 10, 230, 120));
    // The right edge stays at 10 + 200 = 210 while the left one moves to -20, hence a width of
    // 230. In the clamped case below, the width stops at 50 and the left edge at 210 - 50 = 160,
    // instead of following the pointer to 510.
    EXPECT_EQ(Geometry::resizedFrame(start, Qt::LeftEdge, QPoint(-30, 0), QSize(50, 50)), QRect(-20, 10, 230, 100));
    // Never below the minimum; the opposite edge stays.
    EXPECT_EQ(Geometry::resizedFrame(start, Qt::LeftEdge, QPoint(500, 0), QSize(50, 50)), QRect(160, 10, 50, 100));
}

// Gives each test its own visible window at a known place; the expected frames below all start
// from this geometry.
class WAYWindowTest : public ::testing::Test {
protected:
    // Shown, as a window is when its views are laid out.
    void SetUp() override {
        window.setGeometry(100, 50, 400, 300);
        window.show();
    }
    // Returned as QPointF so that it compares directly with the points used in the geometry tests.
    // Index 0 is the close button and 2 is zoom.
    QPointF buttonOrigin(size_t i) const { return window.standardButtons()[i]->geometry().topLeft(); }
    WAYWindow window;
};

TEST_F(WAYWindowTest, StartsWithTheDefaultStripAndHiddenTitle) {
    EXPECT_FALSE(WAYWindow::supportsVibrantAppearances());
    EXPECT_EQ(WAYWindow::defaultTitleBarHeight(), 22);
    EXPECT_EQ(window.titleBarHeight(), 22);
    EXPECT_TRUE(window.hidesTitle());
    EXPECT_TRUE(window.centerTrafficLightButtons());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.titleBarView()->geometry(), QRect(0, 0, 400, 22));
    // The content takes what the strip leaves: 300 - 22 = 278.
    EXPECT_EQ(window.contentView()->geometry(), QRect(0, 22, 400, 278));
    const auto buttons = window.standardButtons();
    EXPECT_EQ(buttons[0]->objectName(), QStringLiteral("close"));
    EXPECT_EQ(buttons[2]->objectName(), QStringLiteral("zoom"));
    EXPECT_EQ(buttonOrigin(0), QPointF(7, 5));
    EXPECT_EQ(buttonOrigin(1).x(), 7 + 12 + 6);
    EXPECT_EQ(buttonOrigin(2).x(), 7 + 2 * (12 + 6));
}

TEST_F(WAYWindowTest, ATallerStripGrowsTheWindowDownward) {
    // Kept to show that the window grows instead of the content shrinking: 318 - 40 is again 278.
    const QSize content = window.contentView()->size();
    window.setTitleBarHeight(40);
    EXPECT_EQ(window.titleBarHeight(), 40);
    // The accessory view covers only the part above the default height, 40 - 22.
    EXPECT_EQ(window.titleBarAccessoryView()->height(), 18);
    EXPECT_EQ(window.geometry(), QRect(100, 50, 400, 318)); // top fixed, 18 taller
    EXPECT_EQ(window.contentView()->size(), content);
    EXPECT_EQ(window.titleBarView()->height(), 40);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(buttonOrigin(i).y(), 14);
    // The same height again changes nothing.
    window.setTitleBarHeight(40);
    EXPECT_EQ(window.geometry(), QRect(100, 50, 400, 318));
    // Below the default is the default.
    window.setTitleBarHeight(3);
    EXPECT_EQ(window.titleBarHeight(), 22);
    EXPECT_EQ(window.geometry(), QRect(100, 50, 400, 300));
}

TEST_F(WAYWindowTest, MarginsWaitForTheNextLayout) {
    // A strip of 40 is needed to see the difference: at 22 the centred and the top-aligned buttons
    // both stand at 5.
    window.setTitleBarHeight(40);
    window.setCenterTrafficLightButtons(false);
    EXPECT_EQ(buttonOrigin(0), QPointF(7, 5));
    window.setTrafficLightButtonsTopMargin(10);
    window.setTrafficLightButtonsLeftMargin(20);
    EXPECT_EQ(buttonOrigin(0), QPointF(7, 5)); // the margins alone move nothing
    // Only the width differs from the present 400 by 318. Some change of size is needed, because
    // Qt sends no resize event for an unchanged one and the margins would not be applied.
    window.resize(420, 318);
    EXPECT_EQ(buttonOrigin(0), QPointF(20, 10));
    EXPECT_EQ(buttonOrigin(2), QPointF(56, 10));
    window.setCenterTrafficLightButtons(true);
    // Centring overrides the top margin of 10 but keeps the left one of 20, and it moves the
    // buttons at once, unlike the margin setters.
    EXPECT_EQ(buttonOrigin(0), QPointF(20, 14));
}

TEST_F(WAYWindowTest, CloseButtonClosesAndLongTitlesDoNotWiden) {
    window.show();
    window.setHidesTitle(false);
    // Far wider than the window, so a title whose full width counted towards the minimum size
    // would show up in the next two checks.
    window.setWindowTitle(QString(2000, u'W'));
    EXPECT_EQ(window.width(), 400);
    EXPECT_LE(window.minimumSizeHint().width(), 400);
    window.standardButtons()[0]->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WAYWindowTest, ZoomFillsTheScreenAndComesBack) {
    window.show();
    window.zoom();
    EXPECT_TRUE(window.isZoomed());
    EXPECT_EQ(window.geometry(), window.screen()->availableGeometry());
    window.zoom();
    EXPECT_FALSE(window.isZoomed());
    // The second zoom must restore the frame from before the first, position included.
    EXPECT_EQ(window.geometry(), QRect(100, 50, 400, 300));
}

TEST_F(WAYWindowTest, ReplacingAViewKeepsItsSubviews) {
    QWidget* content = window.contentView();
    auto* child = new QWidget(content);
    child->setGeometry(5, 6, 70, 80);
    // Becomes null when the view is destroyed, which a raw pointer could not tell; the last line
    // of the test relies on it.
    QPointer<QWidget> old(content);
    auto* replacement = window.replaceSubviewWithViewOfClass<QWidget>(content);
    EXPECT_EQ(window.contentView(), replacement);
    EXPECT_EQ(child->parentWidget(), replacement);
    EXPECT_EQ(child->geometry(), QRect(5, 6, 70, 80));
    EXPECT_EQ(replacement->geometry(), QRect(0, 22, 400, 278));

    // A view inside a layout takes the old one's place there.
    auto* holder = new QWidget(replacement);
    auto* layout = new QVBoxLayout(holder);
    auto* inner = new QWidget;
    layout->addWidget(inner);
    auto* grandchild = new QWidget(inner);
    grandchild->setGeometry(1, 2, 3, 4);
    auto* swapped = new QWidget;
    // The layout must hold the new view at the old index, and the old view's child must move over
    // with it.
    window.replaceSubview(inner, swapped, false);
    EXPECT_EQ(layout->indexOf(swapped), 0);
    EXPECT_EQ(grandchild->parentWidget(), swapped);
    // Views released with deleteLater() go only when their deferred delete events are handled. No
    // event loop is running here, so the events are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST_F(WAYWindowTest, AppearancesChoosePalettes) {
    window.setVibrantDarkAppearance();
    const QColor dark = window.palette().color(QPalette::Window);
    window.setVibrantLightAppearance();
    const QColor light = window.palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so the two bounds leave a wide gap between dark and light.
    EXPECT_LT(dark.lightness(), 100);
    EXPECT_GT(light.lightness(), 200);
    window.setContentViewAppearanceVibrantDark(); // no materials: nothing happens
    // Still the light palette, although the call before asked for a dark content view.
    EXPECT_EQ(window.palette().color(QPalette::Window), light);
    window.setAquaAppearance();
    EXPECT_EQ(window.palette(), QApplication::style()->standardPalette());
}

} // namespace
