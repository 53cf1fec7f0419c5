/*
 * Checks the window geometry, control bar and title rules as plain functions, with no window or
 * event loop. Most tests walk a table of inputs and expected results and stream the inputs into
 * the failure message, so a broken row can be told from its neighbours. Some rules feed one
 * another: the minimum size computed for a picture goes into both the fitted size and the shape
 * hint. The expected numbers are rounded to whole pixels, so a change in the order of rounding
 * shows up here.
 */
#include "player/QVPlayerWindowRules.h"

#include <gtest/gtest.h>

namespace Rules = QVPlayerWindowRules;

namespace {

// The rows agree with a cap of five sixths of the visible area: 1440x900 allows 1200x750, so
// 1920x1080 shrinks to 1200x675. The minimum is 600 wide at the picture's shape, 600 * 1080 / 1920
// = 337.5, rounded to 338, and its height has the same cap. The minimum wins over the fit, which
// is why 400x300 opens at 600x450.
TEST(QVPlayerWindowRules, FitsTheWindowToThePicture) {
    const struct {
        QSizeF video;
        QSize visible, minimum, fitted;
    } rows[] = {
        {{1920, 1080}, {1440, 900}, {600, 338}, {1200, 675}},
        {{400, 300}, {1440, 900}, {600, 450}, {600, 450}},
        {{1280, 720}, {1920, 1080}, {600, 338}, {1280, 720}},
        {{1000, 2000}, {1440, 900}, {600, 750}, {600, 750}},   // tall: height capped, never below the minimum
        {{16, 4000}, {1440, 900}, {600, 750}, {600, 750}},     // crafted: no 150,000-high window
        {{4000, 16}, {1440, 900}, {600, 2}, {1200, 5}},
    };
    for (const auto& row : rows) {
        const QSize minimum = Rules::minimumSizeForVideo(row.video, row.visible);
        EXPECT_EQ(minimum, row.minimum) << row.video.width() << "x" << row.video.height();
        EXPECT_EQ(Rules::fittedSizeForVideo(row.video, row.visible, minimum), row.fitted)
            << row.video.width() << "x" << row.video.height();
    }
}

// Centring comes first, then the clamp to the screen. In the second row the old centre is 500 +
// 202.5 = 702.5, which puts the new top at 369; the bottom would then lie at 1036, so the top
// moves up to 800 - 667 = 133. In the last row the left edge stops at 1280, the screen's own
// origin, not at 0.
TEST(QVPlayerWindowRules, ANewFrameIsCentredOnTheOldOneAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect old;
        QSize size;
        QRect available, placed;
    } rows[] = {
        {{280, 197, 720, 405}, {600, 667}, screen, {340, 66, 600, 667}},   // portrait from the default window
        {{280, 500, 720, 405}, {600, 667}, screen, {340, 133, 600, 667}},  // would hang past the bottom
        {{-300, 20, 720, 405}, {1067, 600}, screen, {0, 0, 1067, 600}},    // off the left and the top
        {{900, 100, 720, 405}, {600, 338}, screen, {680, 134, 600, 338}},  // off the right
        {{100, 100, 720, 405}, {1400, 900}, screen, {0, 0, 1400, 900}},    // too large: top left on screen
        {{280, 500, 720, 405}, {600, 667}, {}, {340, 369, 600, 667}},       // no screen known: centred only
        {{0, 0, 400, 400}, {200, 200}, {1280, 24, 800, 600}, {1280, 100, 200, 200}}, // a second screen
    };
    for (const auto& row : rows)
        EXPECT_EQ(Rules::placedFrame(row.old, row.size, row.available), row.placed)
            << row.old.x() << "," << row.old.y() << " " << row.size.width() << "x" << row.size.height();
}

// The hint is the rounded picture size divided by its greatest common divisor: 1280x536 shares 8
// and gives 160:67. For 720x1280 the minimum is 600x667 where the shape needs 1067, so a hint
// would contradict the minimum size.
TEST(QVPlayerWindowRules, TheShapeHintIsThePicturesWhereTheMinimumSizeHasIt) {
    const QSize screen(1280, 800);
    const struct {
        QSizeF video;
        QSize hint;
    } rows[] = {
        {{1920, 1080}, {16, 9}},
        {{1280, 536}, {160, 67}},
        {{853.333, 480}, {853, 480}}, // a pixel aspect ratio's fraction
        {{720, 1280}, {}},           // too tall for 600 wide: letterboxed, no hint
        {{16, 4000}, {}},
        {{4000, 16}, {250, 1}},
        {{0, 720}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Rules::aspectHintForVideo(row.video, Rules::minimumSizeForVideo(row.video, screen)), row.hint)
            << row.video.width() << "x" << row.video.height();
}

TEST(QVPlayerWindowRules, LiveStreamsKeepTheirWindowAtTheSameShape) {
    EXPECT_TRUE(Rules::liveSizeKeepsWindow({1280, 720}, {1920, 1080}));
    EXPECT_FALSE(Rules::liveSizeKeepsWindow({1280, 720}, {640, 480}));
    EXPECT_FALSE(Rules::liveSizeKeepsWindow({}, {640, 480}));
}

// The offset is taken from the size after rounding: 400x300 in 800x400 is 533 wide, and (800 -
// 533) / 2 = 133.5 gives 134, where the unrounded width would give 133.
TEST(QVPlayerWindowRules, PictureFrameLetterboxes) {
    const struct {
        QSizeF video;
        QSize content;
        QRect frame;
    } rows[] = {
        {{0, 0}, {720, 405}, {0, 0, 720, 405}},            // no picture size yet: all of it
        {{1920, 1080}, {720, 405}, {0, 0, 720, 405}},
        {{1920, 800}, {600, 600}, {0, 175, 600, 250}},     // wide picture, tall window: centred vertically
        {{16, 4000}, {600, 750}, {299, 0, 3, 750}},        // crafted: a sliver in the middle
        {{400, 300}, {800, 400}, {134, 0, 533, 400}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Rules::playerFrame(row.video, row.content), row.frame) << row.video.width() << "x" << row.video.height();
}

// The gaps to the two sides decide the horizontal part: 200 and 400 give left, 300 and 200 give
// right, equal gaps give centre. The bar's middle decides the vertical part, and 299 of 600 still
// counts as top.
TEST(QVPlayerWindowRules, DroppedBarSnaps) {
    const QSize content(1000, 600);
    const struct {
        int left, right, centreY;
        qint64 position;
    } rows[] = {
        {200, 600, 500, Rules::ControlsLeft | Rules::ControlsBottom},
        {300, 800, 500, Rules::ControlsRight | Rules::ControlsBottom},
        {200, 800, 500, Rules::ControlsCentre | Rules::ControlsBottom},
        {200, 600, 100, Rules::ControlsLeft | Rules::ControlsTop},
        {100, 900, 299, Rules::ControlsCentre | Rules::ControlsTop},
    };
    for (const auto& row : rows) {
        const QRect bar(row.left, row.centreY - 32, row.right - row.left, 64);
        EXPECT_EQ(Rules::snappedControlsPosition(bar, content), row.position) << row.left << "-" << row.right;
    }
}

TEST(QVPlayerWindowRules, BarFramesKeep55FromTheEdges) {
    const QSize bar(440, 64), content(1000, 600);
    EXPECT_EQ(Rules::controlsFrame(Rules::ControlsCentre | Rules::ControlsBottom, bar, content),
              QRect(280, 600 - 55 - 64, 440, 64));
    EXPECT_EQ(Rules::controlsFrame(Rules::ControlsLeft | Rules::ControlsTop, bar, content), QRect(55, 55, 440, 64));
    EXPECT_EQ(Rules::controlsFrame(Rules::ControlsRight | Rules::ControlsBottom, bar, content),
              QRect(1000 - 55 - 440, 481, 440, 64));
}

// Each button counts for 27 once there are two: 440 + 2 * 27 = 494 and 440 + 3 * 27 = 521. A
// single one fits in the standard width.
TEST(QVPlayerWindowRules, BarWidthGrowsWithTwoOrMoreAuxButtons) {
    EXPECT_EQ(Rules::controlsBarWidth(0), 440);
    EXPECT_EQ(Rules::controlsBarWidth(1), 440);
    EXPECT_EQ(Rules::controlsBarWidth(2), 494);
    EXPECT_EQ(Rules::controlsBarWidth(3), 521);
}

// The 3 wide knob slides within the 15 wide standard one, by 12 * value: at 0.5 it starts at 106
// and both centres are at 107.5.
TEST(QVPlayerWindowRules, NarrowKnobReachesTheEndsOfTheBar) {
    const double w = 15;
    for (const auto& [value, standardX] : {std::pair{0.0, 0.0}, {0.5, 100.0}, {1.0, 200.0}}) {
        const QRectF standard(standardX, 0, w, 15);
        const QRectF knob = Rules::timeSliderKnobRect(standard, value);
        EXPECT_EQ(knob.size(), QSizeF(3, 15));
        if (value == 0.0) {
            EXPECT_DOUBLE_EQ(knob.left(), standard.left());
        } else if (value == 1.0) {
            EXPECT_DOUBLE_EQ(knob.right(), standard.right());
        } else {
            EXPECT_DOUBLE_EQ(knob.center().x(), standard.center().x());
        }
    }
}

TEST(QVPlayerWindowRules, TitlesAndVolumeSteps) {
    EXPECT_EQ(Rules::titleWithTitle(QStringLiteral("Film"), QStringLiteral("S1")), QStringLiteral("Film - S1"));
    EXPECT_EQ(Rules::titleWithTitle(std::nullopt, QStringLiteral("S1")), QStringLiteral("S1"));
    EXPECT_EQ(Rules::titleWithTitle(QString(), std::nullopt), QString());
    // A step is 0.1 and the result is clamped, so 1.05 becomes exactly 1 and -0.05 exactly 0.
    EXPECT_EQ(Rules::steppedVolume(0.95, true), 1.0);
    EXPECT_EQ(Rules::steppedVolume(0.05, false), 0.0);
    EXPECT_DOUBLE_EQ(Rules::steppedVolume(0.5, true), 0.6);
}

} // namespace
