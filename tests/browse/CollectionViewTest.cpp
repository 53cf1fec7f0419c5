// The grid offscreen: sections, headers, selection, keyboard and recycling.

#include "browse/QVCollectionHeaderView.h"
#include "browse/QVItemView.h"
#include "tests/browse/BrowseTestSupport.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include "tests/support/TestHelpers.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace qvtest;

class CollectionViewTest : public WidgetsTest {};

TEST_F(CollectionViewTest, SectionsHeadersAndScrollingToTop) {
    ListDataSource source;
    source.answersSectionCount = false;
    source.sections = {countingItems(3), countingItems(2)};
    QVCollectionView grid;
    grid.resize(1280, 800);
    grid.setDataSource(&source);
    grid.reloadData();
    // Without a section count there is one section.
    EXPECT_EQ(grid.layout().sectionCount(), 1);
    EXPECT_EQ(grid.visibleCells().size(), 3);

    source.answersSectionCount = true;
    source.titles = {std::nullopt, QStringLiteral("<b>Seasons</b>")};
    source.attributedTitles = {QStringLiteral("<i>styled</i>")};
    grid.reloadData();
    // A header only for a plain title; an attributed one alone has no height.
    EXPECT_EQ(grid.layout().headerRect(0).height(), 0);
    EXPECT_EQ(grid.layout().headerRect(1).height(), 25);
    ASSERT_TRUE(grid.headerForSection(1));
    EXPECT_EQ(grid.headerForSection(1)->title(), QStringLiteral("<b>Seasons</b>"));
    EXPECT_TRUE(grid.headerForSection(1)->attributedTitle()->contains(QStringLiteral("&lt;b&gt;")));

    // An empty grid ignores scrolling to the top.
    source.sections = {{}, countingItems(40)};
    grid.reloadData();
    grid.verticalScrollBar()->setValue(300);
    grid.scrollToTopAnimated(false);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 300);
}

TEST_F(CollectionViewTest, SelectionAndKeyboard) {
    ListDataSource source;
    source.sections = {countingItems(5)};
    QVCollectionView grid;
    grid.resize(1280, 800);
    grid.setDataSource(&source);
    grid.setDelegate(&source);
    grid.reloadData();
    // A selection where the grid holds no cell reaches the delegate with no item.
    grid.selectItemAtIndexPath({3, 7});
    EXPECT_EQ(source.selections, QStringList{QStringLiteral("- 3,7")});

    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    QApplication::setActiveWindow(&grid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.hasFocus(); }));
    source.selections.clear();
    QTest::keyClick(&grid, Qt::Key_Right);
    QTest::keyClick(&grid, Qt::Key_Right);
    EXPECT_TRUE(source.selections.isEmpty());
    EXPECT_TRUE(grid.cellAtIndexPath({0, 2})->showsFocusRing());
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(source.selections, QStringList{QStringLiteral("Item 2 0,2")});
}

TEST_F(CollectionViewTest, OnlyTheRowsInViewHaveCells) {
    ListDataSource source;
    source.sections = {countingItems(100000)};
    source.sections[0][0] = std::make_shared<CountingItem>(QString(100000, QLatin1Char('x')));
    QVCollectionView grid;
    grid.resize(1280, 800);
    grid.setDataSource(&source);
    grid.reloadData();
    const int columns = grid.layout().columnInfo().count;
    const int rowsInView = int(std::ceil(800.0 / 334));
    EXPECT_LE(grid.visibleCells().size(), (rowsInView + 1) * columns);
    for (int step = 0; step < 50; ++step)
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + 334);
    EXPECT_LE(grid.cellsMade(), (rowsInView + 2) * columns);
    EXPECT_TRUE(grid.itemAtIndexPath({0, 0}) == nullptr);
    EXPECT_EQ(grid.itemAtIndexPath({0, 50 * columns})->title(), QStringLiteral("Item %1").arg(50 * columns));
}

// An animated reload cross-fades from a snapshot of the cells shown; with none shown (the
// first page arriving) there is nothing to fade from and no snapshot is taken.
TEST_F(CollectionViewTest, AnimatedReloadFadesOnlyFromShownCells) {
    ListDataSource source;
    QVCollectionView grid;
    grid.resize(640, 480);
    grid.setDataSource(&source);
    grid.show();
    const auto snapshots = [&] { return grid.viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(); };
    source.sections = {countingItems(4)};
    grid.reloadDataAnimated(true);
    EXPECT_EQ(snapshots(), 0);
    EXPECT_EQ(grid.visibleCells().size(), 4);
    grid.reloadDataAnimated(true);
    EXPECT_EQ(snapshots(), 1);
}

// Reloads during a fade: one snapshot at a time, taken of the cells (not of earlier snapshots).
TEST_F(CollectionViewTest, ReloadsDuringAFadeKeepOneSnapshot) {
    ListDataSource source;
    source.sections = {countingItems(12)};
    QVCollectionView grid;
    grid.resize(800, 600);
    grid.setDataSource(&source);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    for (int i = 0; i < 3; ++i)
        grid.reloadDataAnimated(true);
    const auto snapshots = grid.viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(snapshots.size(), 1);
    // The fade ends by itself.
    ASSERT_TRUE(qvtest::waitUntil([&] { return grid.viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).isEmpty(); }));
}

// After a wheel scroll the keyboard starts from what is in view: the first arrow puts the
// focus on a cell in view without throwing the grid back to the top, and Return on a
// focused cell scrolled away brings it back and selects its item.
TEST_F(CollectionViewTest, KeyboardFollowsTheScrollPosition) {
    ListDataSource source;
    source.sections = {countingItems(200)};
    QVCollectionView grid;
    grid.resize(800, 600);
    grid.setDataSource(&source);
    grid.setDelegate(&source);
    grid.reloadData();
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    QApplication::setActiveWindow(&grid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.hasFocus(); }));
    QScrollBar* bar = grid.verticalScrollBar();
    const auto wheel = [&](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            const QPointF at(400, 300);
            QWheelEvent event(at, grid.viewport()->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? -120 : 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid.viewport(), &event);
        }
    };
    wheel(8);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 1000);

    QTest::keyClick(&grid, Qt::Key_Right);
    EXPECT_EQ(bar->value(), scrolled);
    ASSERT_TRUE(grid.focusedIndexPath());
    const QVIndexPath focused = *grid.focusedIndexPath();
    EXPECT_TRUE(grid.indexPathsInView().contains(focused));
    ASSERT_TRUE(grid.cellAtIndexPath(focused));
    EXPECT_TRUE(grid.cellAtIndexPath(focused)->showsFocusRing());

    wheel(-8);
    ASSERT_EQ(bar->value(), 0);
    ASSERT_FALSE(grid.indexPathsInView().contains(focused));
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(source.selections, QStringList{QStringLiteral("Item %1 0,%1").arg(focused.item)});
    EXPECT_TRUE(grid.indexPathsInView().contains(focused));
}

// A click whose press and release come on either side of a reload (the page following
// its title's new object, an episode added) selects the item under the pointer: the
// reload hands the cells out again, and the pressed cell may then stand elsewhere.
TEST_F(CollectionViewTest, AClickAcrossAReloadSelectsTheItemUnderThePointer) {
    ListDataSource source;
    source.sections = {countingItems(12)};
    QVCollectionView grid;
    grid.resize(800, 600);
    grid.setDataSource(&source);
    grid.setDelegate(&source);
    grid.reloadData();
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QWindow* window = grid.window()->windowHandle();
    ASSERT_GE(grid.visibleCells().size(), 6);
    for (const int item : {0, 3, 5}) {
        SCOPED_TRACE(item);
        source.selections.clear();
        ASSERT_TRUE(grid.cellAtIndexPath({0, item}));
        const QPoint at = grid.viewport()->mapTo(&grid, grid.cellAtIndexPath({0, item})->geometry().center());
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        grid.reloadDataAnimated(true);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        EXPECT_EQ(source.selections, QStringList{QStringLiteral("Item %1 0,%1").arg(item)});
        grid.deselectAllItems();
    }
    // A press on one cell and a release on another selects nothing.
    source.selections.clear();
    QTest::mousePress(window, Qt::LeftButton, {},
                      grid.viewport()->mapTo(&grid, grid.cellAtIndexPath({0, 1})->geometry().center()));
    grid.reloadData();
    QTest::mouseRelease(window, Qt::LeftButton, {},
                        grid.viewport()->mapTo(&grid, grid.cellAtIndexPath({0, 2})->geometry().center()));
    EXPECT_TRUE(source.selections.isEmpty());
}
