/*
 * Translates the adjustments model into element parameters and applies them to the pipeline.
 * setVideoAdjustments() rebuilds the filter list, and apply() flattens it into one set of balance
 * values, a gamma and an optional frame processor. The list therefore describes the chain, while
 * the pipeline receives only the resulting values. The sharpening runs on the CPU, through a
 * function handed to the pipeline.
 */
#include "playback/QVAVPlayerVideoCompositor.h"

#include "playback/QVVideoAdjustments.h"

#include "platform/gst/GstPlayPipeline.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// videobalance's saturation stops at 2, where the model allows 3.
constexpr double MaximumSaturation = 2.0;

} // namespace

// Angles above 180 wrap to the negative side: 90 gives 0.5, 270 becomes -90 and gives -0.5, and
// 360 gives 0. The clamp holds angles outside 0 to 360 within range.
double QVAVPlayerVideoCompositor::balanceHue(int degrees) {
    const int signedDegrees = degrees > 180 ? degrees - 360 : degrees;
    return std::clamp(signedDegrees / 180.0, -1.0, 1.0);
}

QList<QVAVPlayerVideoCompositor::Filter> QVAVPlayerVideoCompositor::filtersForAdjustments(const QVVideoAdjustments& a) {
    QList<Filter> filters;
    if (a.hasContrast() || a.hasBrightness() || a.hasSaturation()) {
        Filter colour{u"videobalance"_s, {}};
        if (a.hasContrast())
            colour.values.append({u"contrast"_s, a.contrast()});
        // videobalance adds its brightness and is neutral at 0, so a model value of 1.2 goes out
        // as 0.2.
        if (a.hasBrightness())
            colour.values.append({u"brightness"_s, a.brightness() - 1.0});
        if (a.hasSaturation())
            colour.values.append({u"saturation"_s, std::min<double>(a.saturation(), MaximumSaturation)});
        filters.append(colour);
    }
    if (a.hasHue())
        filters.append({u"videobalance"_s, {{u"hue"_s, balanceHue(a.hue())}}});
    // The gamma element accepts 0.01 to 10, so a value of 12 is sent as 10.
    if (a.hasGamma())
        filters.append({u"gamma"_s, {{u"gamma"_s, std::clamp<double>(a.gamma(), 0.01, 10.0)}}});
    if (a.hasSharpen())
        filters.append({u"unsharp"_s, {{u"gain"_s, a.sharpen()}}});
    return filters;
}

void QVAVPlayerVideoCompositor::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    m_adjustments = adjustments;
    m_filters = adjustments ? filtersForAdjustments(*adjustments) : QList<Filter>();
    apply();
}

void QVAVPlayerVideoCompositor::apply() const {
    if (!m_pipeline)
        return;
    // Starts from the neutral values, so a parameter that has left the list is set back on its
    // element instead of keeping its last value.
    double contrast = 1, brightness = 0, saturation = 1, hue = 0, gamma = 1, gain = 0;
    for (const Filter& filter : m_filters) {
        for (const auto& [name, value] : filter.values) {
            if (name == u"contrast")
                contrast = value;
            else if (name == u"brightness")
                brightness = value;
            else if (name == u"saturation")
                saturation = value;
            else if (name == u"hue")
                hue = value;
            else if (name == u"gamma")
                gamma = value;
            else if (name == u"gain")
                gain = value;
        }
    }
    m_pipeline->setBalance(contrast, brightness, saturation, hue);
    m_pipeline->setGamma(gamma);
    // Without a processor, frames skip the per-pixel work altogether.
    if (gain == 0) {
        m_pipeline->setFrameProcessor(nullptr);
        return;
    }
    // The gain is captured by value because the processor runs on the streaming thread, where
    // reading m_filters would race with a change on the main thread.
    const auto g = static_cast<float>(gain);
    m_pipeline->setFrameProcessor([g](const QImage& image) { return sharpenLuminance(image, g); });
}

QImage QVAVPlayerVideoCompositor::sharpenLuminance(const QImage& source, float gain) {
    const QImage image = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    QImage out = image.copy();
    // An image under 3 pixels either way has no pixel with all eight neighbours, so it comes back
    // unsharpened.
    if (width < 3 || height < 3 || gain == 0)
        return out;
    // Luma and its horizontal 3-sums, both reused from frame to frame on this thread.
    thread_local std::vector<int> luma, rowSums;
    const size_t count = static_cast<size_t>(width) * height;
    luma.resize(count);
    rowSums.resize(count);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int* row = luma.data() + static_cast<size_t>(y) * width;
        int* sums = rowSums.data() + static_cast<size_t>(y) * width;
        // The weights add up to 256, so the shift by 8 keeps luma within 0 to 255; white stays
        // 255.
        for (int x = 0; x < width; ++x)
            row[x] = (77 * qRed(line[x]) + 150 * qGreen(line[x]) + 29 * qBlue(line[x])) >> 8;
        // The first and last columns get no sum and may hold values from an earlier frame; the
        // loop below never reads them.
        for (int x = 1; x < width - 1; ++x)
            sums[x] = row[x - 1] + row[x] + row[x + 1];
    }
    // Gain in whole 1/256 steps: 0.5 becomes 128, and anything smaller than 1/256 becomes 0 and
    // changes nothing.
    const qint64 fixedGain = static_cast<qint64>(gain * 256.0f);
    // Adding three row sums gives the 3x3 total without reading nine pixels each time. For a luma
    // of 120 among eight neighbours of 100 the sum is 920, so at gain 0.5 delta is 160 x 128 /
    // 2304, cut to 8.
    for (int y = 1; y < height - 1; ++y) {
        const int* row = luma.data() + static_cast<size_t>(y) * width;
        const int* above = rowSums.data() + static_cast<size_t>(y - 1) * width;
        const int* here = above + width;
        const int* below = here + width;
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 1; x < width - 1; ++x) {
            const int sum = above[x] + here[x] + below[x];
            // (luma - mean) x gain, in 1/256 units of gain and 1/9 units of the mean.
            const int delta = static_cast<int>((static_cast<qint64>(9 * row[x] - sum) * fixedGain) / (9 * 256));
            if (delta == 0)
                continue;
            const QRgb p = target[x];
            // Adding the same delta to all three channels shifts the brightness and keeps their
            // differences, except where a channel hits 0 or 255.
            target[x] = qRgb(std::clamp(qRed(p) + delta, 0, 255), std::clamp(qGreen(p) + delta, 0, 255),
                             std::clamp(qBlue(p) + delta, 0, 255));
        }
    }
    return out;
}
