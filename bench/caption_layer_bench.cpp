// The caption layer's costs against the engine's 10 ms tick: moving 2,000 captions
// along the time line on every tick, drawing the captions shown into a 1080p frame, and
// the frame where the captions change (1 and 3 lines, outlined and plain), both as in
// playback, where the ticks before the change give the layer time to paint the next
// captions ahead, and after a seek, where the frame paints them itself. Each reports
// "percent_of_tick", its cost as a share of one tick (goals: 0.1 % and 10 %).
//
//   build/bench/caption_layer_bench

#include "subtitles/QVSubtitlesLayer.h"

#include <QCoreApplication>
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
        // Changing: two captions in turn on every frame; the layer keeps the pictures of both.
        if (changing)
            layer.setCurrentPlaybackTime(layer.currentPlaybackTime() == 1.0 ? 3.0 : 1.0);
        QPainter painter(&frame);
        layer.drawInContext(painter);
    }
    setTickCounter(state, start);
}
// 0: the same captions frame after frame (every frame between changes); 1: two in turn.
BENCHMARK(BM_Draw1080p)->Arg(0)->Arg(1);

// Captions of `lines` lines, each of its own text, one every 2 s, shown 1.5 s.
QVCaptionList captionsOfLines(int lines) {
    QVCaptionList list;
    for (int i = 0; i < Captions; ++i) {
        QStringList text;
        for (int line = 0; line < lines; ++line)
            text.append(QStringLiteral("Line %1 of caption number %2, of ordinary length.").arg(line + 1).arg(i));
        list.append(QVCaption(i * 2.0, i * 2.0 + 1.5, QVAttributedString(text.join(QLatin1Char('\n')))));
    }
    return list;
}

// Args: lines (1 or 3), outlined (1) or plain (0), played up to the change (1) or
// reached by a seek (0). Only the change frame is timed: the tick that brings the new
// caption and the draw that shows it.
void BM_ChangeFrame(benchmark::State& state) {
    const int lines = int(state.range(0));
    const bool played = state.range(2) != 0;
    QVSubtitlesLayer layer;
    layer.setFrame(QRectF(0, 0, 1920, 1080));
    QVSubtitlesStyle style;
    style.setRelativeFontSize(16);
    if (state.range(1) == 0)
        style.setStrokeColor(QStringLiteral("#00000000"));
    layer.setSubtitlesStyle(style);
    layer.setCaptions(captionsOfLines(lines));
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::darkGray);
    int next = 0;
    Clock::duration timed{};
    for (auto _ : state) {
        state.PauseTiming();
        const double start = (next++ % Captions) * 2.0;
        // Playback: the last tick before the change, with the time the ticks before it
        // leave; a seek: from well before it.
        layer.setCurrentPlaybackTime(start - (played ? Tick : 5.0));
        while (layer.isPaintingAhead())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.ResumeTiming();
        const auto begin = Clock::now();
        layer.setCurrentPlaybackTime(start + Tick);
        QPainter painter(&frame);
        layer.drawInContext(painter);
        painter.end();
        timed += Clock::now() - begin;
    }
    state.counters["percent_of_tick"] =
        std::chrono::duration<double>(timed).count() / double(state.iterations()) / Tick * 100.0;
}
BENCHMARK(BM_ChangeFrame)
    ->ArgNames({"lines", "outlined", "played"})
    ->ArgsProduct({{1, 3}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
