// unwind_bench: walking a 64-frame stack without frame pointers (through qsort) from its
// bottom, three ways in one run: the crash kit's walk from getcontext, libunwind's
// unw_step loop, and backtrace(3). Prints nanoseconds per frame and the kit's walk as a
// multiple of each of the other two.
#include "bench/unwind_bench.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <execinfo.h>
#include <ucontext.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace {

constexpr int depth = 64;
constexpr int maxFrames = 256;

int walkOurs() {
    ucontext_t own;
    ::getcontext(&own);
    FLTThreadContext context;
    std::memcpy(context.gregs, own.uc_mcontext.gregs, sizeof(gregset_t));
    FLTUnwindContext cursor;
    int frames = 0;
    if (FLTUnwindContextInit(&cursor, &context))
        while (frames < maxFrames && FLTUnwindContextNextFrame(&cursor))
            ++frames;
    return frames;
}

int walkLibunwind() {
    unw_context_t context;
    unw_cursor_t cursor;
    unw_getcontext(&context);
    unw_init_local(&cursor, &context);
    int frames = 1;
    while (frames < maxFrames && unw_step(&cursor) > 0)
        ++frames;
    return frames;
}

int walkBacktrace() {
    void* frames[maxFrames];
    return ::backtrace(frames, maxFrames);
}

template <int (*Walk)()>
void BM_Walk(benchmark::State& state) {
    int frames = 0;
    unwindbench::runAtDepth(depth, [&] {
        for (auto _ : state) {
            frames = Walk();
            benchmark::DoNotOptimize(frames);
        }
    });
    state.counters["frames"] = frames;
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Walk<walkOurs>)->Name("walk/kit");
BENCHMARK(BM_Walk<walkLibunwind>)->Name("walk/libunwind");
BENCHMARK(BM_Walk<walkBacktrace>)->Name("walk/backtrace");

// Keeps each walk's time per frame for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto frames = run.counters.find("frames");
            if (frames != run.counters.end() && frames->second.value > 0)
                nsPerFrame[run.benchmark_name()] = run.GetAdjustedRealTime() / frames->second.value;
        }
    }
    std::map<std::string, double> nsPerFrame;
};

} // namespace

int main(int argc, char** argv) {
    // The walk finds images in the crash context's table, which a started capture fills.
    QTemporaryDir directory;
    const QByteArray path = directory.path().toUtf8();
    FLTContextInitData config;
    config.reportPath = path.constData();
    config.reportIdentifier = "unwind_bench";
    FLTContextInitialize(&config);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.nsPerFrame["walk/kit"];
    for (const char* other : {"walk/backtrace", "walk/libunwind"}) {
        const double theirs = reporter.nsPerFrame[other];
        if (ours > 0 && theirs > 0)
            std::printf("kit / %s: %.1f ns / %.1f ns per frame = %.2fx\n", other + 5, ours, theirs, ours / theirs);
    }
    return 0;
}
