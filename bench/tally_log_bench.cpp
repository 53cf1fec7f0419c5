// What logging an analytics event costs its caller: 100,000 custom events of 5 attributes
// through the analytics controller (validation, the record's JSON, the hand-over to the
// low-priority queue), against appending the same line to a file with write(2). Prints
// both times per event and their ratio (the goal is at most 10).

#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "crashsdk/tally/FLTAnalyticsController.h"
#include "crashsdk/tally/FLTTallyEvent.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int events = 100000;

QVariantMap attributes() {
    return {{u"title"_s, u"Big Buck Bunny (2008) 1080p"_s},
            {u"kind"_s, u"film"_s},
            {u"position"_s, 1234},
            {u"duration"_s, 596.5},
            {u"source"_s, u"library"_s}};
}

QTemporaryDir& workFolder() {
    static QTemporaryDir dir;
    return dir;
}

std::shared_ptr<FLTAnalyticsController> makeController(KELNotificationCenter& center, FLTUserDefaults& defaults) {
    FLTAnalyticsController::Collaborators with;
    with.facts.APIKey = u"KEY"_s;
    with.facts.installID = u"INSTALL"_s;
    with.facts.executionIdentifier = u"bench"_s;
    with.facts.settings = [] { return std::optional<QVariantMap>(); };
    with.userDefaults = &defaults;
    with.notificationCenter = &center;
    return FLTAnalyticsController::create(u"bench"_s, workFolder().filePath(u"analytics"_s), std::nullopt, with);
}

void BM_LogCustomEvent(benchmark::State& state) {
    KELNotificationCenter center;
    FLTUserDefaults defaults(workFolder().filePath(u"defaults"_s));
    const auto controller = makeController(center, defaults);
    const QVariantMap given = attributes();
    for (auto _ : state) {
        if (const auto event = FLTTallyCustomEvent::create(u"played"_s, given))
            controller->logCustomEvent(*event);
    }
    // Timing stopped with the loop: the writing itself is not the caller's cost.
    controller->waitForPendingEvents();
}

void BM_WriteLine(benchmark::State& state) {
    const auto event = FLTTallyCustomEvent::create(u"played"_s, attributes());
    const QByteArray line = FLTAnalyticsEvent::createWithTallyEvent(*event, 1700000000000ULL,
                                                                    u"00000000-0000-0000-0000-000000000000"_s)
                                ->eventData();
    const QByteArray path = workFolder().filePath(u"plain.log"_s).toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, line.constData(), size_t(line.size())));
    ::close(fd);
}

BENCHMARK(BM_LogCustomEvent)->Iterations(events)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLine)->Iterations(events)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's wall time per iteration, for the ratio.
class Recorder final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            perEvent[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perEvent;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const double logged = recorder.perEvent["BM_LogCustomEvent/iterations:100000"];
    const double written = recorder.perEvent["BM_WriteLine/iterations:100000"];
    if (logged > 0 && written > 0) {
        std::printf("caller per event\t%.3f us\nwrite(2) per line\t%.3f us\nratio\t%.2f\n", logged * 1e6,
                    written * 1e6, logged / written);
    }
    benchmark::Shutdown();
    return 0;
}
