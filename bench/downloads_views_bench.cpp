// The downloads views under load, offscreen: 50 running records, each updated every
// 0.3 s (the downloads manager's fastest rate: 167 updates a second in all), with the
// active downloads list open beside the toolbar button, with the list closed (the
// button alone), and with no view (the loop and the notifications alone). Each iteration runs one second of updates; the counter
// "main_thread_busy" is the main thread's CPU time in that second as a fraction of it.
//
//   build/bench/downloads_views_bench [--benchmark_repetitions=3]

#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVActiveDownloadsViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

constexpr int Records = 50;
constexpr double UpdateInterval = 0.3; // seconds between two updates of one record

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Scene {
    QTemporaryDir root;
    std::shared_ptr<QVDownloadsManager> manager;
    QList<std::shared_ptr<QVActiveDownload>> records;
    std::unique_ptr<QVActiveDownloadsButton> button;
    std::unique_ptr<QVActiveDownloadsViewController> list;

    Scene(bool withButton, bool listOpen) {
        QVDownloadsManager::Configuration configuration;
        configuration.identifier = u"org.quenvo.bench"_s;
        configuration.listPath = root.filePath(u"downloads/qvdownloads.plist"_s);
        configuration.sessionFolder = root.filePath(u"downloads/session"_s);
        configuration.downloadsFolder = root.filePath(u"Downloads"_s);
        manager = QVDownloadsManager::make(configuration);
        for (int i = 0; i < Records; ++i) {
            auto record = std::make_shared<QVActiveDownload>();
            record->setURL(QUrl(u"http://127.0.0.1:9/file-%1.mkv"_s.arg(i)));
            record->setOutputFilename(u"Some Series S01E%1 1080p.mkv"_s.arg(i, 2, 10, QChar(u'0')));
            record->setTotalBytesExpectedToWrite(4'000'000'000);
            record->setBytesPerSecond(2'000'000);
            records.append(record);
        }
        manager->addActiveDownloads(records);
        if (withButton) {
            button = std::make_unique<QVActiveDownloadsButton>(manager);
            button->show();
        }
        if (listOpen) {
            list = std::make_unique<QVActiveDownloadsViewController>(manager, QVActiveDownloadsActions::standard(manager));
            list->show();
        }
        // The add notifications and the first paints settle before measuring.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // One second of updates; the main thread's CPU seconds spent.
    double runOneSecond() {
        const int perSecond = int(Records / UpdateInterval);
        int next = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1000 / perSecond);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const auto& record = records[next++ % Records];
            record->setTotalBytesWritten(record->totalBytesWritten() + 600'000);
            platform::NotificationCenter::defaultCenter().post(QVDownloadsManager::DidUpdateDownloadNotification,
                                                               manager.get(),
                                                               {{u"download"_s, QVariant::fromValue(record)}});
        });
        const double cpuBefore = threadCPUSeconds();
        QElapsedTimer wall;
        wall.start();
        ticks.start();
        // The loop sleeps between events, as the application's does.
        QEventLoop loop;
        QTimer::singleShot(1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        ticks.stop();
        return (threadCPUSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
    }
};

void run(benchmark::State& state, bool withButton, bool listOpen) {
    Scene scene(withButton, listOpen);
    double busy = 0;
    for (auto _ : state) {
        const double fraction = scene.runOneSecond();
        state.SetIterationTime(1.0);
        busy += fraction;
    }
    state.counters["main_thread_busy"] = busy / double(state.iterations());
    state.counters["updates_per_second"] = Records / UpdateInterval;
}

void BM_ListOpenWithButton(benchmark::State& state) { run(state, true, true); }
void BM_ListClosedButtonOnly(benchmark::State& state) { run(state, true, false); }
// The same updates with no view at all: what the loop and the notifications cost alone.
void BM_NoViews(benchmark::State& state) { run(state, false, false); }

BENCHMARK(BM_ListOpenWithButton)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_ListClosedButtonOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoViews)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
