/*
 * Checks a stack of pages shown under a bar with a back button, a title and optional title views.
 * The layout rules are tested first as plain arithmetic on sizes, with no widget. The other tests
 * drive a real controller through pushes and pops, while a recording delegate and pages that log
 * their appearance keep the order of events. Steps made without animation are checked right after
 * the call; where a test needs the end of an animated one, it waits for it.
 */
#include "tests/support/WidgetsTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVBackButton.h"
#include "widgets/QVNavigationController.h"
#include "widgets/QVNavigationRules.h"
#include "widgets/QVPopover.h"
#include "widgets/QVTextField.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>

using namespace Qt::StringLiterals;
namespace Nav = ViewControllerQVNavigationController;

namespace {

// The title normally keeps the same margin on both sides so that it stays centred. At 800 the wide
// button ends at 192, a gap of 8 puts the title at 200, and 800 - 2 * 200 leaves 400. At 420 the
// same sum leaves just 20, so the button drops to 15, the title moves to 35 and gets 420 - 2 * 35
// = 350. At 520 the title still has 120, and the button stays wide.
TEST(QVNavigationRulesTest, BarLayout) {
    const struct {
        int width;
        bool titled;
        QRect back;
        QRect title;
        // When the button is hidden the title starts at 12 and no longer competes with it, so at
        // 460 the button's rectangle stays 180 wide, though a shown button would have left the
        // title only 60.
        bool backShown = true;
    } cases[] = {
        {800, true, {12, 5, 180, 35}, {200, 5, 400, 35}},
        {800, false, {12, 5, 180, 35}, {200, 5, 400, 35}},
        // A title left no room beside the wide back button gets it from the button.
        {321, true, {12, 5, 15, 35}, {35, 5, 251, 35}},
        {420, true, {12, 5, 15, 35}, {35, 5, 350, 35}},
        {520, true, {12, 5, 180, 35}, {200, 5, 120, 35}},
        {320, true, {12, 5, 15, 35}, {35, 5, 250, 35}},
        {320, false, {12, 5, 180, 35}, {200, 5, 0, 35}},
        // The root page: no back button, the title takes its place.
        {800, true, {12, 5, 180, 35}, {12, 5, 776, 35}, false},
        {460, true, {12, 5, 180, 35}, {12, 5, 436, 35}, false},
        {320, true, {12, 5, 15, 35}, {12, 5, 296, 35}, false},
    };
    // An untitled page never narrows the button: at 320 the title's width would be 320 - 400, and
    // it is held at 0 instead of going negative.
    for (const auto& c : cases) {
        const auto layout = QVNavigationRules::barLayout(c.width, c.titled, c.backShown);
        EXPECT_EQ(layout.backButton, c.back) << c.width << c.titled << c.backShown;
        EXPECT_EQ(layout.title, c.title) << c.width << c.titled << c.backShown;
    }
    // Beside a right title view 200 wide (the item page's buttons, from x = W - 212): a
    // title that fits stays centred, clear of the view; a longer one takes all the room
    // left of it; the back button narrows before the title has less than 120 (or what it
    // needs). It never reaches under the view, and never vanishes.
    const struct {
        int width;
        // The width the title's text needs, which decides between centring, using all the room and
        // narrowing the button. At 460 the view starts at 248, so the title must end at 240.
        // Needing 30, it fits in the 40 beside the wide button, which stays. Needing 700, it has
        // less than 120 there, so the button shrinks to 15 and the title runs from 35 to 240, 205
        // wide.
        int titleWidth;
        QRect back;
        QRect title;
    } beside[] = {
        {1280, 700, {12, 5, 180, 35}, {220, 5, 840, 35}},
        {1024, 100, {12, 5, 180, 35}, {220, 5, 584, 35}},
        {1024, 700, {12, 5, 180, 35}, {200, 5, 604, 35}},
        {600, 100, {12, 5, 180, 35}, {220, 5, 160, 35}},
        {600, 700, {12, 5, 180, 35}, {200, 5, 180, 35}},
        {460, 30, {12, 5, 180, 35}, {200, 5, 40, 35}},
        {460, 700, {12, 5, 15, 35}, {35, 5, 205, 35}},
        {405, 700, {12, 5, 15, 35}, {35, 5, 150, 35}},
        {320, 700, {12, 5, 15, 35}, {35, 5, 65, 35}},
    };
    for (const auto& c : beside) {
        // At 1024 the title has to end at 804, 8 before the view. Centred, it starts as far from
        // the left as it ends from the right, at 220, and has 584. A title needing 700 gives up
        // centring and starts at 200, for 604.
        const auto layout = QVNavigationRules::barLayout(c.width, true, true, 200, c.titleWidth);
        EXPECT_EQ(layout.backButton, c.back) << c.width << " " << c.titleWidth;
        EXPECT_EQ(layout.title, c.title) << c.width << " " << c.titleWidth;
        const QRect view = QVNavigationRules::rightTitleViewFrame(c.width, {200, 30}, layout.backButton);
        // QRect::right() is the last pixel inside the rectangle, not the edge after it, so it is
        // compared with the last pixel before the view. At 460 the title's last pixel is 239 and
        // the view's first is 248.
        EXPECT_LE(layout.title.right() + QVNavigationRules::TitleGap, view.left() - 1) << c.width;
        EXPECT_GE(layout.title.left(), layout.backButton.right() + QVNavigationRules::TitleGap) << c.width;
    }
    // The bar takes 45 and the separator 1, so the content starts at 46 and keeps 600 - 46 = 554.
    // A popover adds the same 46 to its page's height, which makes 200 into 246.
    EXPECT_EQ(QVNavigationRules::separatorFrame(800), QRect(12, 45, 776, 1));
    EXPECT_EQ(QVNavigationRules::contentFrame({800, 600}), QRect(0, 46, 800, 554));
    EXPECT_EQ(QVNavigationRules::popoverContentSize({300, 200}), QSize(300, 246));
    // Right title views: 12 from the right edge, centred on the back button's mid-line (22.5).
    const QRect back(12, 5, 180, 35);
    // A view 20 high would start at 22.5 - 10 = 12.5 and is rounded down to 12; one 21 high lands
    // on 12 exactly. A view 45 high fills the bar from 0.
    EXPECT_EQ(QVNavigationRules::rightTitleViewFrame(800, {30, 20}, back), QRect(758, 12, 30, 20));
    EXPECT_EQ(QVNavigationRules::rightTitleViewFrame(800, {30, 21}, back), QRect(758, 12, 30, 21));
    EXPECT_EQ(QVNavigationRules::rightTitleViewFrame(400, {10, 45}, back), QRect(378, 0, 10, 45));
}

// Records what the delegate and the pages hear, in order.
class Recorder : public QVNavigationControllerDelegate {
public:
    // Will and did notes share one list, so a test can check how they interleave and not only that
    // each came.
    QStringList heard;
    void navigationControllerWillPushViewController(QVNavigationController*, QWidget* page) override {
        heard << u"will-push "_s + page->windowTitle();
    }
    void navigationControllerDidPushViewController(QVNavigationController*, QWidget* page) override {
        heard << u"did-push "_s + page->windowTitle();
    }
    void navigationControllerWillPopViewController(QVNavigationController*, QWidget* page) override {
        heard << u"will-pop "_s + page->windowTitle();
    }
    void navigationControllerDidPopViewController(QVNavigationController*, QWidget* page) override {
        heard << u"did-pop "_s + page->windowTitle();
    }
};

// A page that logs its appearance calls under its window title, which is also what the bar shows
// for it. Its size matters inside a popover, which fits itself to the page on top.
class Page : public QWidget, public QVViewControllerAppearance {
public:
    Page(const QString& title, QStringList* log, QSize size = {200, 100}) : m_log(log) {
        setWindowTitle(title);
        resize(size);
    }
    void viewWillAppear() override { note(u"will-appear"_s); }
    void viewDidAppear() override { note(u"did-appear"_s); }

private:
    void note(const QString& what) {
        if (m_log)
            *m_log << what + u' ' + windowTitle();
    }
    // Not owned; null means that the page records nothing.
    QStringList* m_log;
};

class QVNavigationControllerTest : public qvtest::WidgetsTest {
protected:
    // The caller gets a controller without a parent. Its delegate is the fixture's recorder, which
    // must outlive any call the controller makes to it. The short durations keep animated steps
    // quick; tests that look at a running transition set longer ones.
    QVNavigationController* makeController(int width = 800) {
        auto* controller = new QVNavigationController;
        controller->resize(width, 600);
        controller->setDurations({5, 5, 5});
        controller->setNavigationDelegate(&recorder);
        return controller;
    }
    Recorder recorder;
};

TEST_F(QVNavigationControllerTest, BackButtonShowsThePreviousTitleAndNarrowsInASmallView) {
    QVNavigationController* controller = makeController();
    controller->show();
    controller->pushViewController(new Page(u"Library"_s, nullptr), false);
    EXPECT_FALSE(controller->backButton()->isVisible());
    EXPECT_EQ(controller->titleTextField()->stringValue(), u"Library"_s);
    controller->pushViewController(new Page(u"Movie"_s, nullptr), true);
    EXPECT_TRUE(controller->backButton()->isVisible());
    EXPECT_EQ(controller->backButton()->text(), u"Library"_s);
    EXPECT_EQ(controller->titleTextField()->stringValue(), u"Movie"_s);
    EXPECT_EQ(controller->backButton()->width(), 180);
    // Shrinking the view must lay out the bar again by itself. At 320 the titled page leaves too
    // little room beside a button of 180, so it drops to 15.
    controller->resize(320, 600);
    EXPECT_EQ(controller->backButton()->width(), 15);
    // An untitled top page leaves the back button its room.
    controller->topViewController()->setWindowTitle(QString());
    EXPECT_EQ(controller->backButton()->width(), 180);
    // The second page was pushed with animation, and its geometry is only settled once no
    // transition is running.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return controller->runningTransition() == QVNavigationController::Transition::None; }));
    EXPECT_EQ(controller->topViewController()->geometry(), QRect(0, 46, 320, 554));
}

TEST_F(QVNavigationControllerTest, TitleViewsStandInTheBarWhileTheirPageIsOnTop) {
    QVNavigationController* controller = makeController();
    auto* first = new Page(u"First"_s, nullptr);
    auto* right = new QWidget;
    right->resize(40, 20);
    Nav::setNavigationRightTitleView(first, right);
    controller->pushViewController(first, false);
    EXPECT_EQ(right->parentWidget(), controller);
    // The + 1 turns the last pixel into the outer edge. A view 40 wide in 800 runs from 748 to
    // 788, 12 short of the right edge.
    EXPECT_EQ(right->geometry().right() + 1, controller->width() - 12);
    EXPECT_EQ(right->geometry().top(), 12);

    auto* second = new Page(u"Second"_s, nullptr);
    auto* titleView = new QWidget;
    Nav::setNavigationTitleView(second, titleView);
    controller->pushViewController(second, false);
    // A covered page gets its title view back as a hidden child. The view then belongs to the page
    // again in Qt's ownership, and is deleted with it.
    EXPECT_EQ(right->parentWidget(), first);
    EXPECT_TRUE(right->isHidden());
    EXPECT_EQ(titleView->parentWidget(), controller);
    // A page's own title view replaces the title field in exactly the same rectangle, so the
    // layout rules hold for both.
    EXPECT_EQ(titleView->geometry(), controller->titleTextField()->geometry());
    EXPECT_TRUE(controller->titleTextField()->isHidden());
    // Cleared on the top page: the title field comes back at once.
    Nav::setNavigationTitleView(second, nullptr);
    EXPECT_FALSE(controller->titleTextField()->isHidden());
}

TEST_F(QVNavigationControllerTest, AColourOnACoveredPageWaitsUntilItIsOnTop) {
    QVNavigationController* controller = makeController();
    auto* first = new Page(u"First"_s, nullptr);
    controller->pushViewController(first, false);
    controller->pushViewController(new Page(u"Second"_s, nullptr), false);
    // The controller's own text colour, kept to check that it stays in force while the coloured
    // page is covered and returns when the colour is cleared.
    const QColor own = controller->textColor();
    EXPECT_EQ(own, QColor::fromRgbF(0.192f, 0.192f, 0.192f));
    Nav::setNavigationTextColor(first, Qt::red);
    Nav::setNavigationBackgroundColor(first, Qt::black);
    // The colours were set on the first page while the second is on top, so neither the button nor
    // the window background may have changed yet.
    EXPECT_EQ(controller->backButton()->textColor(), std::optional<QColor>(own));
    EXPECT_EQ(controller->palette().color(QPalette::Window), QColor(Qt::white));
    controller->popViewControllerAnimated(false);
    EXPECT_EQ(controller->backButton()->textColor(), std::optional<QColor>(Qt::red));
    EXPECT_EQ(controller->palette().color(QPalette::Window), QColor(Qt::black));
    // On the top page a change shows at once.
    Nav::setNavigationTextColor(first, Qt::blue);
    EXPECT_EQ(controller->backButton()->textColor(), std::optional<QColor>(Qt::blue));
    // An invalid colour clears the page's choice, and the controller's own colour applies again.
    Nav::setNavigationTextColor(first, QColor());
    EXPECT_EQ(controller->backButton()->textColor(), std::optional<QColor>(own));
}

TEST_F(QVNavigationControllerTest, SetRootPopsEveryPageFirstAndFindsItsController) {
    QStringList appearances;
    QVNavigationController* controller = makeController();
    for (const QString& title : {u"A"_s, u"B"_s, u"C"_s})
        controller->pushViewController(new Page(title, nullptr), false);
    // Drops the notes of the three pushes, so that only what setting the root causes is compared.
    recorder.heard.clear();
    auto* root = new Page(u"Root"_s, &appearances);
    controller->setRootViewController(root, true);
    // Pages go from the top down, and each pop is finished before the next one begins. The new
    // root causes no push note; only the page itself hears that it appears.
    EXPECT_EQ(recorder.heard, (QStringList{u"will-pop C"_s, u"did-pop C"_s, u"will-pop B"_s, u"did-pop B"_s,
                                           u"will-pop A"_s, u"did-pop A"_s}));
    // Both appearance calls have come by the time the call returns, although the fade checked
    // below is still running. A page can't take viewDidAppear() as the end of the transition.
    EXPECT_EQ(appearances, (QStringList{u"will-appear Root"_s, u"did-appear Root"_s}));
    EXPECT_EQ(controller->viewControllers(), QList<QWidget*>{root});
    EXPECT_EQ(controller->runningTransition(), QVNavigationController::Transition::Fade);
    // The lookup works from a widget nested inside a page, not just from the page itself, and
    // gives null for a widget in no controller.
    auto* inner = new QWidget(root);
    EXPECT_EQ(Nav::navigationController(inner), controller);
    EXPECT_EQ(Nav::navigationController(new QWidget), nullptr);
}

TEST_F(QVNavigationControllerTest, TransitionsSlideOutsideAPopoverAndAltLeftPops) {
    QVNavigationController* controller = makeController();
    // Long enough to catch a transition midway; with the fixture's short durations the checks
    // right after the push could come too late.
    controller->setDurations({200, 200, 200});
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller));
    controller->pushViewController(new Page(u"A"_s, nullptr), false);
    auto* second = new Page(u"B"_s, nullptr);
    controller->pushViewController(second, true);
    EXPECT_EQ(controller->runningTransition(), QVNavigationController::Transition::MoveInFromRight);
    // The new page starts to the right of its place and slides to x = 0.
    EXPECT_GT(second->x(), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return second->x() == 0; }));
    // Qt matches a window's shortcuts only while that window is active, so activation and focus
    // are settled before the key is sent; sent earlier, it could be ignored.
    controller->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller));
    controller->setFocus();
    QTest::keyClick(controller, Qt::Key_Left, Qt::AltModifier);
    // The stack is already shorter while the page is still sliding away, so viewControllers()
    // tells the new state and not what is in sight.
    EXPECT_EQ(controller->viewControllers().size(), 1);
    EXPECT_EQ(controller->runningTransition(), QVNavigationController::Transition::RevealFromLeft);
    // With one page Alt+Left does nothing.
    QTest::keyClick(controller, Qt::Key_Left, Qt::AltModifier);
    // The key stops at the last page, whereas popViewControllerAnimated() does remove it, as the
    // test with deleted pages shows.
    EXPECT_EQ(controller->viewControllers().size(), 1);
}

TEST_F(QVNavigationControllerTest, InsideAPopoverAPushFadesAndThePopoverTakesTheNewSize) {
    auto* anchor = new QWidget;
    anchor->resize(600, 500);
    anchor->show();
    auto* popover = new QVPopover(anchor);
    auto* controller = new QVNavigationController;
    controller->setDurations({5, 50, 80});
    popover->setContentViewController(controller);
    controller->pushViewController(new Page(u"Small"_s, nullptr, {200, 100}), false);
    popover->showRelativeToRect(QRect(10, 10, 20, 20), anchor);
    // The page's 100 plus 46 for the bar and separator gives 146; the width is the page's own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return popover->contentSize() == QSize(200, 146); }));

    controller->pushViewController(new Page(u"Large"_s, nullptr, {300, 200}), true);
    // Inside a popover both push and pop fade instead of sliding, while the popover itself moves
    // to the size of the page that comes on top.
    EXPECT_EQ(controller->runningTransition(), QVNavigationController::Transition::Fade);
    EXPECT_NE(popover->contentSize(), QSize(300, 246)) << "the popover grows over time";
    EXPECT_TRUE(qvtest::waitUntil([&] { return popover->contentSize() == QSize(300, 246); }));
    controller->popViewControllerAnimated(true);
    EXPECT_EQ(controller->runningTransition(), QVNavigationController::Transition::Fade);
    EXPECT_TRUE(qvtest::waitUntil([&] { return popover->contentSize() == QSize(200, 146); }));
}

// A page with two check boxes.
QWidget* pageWithBoxes(const QString& title) {
    auto* page = new QWidget;
    page->setWindowTitle(title);
    auto* layout = new QVBoxLayout(page);
    // The box named "first" is created first, which puts it first in Qt's tab order; the focus
    // test counts on that. The object names let it find a box on either page.
    for (const QString& name : {u"first"_s, u"second"_s}) {
        auto* box = new QCheckBox(title + u' ' + name, page);
        box->setObjectName(name);
        layout->addWidget(box);
    }
    return page;
}

// The keyboard follows the page in sight: a pushed page's first control takes it, the
// covered page's control gives it up, and a pop gives it back where it was. A control
// outside the controller keeps it.
TEST_F(QVNavigationControllerTest, ThePageInSightHasTheKeyboard) {
    // The layout makes the line edit and the controller children of this window, so they are
    // destroyed with it, before the fixture's recorder.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QLineEdit(&window);
    layout->addWidget(outside);
    QVNavigationController* controller = makeController();
    layout->addWidget(controller);
    window.resize(800, 640);
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() answers only for an active window, so the focus checks need this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* list = pageWithBoxes(u"List"_s);
    controller->pushViewController(list, false);
    auto* listSecond = list->findChild<QCheckBox*>(u"second"_s);
    // The second box is chosen on purpose: after the pop, focus on it shows that the old place was
    // restored, and not that the page's first control was picked again.
    listSecond->setFocus();

    QWidget* settings = pageWithBoxes(u"Settings"_s);
    controller->pushViewController(settings, false);
    auto* settingsFirst = settings->findChild<QCheckBox*>(u"first"_s);
    EXPECT_EQ(QApplication::focusWidget(), settingsFirst);
    // The key goes to whatever holds the focus, so the two checks below show that typing reaches
    // the page in sight and leaves the covered one alone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(settingsFirst->isChecked());
    EXPECT_FALSE(listSecond->isChecked());

    controller->popViewControllerAnimated(false);
    EXPECT_EQ(QApplication::focusWidget(), listSecond);

    // A page with nothing to focus: the controller holds the keyboard (Alt+Left pops).
    controller->pushViewController(new Page(u"Empty"_s, nullptr), false);
    EXPECT_EQ(QApplication::focusWidget(), controller);
    controller->popViewControllerAnimated(false);
    EXPECT_EQ(QApplication::focusWidget(), listSecond);

    // Focus that lies outside the controller when a page is pushed must not be taken away, even
    // though the new page has controls that could hold it.
    outside->setFocus();
    controller->pushViewController(pageWithBoxes(u"Other"_s), false);
    EXPECT_EQ(QApplication::focusWidget(), outside);
}

TEST_F(QVNavigationControllerTest, AStackedPageDeletedNeverCrashesIt) {
    QVNavigationController* controller = makeController();
    controller->show();
    auto* a = new Page(u"A"_s, nullptr);
    auto* b = new Page(u"B"_s, nullptr);
    auto* c = new Page(u"C"_s, nullptr);
    auto* right = new QWidget;
    Nav::setNavigationRightTitleView(c, right);
    // A QPointer turns null when its widget is deleted, which lets the test see the view go
    // without touching freed memory.
    QPointer<QWidget> rightGuard = right;
    for (QWidget* page : {a, b, c})
        controller->pushViewController(page, false);
    // Taking a page out of the middle closes the gap: C stays on top, and the back button now
    // names A instead of B.
    delete b;
    EXPECT_EQ(controller->viewControllers(), (QList<QWidget*>{a, c}));
    EXPECT_EQ(controller->backButton()->text(), u"A"_s);
    // Covering C hands the title view back to it, which is why deleting C then deletes the view
    // too.
    controller->pushViewController(new Page(u"D"_s, nullptr), true);
    delete c; // covered, while a transition runs
    EXPECT_FALSE(rightGuard) << "the page's title view goes with it";
    // With the top page gone, the next one left comes into sight. It is the only page, so the back
    // button hides.
    delete controller->topViewController();
    EXPECT_EQ(controller->topViewController(), a);
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(controller->backButton()->isVisible());
    // The first pop removes the last page; the second finds the stack empty and must do nothing.
    controller->popViewControllerAnimated(true);
    controller->popViewControllerAnimated(true);
    EXPECT_TRUE(controller->viewControllers().isEmpty());
    EXPECT_EQ(controller->titleTextField()->stringValue(), QString());
}

} // namespace
