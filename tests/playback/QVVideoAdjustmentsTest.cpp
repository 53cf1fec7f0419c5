/*
 * Checks how the adjustment values are limited and how often the model posts its change
 * notification. Each test builds its own QVVideoAdjustments and, where posts matter, a
 * NotificationRecorder for the changed name. Whether the recorder is made before or after the
 * model decides if the posts of construction are counted. The expected totals rest on float
 * setters that post on every set and a hue setter that posts only when the stored value moves.
 */
#include "playback/QVVideoAdjustments.h"

#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString Changed = QVVideoAdjustmentsChangedNotification;

// Pairs a setter and its getter with an input and the exact value expected back; the name only
// labels a failure. The std::function members take member function pointers directly, with the
// object passed as the first argument.
struct ClampCase {
    const char* name;
    std::function<void(QVVideoAdjustments&, float)> set;
    std::function<float(const QVVideoAdjustments&)> get;
    float input;
    float stored;
};

TEST(QVVideoAdjustments, FloatSettersClampIntoTheirRangesAndNaNGoesToTheUpperBound) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ClampCase cases[] = {
        {"contrast high", &QVVideoAdjustments::setContrast, &QVVideoAdjustments::contrast, 5.0f, 2.0f},
        {"contrast NaN", &QVVideoAdjustments::setContrast, &QVVideoAdjustments::contrast, nan, 2.0f},
        {"brightness low", &QVVideoAdjustments::setBrightness, &QVVideoAdjustments::brightness, -3.0f, 0.0f},
        {"brightness NaN", &QVVideoAdjustments::setBrightness, &QVVideoAdjustments::brightness, nan, 2.0f},
        {"saturation low", &QVVideoAdjustments::setSaturation, &QVVideoAdjustments::saturation, -1.0f, 0.0f},
        {"saturation NaN", &QVVideoAdjustments::setSaturation, &QVVideoAdjustments::saturation, nan, 3.0f},
        {"gamma inside", &QVVideoAdjustments::setGamma, &QVVideoAdjustments::gamma, 1.5f, 1.5f},
        {"gamma NaN", &QVVideoAdjustments::setGamma, &QVVideoAdjustments::gamma, nan, 10.0f},
        {"sharpen high", &QVVideoAdjustments::setSharpen, &QVVideoAdjustments::sharpen, 250.0f, 100.0f},
        {"sharpen NaN", &QVVideoAdjustments::setSharpen, &QVVideoAdjustments::sharpen, nan, 100.0f},
        {"sharpen -inf", &QVVideoAdjustments::setSharpen, &QVVideoAdjustments::sharpen,
         -std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const auto& c : cases) {
        QVVideoAdjustments adjustments;
        // Made after the adjustments, so the posts of construction are missed and the single one
        // counted is the setter's.
        qvtest::NotificationRecorder recorder({Changed});
        c.set(adjustments, c.input);
        EXPECT_EQ(c.get(adjustments), c.stored) << c.name;
        EXPECT_EQ(recorder.count(Changed), 1) << c.name;
    }
}

TEST(QVVideoAdjustments, HueClampsAndPostsOnlyOnChange) {
    QVVideoAdjustments adjustments;
    qvtest::NotificationRecorder recorder({Changed});
    adjustments.setHue(400);
    EXPECT_EQ(adjustments.hue(), 360);
    adjustments.setHue(-5);
    EXPECT_EQ(adjustments.hue(), 0);
    // Zero is already stored, since -5 was clamped to it, so this adds no post: 400 and -5 make
    // the two.
    adjustments.setHue(0);
    EXPECT_EQ(recorder.count(Changed), 2);
    EXPECT_EQ(recorder.last(Changed)->sender, &adjustments);
}

TEST(QVVideoAdjustments, NotificationCountsOfInitRestoreAndUnchangedSets) {
    qvtest::NotificationRecorder recorder({Changed});
    QVVideoAdjustments adjustments;
    // The five float values post once each, while hue stays at 0 and is silent.
    EXPECT_EQ(recorder.count(Changed), 5);
    adjustments.setContrast(1.0f); // unchanged, still posts
    EXPECT_EQ(recorder.count(Changed), 6);
    adjustments.restoreDefaults(); // hue already 0
    EXPECT_EQ(recorder.count(Changed), 11);
    adjustments.setHue(90);
    // Drops the posts so far, so that the 6 below is restoreDefaults alone: five floats plus hue
    // going from 90 to 0.
    recorder.clear();
    adjustments.restoreDefaults(); // hue moves back: one more
    EXPECT_EQ(recorder.count(Changed), 6);
}

TEST(QVVideoAdjustments, DefaultsAndHasTests) {
    QVVideoAdjustments adjustments;
    EXPECT_TRUE(adjustments.areDefaults());
    EXPECT_FALSE(adjustments.areEnabled());
    adjustments.setGamma(1.5f);
    EXPECT_TRUE(adjustments.hasGamma());
    EXPECT_FALSE(adjustments.hasContrast());
    EXPECT_TRUE(adjustments.areEnabled());
    adjustments.restoreDefaults();
    adjustments.setSharpen(0.5f);
    EXPECT_TRUE(adjustments.hasSharpen());
    EXPECT_FALSE(adjustments.areDefaults());
}

} // namespace
