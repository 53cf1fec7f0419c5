// What painting the GStreamer engine's picture costs per frame: the layer's draw of a
// 1080p frame into a 1600x900 picture with raster QPainter (aspect-fill, smooth
// scaling), with and without a caption over it, and the sharpen pass on 1080p.
#include "playback/QVAVPlayerLayer.h"
#include "playback/QVAVPlayerVideoCompositor.h"
#include "subtitles/QVAttributedString.h"
#include "subtitles/QVCaption.h"
#include "subtitles/QVSubtitlesLayer.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

namespace {

QImage frame1080p() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(1, Qt::blue);
    painter.fillRect(image.rect(), gradient);
    return image;
}

void drawFrame(benchmark::State& state, bool withCaption) {
    QVAVPlayerLayer layer;
    layer.setFrame(QRectF(0, 0, 1600, 900));
    layer.setImage(frame1080p());
    QVSubtitlesLayer captions(&layer);
    if (withCaption) {
        captions.setCaptions({QVCaption(0, 10, QVAttributedString(QStringLiteral("A caption over the picture")))});
        captions.setCurrentPlaybackTime(1);
        layer.setSubtitlesLayer(&captions);
    }
    QImage target(1600, 900, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        layer.drawInContext(painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_DrawFrame1080pInto1600x900(benchmark::State& state) {
    drawFrame(state, false);
}
BENCHMARK(BM_DrawFrame1080pInto1600x900)->Unit(benchmark::kMillisecond);

void BM_DrawFrameWithCaption(benchmark::State& state) {
    drawFrame(state, true);
}
BENCHMARK(BM_DrawFrameWithCaption)->Unit(benchmark::kMillisecond);

void BM_Sharpen1080p(benchmark::State& state) {
    const QImage image = frame1080p();
    for (auto _ : state)
        benchmark::DoNotOptimize(QVAVPlayerVideoCompositor::sharpenLuminance(image, 1.0f));
}
BENCHMARK(BM_Sharpen1080p)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the caption
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
