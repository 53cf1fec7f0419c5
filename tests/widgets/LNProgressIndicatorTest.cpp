/*
 * Checks the spinner through what it draws, how its animation turns and the geometry functions for
 * its lines. Drawing tests render a progress image and sample one pixel in the middle of each
 * line, so they depend on the default line sizes and a 64 x 64 widget. Animation tests pause the
 * spin and set its time by hand, so no result depends on the real clock. The geometry tests use
 * y-up coordinates, where positive angles turn counter-clockwise, while the pixel samples use
 * y-down screen coordinates.
 */
#include "widgets/LNProgressIndicator.h"
#include "widgets/LNSpinnerGeometry.h"

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

namespace Geometry = LNSpinnerGeometry;
constexpr double Pi = std::numbers::pi;

// The eight compass points, clockwise from the top, on screen (y-down).
enum Compass { N, NE, E, SE, S, SW, W, NW };

// The alpha at the middle of the line standing at `point`, for the default lines
// (inner margin 4, length 6) on 64 x 64.
int alphaAt(const QImage& image, Compass point) {
    // Sine goes to the right and cosine is subtracted because y grows downwards. With a distance
    // of 7, N samples (32, 25), and NE lands at about (36.95, 27.05), which is pixel (36, 27).
    const double angle = int(point) * Pi / 4; // clockwise from the top
    const double distance = 4 + 6 / 2.0;
    const QPointF centre(32 + distance * std::sin(angle), 32 - distance * std::cos(angle));
    return qAlpha(image.pixel(int(std::floor(centre.x())), int(std::floor(centre.y()))));
}

// The size has to stay 64 x 64, since alphaAt() takes (32, 32) as the centre. Returned by pointer
// because a widget can be neither copied nor moved.
std::unique_ptr<LNProgressIndicator> determinate(double progress) {
    auto indicator = std::make_unique<LNProgressIndicator>();
    indicator->resize(64, 64);
    indicator->setIndeterminate(false);
    indicator->setProgress(progress);
    return indicator;
}

// Eight lines, length 6 and inner margin 4 are also built into alphaAt(), so a change of these
// defaults moves the points the drawing tests sample.
TEST(LNProgressIndicatorTest, DefaultsAreThoseOfTheDrawing) {
    LNProgressIndicator indicator;
    EXPECT_TRUE(indicator.isIndeterminate());
    EXPECT_TRUE(indicator.animates());
    EXPECT_TRUE(indicator.hideWhenStopped());
    EXPECT_TRUE(indicator.steppedAnimation());
    EXPECT_EQ(indicator.numberOfLines(), 8u);
    EXPECT_EQ(indicator.lengthOfLine(), 6);
    EXPECT_EQ(indicator.widthOfLine(), 3);
    EXPECT_EQ(indicator.innerMargin(), 4);
    EXPECT_EQ(indicator.animationDuration(), 0.6);
    EXPECT_EQ(indicator.color(), QColor(Qt::black));
    EXPECT_EQ(indicator.progress(), 0);
    EXPECT_FALSE(indicator.isMaskedToRing());
}

TEST(LNProgressIndicatorTest, ProgressLightsLinesClockwiseFromTheTop) {
    struct Case {
        double progress;
        std::vector<Compass> lit;
    };
    // The count of lit lines matches progress times eight, rounded to the nearest: 0.06 gives 0.48
    // and no line, 0.07 gives 0.56 and one, 0.75 gives six.
    const Case cases[] = {
        {0, {}},
        {0.06, {}},
        {0.07, {N}},
        {0.5, {N, NE, E, SE}},
        {0.75, {N, NE, E, SE, S, SW}},
        {1, {N, NE, E, SE, S, SW, W, NW}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        const QImage image = determinate(c.progress)->progressImage();
        for (int point = N; point <= NW; ++point) {
            const bool lit = std::find(c.lit.begin(), c.lit.end(), Compass(point)) != c.lit.end();
            EXPECT_EQ(alphaAt(image, Compass(point)), lit ? 255 : 0) << "compass point " << point;
        }
    }
}

TEST(LNProgressIndicatorTest, IndeterminateLinesFadeAroundTheRing) {
    LNProgressIndicator indicator;
    indicator.resize(64, 64);
    indicator.setAnimates(false);
    const QImage image = indicator.progressImage();
    EXPECT_EQ(alphaAt(image, N), 255);
    // Line 7 is the one just clockwise of the top, at alpha 1/8; line 1 just before it.
    EXPECT_NEAR(alphaAt(image, NE), 32, 2);
    // Opacity drops by an eighth per line going counter-clockwise: 7/8 of 255 is about 223, and
    // 4/8 at the bottom about 128. The tolerance of 2 absorbs rounding.
    EXPECT_NEAR(alphaAt(image, NW), 223, 2);
    EXPECT_NEAR(alphaAt(image, S), 128, 2);
}

TEST(LNProgressIndicatorTest, OutOfRangeAndNaNProgressThrowAndKeepTheValue) {
    auto indicator = determinate(0.4);
    // NaN needs its own case because it compares false with both bounds, so a check for "below 0
    // or above 1" would let it through.
    for (double bad : {1.5, -0.01, std::nan(""), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        try {
            indicator->setProgress(bad);
            ADD_FAILURE() << "no exception";
        } catch (const LNProgressIndicatorException& exception) {
            EXPECT_EQ(exception.name(), QStringLiteral("Invalid `progress` property value"));
            EXPECT_EQ(exception.reason(), QStringLiteral("`progress` property needs to be between 0 and 1"));
        }
        // Exact equality is right here: a rejected value must leave the stored one untouched, not
        // clamp or recompute it.
        EXPECT_EQ(indicator->progress(), 0.4);
    }
    // The property system reaches the same setter.
    EXPECT_THROW(indicator->setProperty("progress", std::nan("")), LNProgressIndicatorException);
    EXPECT_EQ(indicator->progress(), 0.4);
    // Both ends are accepted.
    indicator->setProgress(0);
    indicator->setProgress(1);
    EXPECT_EQ(indicator->progress(), 1);
}

TEST(LNProgressIndicatorTest, StoppingHidesAnIndeterminateRingUnlessAsked) {
    // The parent is never shown, so isVisible() would be false throughout; isHidden() tells
    // whether the ring itself was hidden.
    QWidget parent;
    auto* indicator = new LNProgressIndicator(&parent);
    EXPECT_FALSE(indicator->isHidden());
    indicator->setAnimates(false);
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_NE(indicator->spinAnimation().state(), QAbstractAnimation::Running);

    // Takes effect at once on a ring that is already stopped, without waiting for the next start
    // or stop.
    indicator->setHideWhenStopped(false);
    EXPECT_FALSE(indicator->isHidden());
    indicator->setHideWhenStopped(true);
    // Starting must bring the ring back even with hiding switched on again.
    indicator->setAnimates(true);
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_EQ(indicator->spinAnimation().state(), QAbstractAnimation::Running);

    // A determinate ring is never hidden by stopping, and no longer spins.
    indicator->setIndeterminate(false);
    EXPECT_FALSE(indicator->animates());
    EXPECT_FALSE(indicator->isHidden());
}

TEST(LNProgressIndicatorTest, SteppedSpinMovesOneLineClockwisePerStep) {
    LNProgressIndicator indicator;
    indicator.setAnimationDuration(0.8);
    QVariantAnimation& spin = indicator.spinAnimation();
    // Paused so that the clock cannot move the animation between setting a time and reading the
    // step.
    spin.pause();
    for (int k = 0; k < 8; ++k) {
        // Aims at the middle of a step, away from its edges: k = 3 sets 350 ms of 800, which is
        // step 3 and an angle of -6π/8. Negative angles turn clockwise.
        spin.setCurrentTime(k * 100 + 50); // within step k of 8 per 800 ms
        EXPECT_EQ(indicator.step(), k);
        EXPECT_NEAR(indicator.spinAngle(), -2 * Pi * k / 8, 1e-12) << "step " << k;
    }
    // Smooth: a steady turn.
    indicator.setSteppedAnimation(false);
    // Paused again so that the time set next holds whatever the change of mode did to the running
    // state. 200 of 800 ms is a quarter turn, with no rounding down to a step.
    indicator.spinAnimation().pause();
    indicator.spinAnimation().setCurrentTime(200);
    EXPECT_NEAR(indicator.spinAngle(), -2 * Pi * 0.25, 1e-9);
    // A duration that is no positive number turns at the default pace.
    for (double bad : {std::nan(""), 0.0, -1.0}) {
        // Falls back to 600 ms, the default 0.6 seconds, instead of keeping the 0.8 set earlier.
        indicator.setAnimationDuration(bad);
        EXPECT_EQ(indicator.spinAnimation().duration(), 600) << bad;
    }
}

TEST(LNSpinnerGeometryTest, LinesStandFromTheTopCounterClockwise) {
    EXPECT_FLOAT_EQ(Geometry::lineAngle(0, 8), float(Pi));
    EXPECT_FLOAT_EQ(Geometry::lineAngle(2, 8), float(1.5 * Pi));
    EXPECT_DOUBLE_EQ(Geometry::lineAlpha(7, 8), 0.125);
    // Centred across, (64 - 3) / 2 = 30.5, and ending the margin short of the centre: 32 - 4 - 6 =
    // 22.
    EXPECT_EQ(Geometry::baseLineRect(QSizeF(64, 64), 3, 6, 4), QRectF(30.5, 22, 3, 6));
    EXPECT_EQ(Geometry::determinateLines(0.5, 8), (QList<unsigned>{8, 7, 6, 5}));
    EXPECT_TRUE(Geometry::determinateLines(std::nan(""), 8).isEmpty());
    // 0.999 · 8 is 7.99, so step 7, while a full turn would be step 8 and wraps to 0.
    EXPECT_EQ(Geometry::stepAt(0.999, 8), 7);
    EXPECT_EQ(Geometry::stepAt(1.0, 8), 0);
}

TEST(LNSpinnerGeometryTest, PathsRotateAboutAPointOrTheirCentre) {
    QPainterPath bar;
    bar.addRect(QRectF(0, 0, 2, 4)); // centre (1, 2)
    struct Case {
        float angle;
        std::optional<QPointF> about;
        QRectF expected;
    };
    // A quarter turn about the origin takes (x, y) to (-y, x), so the 2 x 4 bar covers x from -4
    // to 0 and y from 0 to 2. About its own centre (1, 2) it becomes 4 x 2 around the same point.
    const Case cases[] = {
        {0, QPointF(10, 10), QRectF(0, 0, 2, 4)},                   // exactly 0: unchanged
        {float(Pi / 2), std::nullopt, QRectF(-1, 1, 4, 2)},         // a quarter turn about its centre
        {float(Pi), QPointF(0, 0), QRectF(-2, -4, 2, 4)},           // a half turn about the origin
        {float(Pi / 2), QPointF(0, 0), QRectF(-4, 0, 4, 2)},        // counter-clockwise in y-up
        {float(-Pi / 2), QPointF(0, 0), QRectF(0, -2, 4, 2)},       // clockwise
    };
    for (const Case& c : cases) {
        const QPainterPath turned = c.about ? Geometry::rotatedPath(bar, c.angle, *c.about)
                                            : Geometry::rotatedPath(bar, c.angle);
        const QRectF box = turned.boundingRect();
        // The angles are floats, so π/2 is not exact and the edges land slightly off whole
        // numbers.
        EXPECT_NEAR(box.x(), c.expected.x(), 1e-5) << c.angle;
        EXPECT_NEAR(box.y(), c.expected.y(), 1e-5) << c.angle;
        EXPECT_NEAR(box.width(), c.expected.width(), 1e-5) << c.angle;
        EXPECT_NEAR(box.height(), c.expected.height(), 1e-5) << c.angle;
    }
    // The point lies one unit to the right of the pivot (1, 1), and a quarter turn puts it one
    // unit above, at (1, 2).
    const QTransform t = Geometry::rotationTransform(float(Pi / 2), QPointF(1, 1));
    const QPointF mapped = t.map(QPointF(2, 1));
    EXPECT_NEAR(mapped.x(), 1, 1e-6);
    EXPECT_NEAR(mapped.y(), 2, 1e-6);
}

TEST(LNProgressIndicatorTest, MaskedRingIsANativeWindowCutToTheRing) {
    QWidget parent;
    auto* indicator = new LNProgressIndicator(&parent);
    indicator->setLengthOfLine(15);
    indicator->setInnerMargin(15 / 1.8);
    indicator->setWidthOfLine(15 * 0.25);
    indicator->setMaskedToRing(true);
    // Resized after masking, so the mask has to follow the new size. The lines reach 15 / 1.8 +
    // 15, about 23.3, from the centre (30, 30); the mask still holds a point 26 away but not the
    // corner, some 41 away.
    indicator->resize(60, 60);
    EXPECT_TRUE(indicator->testAttribute(Qt::WA_NativeWindow));
    const QRegion mask = indicator->mask();
    EXPECT_TRUE(mask.contains(QPoint(30, 30)));
    EXPECT_TRUE(mask.contains(QPoint(30, 30 - 26)));
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
}

} // namespace
