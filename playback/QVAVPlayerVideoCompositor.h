#pragma once
// Turns the video adjustments into the picture chain of the second engine: a chain of
// filters built anew on every change, holding only the parameters that differ from
// their defaults (all defaults: an empty chain, and frames pass untouched), then set
// on the pipeline's videobalance and gamma elements; sharpen is our own luminance
// unsharp mask, run over each frame on the streaming thread only while it is non-zero.
//
// Main thread only, except sharpenLuminance(), which is pure and runs anywhere.

#include <QImage>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace platform::gst {
class PlayPipeline;
}

class QVVideoAdjustments;

class QVAVPlayerVideoCompositor {
public:
    struct Filter {
        QString element; // "videobalance", "gamma" or "unsharp"
        QList<std::pair<QString, double>> values;
        bool operator==(const Filter&) const = default;
    };

    explicit QVAVPlayerVideoCompositor(platform::gst::PlayPipeline* pipeline = nullptr) : m_pipeline(pipeline) {}

    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const { return m_adjustments; }
    // Builds the chain from `adjustments` (none: the empty chain) and applies it.
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments);
    const QList<Filter>& filters() const { return m_filters; }

    [[nodiscard]] static QList<Filter> filtersForAdjustments(const QVVideoAdjustments& adjustments);
    // videobalance's hue (-1...1 for -180...180 degrees) for an angle of 0...360 degrees.
    [[nodiscard]] static double balanceHue(int degrees);
    // A 3x3 unsharp mask on the luminance of an RGB32 image: each pixel's colour moves
    // by gain x (luma - local mean luma); the outermost rows and columns are kept.
    [[nodiscard]] static QImage sharpenLuminance(const QImage& image, float gain);

private:
    void apply() const;

    platform::gst::PlayPipeline* m_pipeline = nullptr; // the engine's, which outlives us
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    QList<Filter> m_filters;
};
