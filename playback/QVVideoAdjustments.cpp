/*
 * Forces each picture correction into its range, stores it and announces it through
 * adjustmentsChanged.
 */
#include "playback/QVVideoAdjustments.h"

#include "platform/foundation/NotificationCenter.h"

namespace {

// Upper bound first, then lower bound, written so that a NaN ends at the upper bound
// (every comparison with NaN is false).
template <typename T> T clamped(T value, T low, T high) {
    // With a range of 0 to 2, NaN fails the first test and becomes 2, which the second keeps; -1
    // passes the first and becomes 0 at the second.
    value = (value < high) ? value : high;
    value = (value > low) ? value : low;
    return value;
}

} // namespace

QVVideoAdjustments::QVVideoAdjustments() {
    restoreDefaults();
}

void QVVideoAdjustments::setContrast(float value) {
    m_contrast = clamped(value, 0.0f, 2.0f);
    adjustmentsChanged();
}

void QVVideoAdjustments::setBrightness(float value) {
    m_brightness = clamped(value, 0.0f, 2.0f);
    adjustmentsChanged();
}

void QVVideoAdjustments::setSaturation(float value) {
    m_saturation = clamped(value, 0.0f, 3.0f);
    adjustmentsChanged();
}

void QVVideoAdjustments::setGamma(float value) {
    m_gamma = clamped(value, 0.0f, 10.0f);
    adjustmentsChanged();
}

void QVVideoAdjustments::setSharpen(float value) {
    m_sharpen = clamped(value, 0.0f, 100.0f);
    adjustmentsChanged();
}

void QVVideoAdjustments::setHue(int value) {
    const int hue = clamped(value, 0, 360);
    // The comparison follows the clamping, so asking for 400 while 360 is stored posts nothing.
    if (hue == m_hue)
        return;
    m_hue = hue;
    adjustmentsChanged();
}

void QVVideoAdjustments::restoreDefaults() {
    // Each setter posts by itself, so a receiver may see contrast reset while gamma still has its
    // old value. Hue adds a sixth post only if it was not 0.
    setContrast(1.0f);
    setBrightness(1.0f);
    setHue(0);
    setSaturation(1.0f);
    setGamma(1.0f);
    setSharpen(0.0f);
}

void QVVideoAdjustments::adjustmentsChanged() {
    platform::NotificationCenter::defaultCenter().post(QVVideoAdjustmentsChangedNotification, this);
}

bool QVVideoAdjustments::areDefaults() const {
    return !hasContrast() && !hasBrightness() && !hasHue() && !hasSaturation() && !hasGamma() && !hasSharpen();
}
