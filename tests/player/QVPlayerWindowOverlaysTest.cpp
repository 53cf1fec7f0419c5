/*
 * Exercises what a player window lays over its picture: the popovers for subtitles, sleep,
 * adjustments and devices, the corner text, the up-next box and the item chooser. The fixture
 * gives a real window a fake engine, a recording delegate and media with two subtitle tracks.
 * Tests then call the window's click methods or move rows in its lists, and read the results from
 * widget geometry, label texts, the model and the delegate's calls. Movement and deferred deletion
 * are waited for with waitUntil; the other effects are expected at once.
 */
#include "player/QVPlayerWindow.h"

#include "PlayerWindowTestSupport.h"
#include "catalogue/QVItem.h"
#include "playback/QVMedia.h"
#include "playback/QVSleepManager.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/power/PowerManagement.h"
#include "player/QVControlsView.h"
#include "player/QVItemChooserWindowController.h"
#include "player/QVSleepViewController.h"
#include "player/QVTracksViewController.h"
#include "player/QVVideoAdjustmentsViewController.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/ScriptedPlayerDevice.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVClickableView.h"
#include "widgets/QVPopover.h"

#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A minimal queue item with nothing but a title, which is what the up-next box has to show.
class NamedItem : public QVItem {
public:
    explicit NamedItem(QString title) : m_title(std::move(title)) {}
    QString title() const override { return m_title; }
    qint64 itemType() const override { return 0; }

private:
    QString m_title;
};

std::shared_ptr<QVSubtitles> subtitlesTitled(const QString& title) {
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setTitle(title);
    return subtitles;
}

// Shared by the window tests. The engine factory is set on the class, not on one window, so it
// must be in place before a window needs an engine and be emptied again afterwards.
struct OverlaysFixture : ::testing::Test {
    std::shared_ptr<RecordingWindowDelegate> delegate = std::make_shared<RecordingWindowDelegate>();
    std::shared_ptr<QVPlayerWindow> window;
    std::shared_ptr<QVMedia> media = std::make_shared<QVMedia>();

    void SetUp() override {
        QVPlayerWindow::setVLCEngineFactory([] { return std::make_shared<FakeEngine>(); });
        window = QVPlayerWindow::create();
        window->setPlayerDelegate(delegate);
        window->setVideoAdjustments(std::make_shared<QVVideoAdjustments>());
        media->setVideoSize({1280, 720});
        media->setSubtitles({subtitlesTitled(QStringLiteral("Disabled")), subtitlesTitled(QStringLiteral("English"))});
        // Index 1 is "English", so row 0, "Disabled", is the one whose choice counts as a change.
        media->setActiveSubtitlesIndex(1);
        window->setMedia(media);
        window->show();
    }
    // The window is closed and released while the delegate and media still exist; the shared
    // factory is then emptied so that later tests do not inherit FakeEngine.
    void TearDown() override {
        window->close();
        window.reset();
        QVPlayerWindow::setVLCEngineFactory({});
    }
    // Null both when no popover is open and when the open one shows something other than tracks,
    // so one assertion covers the two cases.
    QVTracksViewController* tracksPopover() const {
        return window->popover() ? dynamic_cast<QVTracksViewController*>(window->popover()->contentViewController())
                                 : nullptr;
    }
};

TEST_F(OverlaysFixture, SubtitlesPopoverListsTracksWithTheActiveOneMarked) {
    window->subtitlesClicked();
    auto* tracks = tracksPopover();
    ASSERT_TRUE(tracks);
    EXPECT_TRUE(window->popover()->isVisible());
    ASSERT_EQ(tracks->tableView()->count(), 2);
    EXPECT_EQ(tracks->height(), 2 * QVTracksViewController::RowHeight);
    EXPECT_FALSE(tracks->rowShowsActiveIndicator(0));
    EXPECT_TRUE(tracks->rowShowsActiveIndicator(1));
    // A separator is drawn under a row only if another row follows: with two rows, row 0 has one
    // and row 1 has none.
    EXPECT_TRUE(tracks->rowDrawsSeparator(0));
    EXPECT_FALSE(tracks->rowDrawsSeparator(1));

    // The active row tells nobody; another row is reported and closes the popover.
    tracks->tableView()->setCurrentRow(1);
    EXPECT_TRUE(delegate->calls.isEmpty());
    // The list is at row 1 after the step above, so this is a real change of row, and its one
    // report must be the delegate's first.
    tracks->tableView()->setCurrentRow(0);
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("track")});
    EXPECT_EQ(delegate->selectedTrack->trackTitle(), QStringLiteral("Disabled"));
    EXPECT_FALSE(window->popover());

    // No tracks, no popover.
    media->setSubtitles({});
    window->subtitlesClicked();
    EXPECT_FALSE(window->popover());
}

TEST_F(OverlaysFixture, SleepPopoverReplacesTheTracksPopoverAndSizesToItsFace) {
    QVSleepManager manager(std::make_shared<platform::PowerManagement>(),
                           std::make_shared<platform::UserNotificationCenter>());
    window->setSleepManager(&manager);
    window->subtitlesClicked();
    // A QPointer, so the check after the replacement can accept a popover that is already
    // destroyed as well as one that is only hidden.
    QPointer<QVPopover> tracks = window->popover();
    ASSERT_TRUE(tracks);
    window->sleepClicked();
    EXPECT_TRUE(!tracks || !tracks->isVisible());
    auto* sleep = dynamic_cast<QVSleepViewController*>(window->popover()->contentViewController());
    ASSERT_TRUE(sleep);
    EXPECT_EQ(sleep->size(), QSize(128, 137));
    EXPECT_TRUE(sleep->isTimerRunning());
    // With no sleep scheduled there is no remaining time, so the controller shows the list, 137
    // high, and its time label is empty.
    EXPECT_EQ(sleep->remainingTimeLabel()->text(), QString());

    // Choosing a row schedules and closes; the face does not flip by its own scheduling.
    sleep->tableView()->setCurrentRow(0);
    EXPECT_TRUE(manager.isSleepScheduled());
    EXPECT_FALSE(window->popover());

    // Built outside the window while the sleep is pending, so it starts on the countdown face: 55
    // high instead of 137, with a time in its label.
    QVSleepViewController countdown(manager);
    EXPECT_EQ(countdown.sizeThatFits(), QSize(128, 55));
    EXPECT_FALSE(countdown.remainingTimeLabel()->text().isEmpty());
    // A cancel from elsewhere flips the face back to the list.
    manager.cancelScheduledSleepShowingNotification(false);
    EXPECT_EQ(countdown.size(), QSize(128, 137));
}

TEST_F(OverlaysFixture, CornerTextKeepsItsRightEdgeAndGoesWhenCleared) {
    window->setCornerText(QStringLiteral("Short"));
    QPointer<QLabel> label = window->cornerTextField();
    ASSERT_TRUE(label);
    const int right = label->geometry().right();
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: with a margin of
    // 20 in a window 640 wide, the label's right edge is 619.
    EXPECT_EQ(right, window->width() - 20 - 1);
    EXPECT_EQ(label->y(), 20);
    window->setCornerText(QStringLiteral("A much longer corner text"));
    // The same label is reused for the new text, and with its right edge fixed the extra width
    // grows to the left.
    EXPECT_EQ(window->cornerTextField(), label);
    EXPECT_EQ(label->geometry().right(), right);
    EXPECT_GT(label->width(), 60);
    window->setCornerText(std::nullopt);
    // The window forgets the label at once but the widget itself is destroyed later, which is why
    // the next check waits for the QPointer to turn null.
    EXPECT_FALSE(window->cornerTextField());
    EXPECT_TRUE(qvtest::waitUntil([&] { return label.isNull(); }));
    window->setCornerText(QString()); // nothing shown: nothing happens
    EXPECT_FALSE(window->cornerTextField());
}

TEST_F(OverlaysFixture, UpNextBoxSlidesInSwapsAndSlidesOut) {
    auto first = std::make_shared<NamedItem>(QStringLiteral("Episode 2"));
    window->setNextItemInQueue(first);
    auto* box = window->nextItemContainerView();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->x(), window->width()); // placed beyond the right edge first
    // The box is 160 wide and stops 20 short of the right edge: in a window 640 wide its x is 460.
    const int target = window->width() - 160 - 20;
    EXPECT_TRUE(qvtest::waitUntil([&] { return box->x() == target; }));
    EXPECT_EQ(box->size(), QSize(160, 160));

    auto second = std::make_shared<NamedItem>(QStringLiteral("Episode 3"));
    window->setNextItemInQueue(second);
    EXPECT_EQ(window->nextItem(), second);
    // Checked without waiting: a second item swaps the content where the box stands and does not
    // start the slide again.
    EXPECT_EQ(box->x(), target);

    window->nextItemClicked();
    EXPECT_EQ(delegate->selectedItem, second);
    // The hide button answers through the same delegate call with a null item, which replaces the
    // one stored by the click before.
    QTest::mouseClick(window->hideNextItemButton(), Qt::LeftButton);
    EXPECT_TRUE(delegate->itemSelected);
    EXPECT_FALSE(delegate->selectedItem);

    window->setNextItemInQueue(nullptr);
    EXPECT_FALSE(window->nextItem());
    // Also checked without waiting, so the box has to be beyond the right edge by the time the
    // setter returns.
    EXPECT_GE(box->x(), window->width());
}

// The box's texts read light on its dark ground: its "Up Next:" line and the item's title.
TEST_F(OverlaysFixture, UpNextBoxTextsAreLightOnItsDarkGround) {
    window->setNextItemInQueue(std::make_shared<NamedItem>(QStringLiteral("Episode 2")));
    auto* box = window->nextItemContainerView();
    ASSERT_TRUE(box);
    // grab() renders the widget into a pixmap of its own, so the colours can be read without
    // waiting for the slide to finish.
    const QImage shot = box->grab().toImage();
    // The lightest and darkest pixels of a strip: the text's and the ground's.
    const auto extremes = [&](const QRect& strip) {
        // Each starts at the opposite end of the 0 to 255 scale, so the first pixel sets both.
        int lightest = 0, darkest = 255;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const int lightness = shot.pixelColor(x, y).lightness();
                lightest = std::max(lightest, lightness);
                darkest = std::min(darkest, lightness);
            }
        return std::pair{lightest, darkest};
    };
    // findChild returns the first matching label, which has to be the "Up Next:" line for the
    // checks below to mean what they say.
    const auto title = box->findChild<QLabel*>();
    ASSERT_TRUE(title);
    // Ten pixels are cut from each side, so only the middle of the label's strip is judged.
    const auto [titleText, titleGround] = extremes(title->geometry().adjusted(10, 0, -10, 0));
    EXPECT_LT(titleGround, 40) << "the ground is not dark";
    EXPECT_GT(titleText, 180) << "\"Up Next:\" is not light";
    // The item's title, below its picture and above the button.
    const QRect below(10, 100, 140, std::max(1, window->hideNextItemButton()->y() - 100));
    EXPECT_GT(extremes(below).first, 180) << "the item's title is not light";
}

TEST_F(OverlaysFixture, ChooserListsSortedAndAnswersOnce) {
    int calls = 0;
    // Starts as a valid value, so it differs from the invalid QVariant that stands for no choice.
    QVariant answer = QStringLiteral("unset");
    // Deliberately out of order: b, A, c must be listed by file name as A, b, c.
    const QVariantList items{QVariant(QUrl::fromLocalFile(QStringLiteral("/m/b.mkv"))),
                             QVariant(QUrl::fromLocalFile(QStringLiteral("/m/A.mp4"))),
                             QVariant(QUrl::fromLocalFile(QStringLiteral("/m/c.avi")))};
    window->showChooserWithItems(items, [&](const QVariant& choice) {
        ++calls;
        answer = choice;
    });
    auto* chooser = window->chooser();
    ASSERT_TRUE(chooser);
    QStringList titles;
    for (int row = 0; row < chooser->tableView()->count(); ++row)
        titles << chooser->tableView()->item(row)->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A.mp4"), QStringLiteral("b.mkv"), QStringLiteral("c.avi")}));
    EXPECT_FALSE(chooser->playButton()->isEnabled());
    chooser->playClicked(); // disabled: nothing
    EXPECT_EQ(calls, 0);
    // Row 1 is b.mkv in the sorted list but A.mp4 in the input, so the answer shows that the row
    // is looked up in sorted order.
    chooser->tableView()->setCurrentRow(1);
    EXPECT_TRUE(chooser->playButton()->isEnabled());
    chooser->playClicked();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer.toUrl().fileName(), QStringLiteral("b.mkv"));

    // Cancelled, then the window closing, still answers once with nothing.
    window->showChooserWithItems(items, [&](const QVariant& choice) {
        ++calls;
        answer = choice;
    });
    window->chooser()->cancelClicked();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(answer.isValid());
    window->showChooserWithItems(items, [&](const QVariant& choice) {
        ++calls;
        answer = choice;
    });
    window->close();
    // The first close answers the open chooser with an invalid value; the second must not call the
    // completion again, so the total stays at 3.
    window->close();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(answer.isValid());
}

TEST_F(OverlaysFixture, AdjustmentsPanelEditsTheModel) {
    window->showVideoAdjustments();
    auto* panel = dynamic_cast<QVVideoAdjustmentsViewController*>(window->popover()->contentViewController());
    ASSERT_TRUE(panel);
    auto adjustments = window->videoAdjustments();
    // Hue is a whole number, so 179.6 is rounded to 180 in the model as well as in the label.
    panel->moveSlider(panel->hueSlider, 179.6);
    EXPECT_EQ(panel->hueLabel->text(), QLocale().toString(180));
    EXPECT_EQ(adjustments->hue(), 180);
    panel->moveSlider(panel->gammaSlider, 1.256);
    EXPECT_EQ(panel->gammaLabel->text(), QLocale().toString(1.26, 'f', 2));
    // Only the label is rounded, to 1.26; the model keeps 1.256. The tolerance allows for gamma
    // being stored as a float.
    EXPECT_NEAR(adjustments->gamma(), 1.256, 1e-6);
    panel->restoreDefaults();
    EXPECT_TRUE(adjustments->areDefaults());
    EXPECT_EQ(panel->hueLabel->text(), QLocale().toString(0));
    EXPECT_EQ(panel->contrastLabel->text(), QLocale().toString(1));
    // Contrast returns to its default of 1, and Steps is the slider position that stands for that
    // value.
    EXPECT_EQ(panel->contrastSlider->value(), QVVideoAdjustmentsViewController::Steps);
}

TEST_F(OverlaysFixture, DevicesPopoverHangsBelowTheButtonAndFollowsTheDeviceList) {
    const QList<std::shared_ptr<QVPlayerDevice>> two{std::make_shared<qvtest::ScriptedPlayerDevice>(QStringLiteral("Kitchen")),
                                                     std::make_shared<qvtest::ScriptedPlayerDevice>(QStringLiteral("Den"))};
    window->setAvailablePlayerDevices(two);
    window->devicesClicked();
    ASSERT_TRUE(window->popover());
    EXPECT_TRUE(window->popover()->windowFlags().testFlag(Qt::Popup));
    auto* picker = dynamic_cast<QVDevicesViewController*>(window->popover()->contentViewController());
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->tableView()->count(), 2);
    // Rows are 37 high, so two devices need 74 and the single one left later needs 37.
    EXPECT_EQ(picker->height(), 74);
    EXPECT_EQ(picker->rowText(1), QStringLiteral("Den"));
    const QWidget* button = window->controlsView()->devicesButton;
    // Mapped to screen coordinates, because the popover is a window of its own and its geometry is
    // given in them.
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    // QRect::bottom() is the last row inside the button, so the popover starts on the very next
    // one: a button with top 100 and height 24 ends at 123 and the list begins at 124.
    EXPECT_EQ(window->popover()->geometry().top(), anchor.bottom() + 1);
    // One pixel of slack, since the centres are whole numbers and odd and even widths round
    // differently.
    EXPECT_NEAR(window->popover()->geometry().center().x(), anchor.center().x(), 1);

    // A device that leaves leaves the open list too; no device left, no list.
    window->setAvailablePlayerDevices({two[1]});
    // The picker's parent is still the window's popover, so the open list was updated in place and
    // not rebuilt.
    ASSERT_EQ(window->popover(), picker->parent());
    EXPECT_EQ(picker->tableView()->count(), 1);
    EXPECT_EQ(picker->height(), 37);
    window->setAvailablePlayerDevices({});
    EXPECT_FALSE(window->popover());

    // Choosing a row tells the delegate and closes the list.
    window->setAvailablePlayerDevices(two);
    window->devicesClicked();
    // Fetched again, since the popover that held the earlier picker was dropped with the last
    // device.
    picker = dynamic_cast<QVDevicesViewController*>(window->popover()->contentViewController());
    ASSERT_TRUE(picker);
    picker->tableView()->setCurrentRow(0);
    // The exact list shows that opening the popover and changing the devices reported nothing;
    // only the choice of a row did.
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("device")});
    EXPECT_FALSE(window->popover());
}

// The flag asks for a whole number, so 179.6 gives 180. Otherwise at most two decimals are kept
// and trailing zeros go, so 1.256 gives 1.26 and 2.0 gives 2; the locale supplies the decimal
// separator.
TEST(QVVideoAdjustmentsViewController, FormatsAtMostTwoDecimals) {
    const QLocale c(QLocale::C), german(QLocale::German);
    EXPECT_EQ(QVVideoAdjustmentsViewController::formattedValue(179.6, true, c), QStringLiteral("180"));
    EXPECT_EQ(QVVideoAdjustmentsViewController::formattedValue(1.256, false, c), QStringLiteral("1.26"));
    EXPECT_EQ(QVVideoAdjustmentsViewController::formattedValue(1.256, false, german), QStringLiteral("1,26"));
    EXPECT_EQ(QVVideoAdjustmentsViewController::formattedValue(2.0, false, c), QStringLiteral("2"));
    EXPECT_EQ(QVVideoAdjustmentsViewController::formattedValue(0.5, false, c), QStringLiteral("0.5"));
}

} // namespace

// The corner text and the up-next box hang from the top right corner whatever the width.
TEST_F(OverlaysFixture, CornerTextAndUpNextBoxFollowTheRightEdge) {
    window->setCornerText(QStringLiteral("Volume: 50%"));
    window->setNextItemInQueue(std::make_shared<NamedItem>(QStringLiteral("Episode 2")));
    auto* box = window->nextItemContainerView();
    // The slide has to end first, or the box could still be moving when the resize checks read its
    // position.
    ASSERT_TRUE(qvtest::waitUntil([&] { return box->x() == window->width() - 160 - 20; }));
    // Goes to both a wide and a narrow window: the two right edges must be at 979 for 1000 and at
    // 619 for 640.
    for (const int width : {1000, 640}) {
        window->resize(width, window->height());
        // A resize can take effect after the call returns, so the edges are read only once the
        // window has the new width.
        ASSERT_TRUE(qvtest::waitUntil([&] { return window->width() == width; })) << width;
        EXPECT_EQ(window->cornerTextField()->geometry().right(), width - 20 - 1) << width;
        EXPECT_EQ(box->geometry().right(), width - 20 - 1) << width;
        EXPECT_EQ(window->cornerTextField()->y(), 20);
    }
}
