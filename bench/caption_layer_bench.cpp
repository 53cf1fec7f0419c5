// The caption layer's two costs against the engine's 10 ms tick: moving 2,000 captions
// along the time line on every tick, and drawing the captions shown into a 1080p frame.
// Each reports "percent_of_tick", its cost as a share of one tick (goals: 0.1 % and 10 %).
//
//   build/bench/caption_layer_bench

#include "subtitles/QVSubtitlesLayer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double Tick = 0.01;
constexpr int Captions = 2000;

QVCaptionList captions() {
    QVCaptionList list;
    // One caption every 2 s, shown 1.5 s, two lines of ordinary length.
    for (int i = 0; i < Captions; ++i)
        list.append(QVCaption(i * 2.0, i * 2.0 + 1.5,
                              QVAttributedString(QStringLiteral("Caption number %1,\nwith a second line.").arg(i))));
    return list;
}

using Clock = std::chrono::steady_clock;

// The average cost of one iteration as a percentage of the 10 ms tick.
void setTickCounter(benchmark::State& state, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["percent_of_tick"] = seconds / double(state.iterations()) / Tick * 100.0;
}

void BM_Tick(benchmark::State& state) {
    QVSubtitlesLayer layer;
    layer.setFrame(QRectF(0, 0, 1920, 1080));
    layer.setCaptions(captions());
    double time = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        time += Tick;
        if (time > Captions * 2.0)
            time = 0; // a seek back to the start, as a user would
        layer.setCurrentPlaybackTime(time);
    }
    setTickCounter(state, start);
}
BENCHMARK(BM_Tick);

void BM_Draw1080p(benchmark::State& state) {
    QVSubtitlesLayer layer;
    layer.setFrame(QRectF(0, 0, 1920, 1080));
    QVSubtitlesStyle style;
    style.setRelativeFontSize(16);
    layer.setSubtitlesStyle(style);
    layer.setCaptions(captions());
    layer.setCurrentPlaybackTime(1.0);
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::darkGray);
    const bool changing = state.range(0) != 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // Changing: other captions on every frame, so each draw lays them out again.
        if (changing)
            layer.setCurrentPlaybackTime(layer.currentPlaybackTime() == 1.0 ? 3.0 : 1.0);
        QPainter painter(&frame);
        layer.drawInContext(painter);
    }
    setTickCounter(state, start);
}
// 0: the same captions frame after frame (every frame between changes); 1: new ones each frame.
BENCHMARK(BM_Draw1080p)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
