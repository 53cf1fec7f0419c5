// The movie hash of QVFile against a plain C loop (open, two preads, the sums) on an
// 8 GiB sparse file with random 64 KiB end blocks, warm (blocks in the page cache)
// and cold (dropped with POSIX_FADV_DONTNEED before each round). QVFile's cached
// entry is removed before each of its rounds, outside the timing (the removal is a
// write of the key-value store), so both sides read the file. Both sides pause the
// same way. QVFile is called from the main thread and also from another thread (where
// the files library calls it). Prints the ratios last.
//
//   moviehash_bench [--file PATH] [benchmark flags]
// Side by side, as the figures are taken:
//   moviehash_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                   --benchmark_report_aggregates_only=true
// The file defaults to "moviehash-8g.bin" in the current folder (not on tmpfs:
// dropping pages from tmpfs does nothing).

#include "core/kd/KDKVCache.h"
#include "core/kd/KDURLCache.h"
#include "libraries/QVFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

constexpr long long FileSize = 8LL * 1024 * 1024 * 1024;
constexpr int Block = 65536;
std::string g_path = "moviehash-8g.bin";

void makeFile() {
    const int fd = ::open(g_path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, FileSize) != 0) {
        std::perror("moviehash_bench: cannot make the file");
        std::exit(1);
    }
    std::mt19937_64 random(2024);
    std::vector<unsigned long long> words(Block / 8);
    for (long long offset : {0LL, FileSize - Block}) {
        for (auto& word : words)
            word = random();
        if (::pwrite(fd, words.data(), Block, offset) != Block)
            std::exit(1);
    }
    ::fsync(fd);
    ::close(fd);
}

void dropPages() {
    const int fd = ::open(g_path.c_str(), O_RDONLY);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

unsigned long long cLoopHash() {
    const int fd = ::open(g_path.c_str(), O_RDONLY);
    static char head[Block], tail[Block];
    const long long size = ::lseek(fd, 0, SEEK_END);
    if (::pread(fd, head, Block, 0) != Block || ::pread(fd, tail, Block, size - Block) != Block)
        std::exit(1);
    ::close(fd);
    unsigned long long hash = static_cast<unsigned long long>(size);
    for (const char* block : {head, tail})
        for (int i = 0; i < Block; i += 8)
            hash += qFromLittleEndian<quint64>(block + i);
    return hash;
}

// Removes the cached hash and waits until the store has applied it, behind the previous
// round's write, outside the timing. (A read of the key no longer waits: the store knows
// at once that it is absent; a usage count queues behind every write.)
void forgetHash() {
    const QString key = QVFile::movieHashKeyWithURL(QUrl::fromLocalFile(QString::fromStdString(g_path)));
    QVFile::cache()->removeDataForKey(key);
    platform::DispatchSemaphore applied(0);
    QVFile::cache()->cache()->diskUsage([&applied](const auto&) { applied.signal(); });
    (void)applied.wait();
}

unsigned long long qvFileHash() {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(g_path));
    platform::DispatchSemaphore done(0);
    unsigned long long result = 0;
    QVFile::movieHashWithURL(url, [&](quint64 hash, qint64, const std::optional<platform::Error>& error) {
        result = error ? 0 : hash;
        done.signal();
    });
    (void)done.wait();
    return result;
}

template <unsigned long long (*Hash)()>
void run(benchmark::State& state, bool cold) {
    for (auto _ : state) {
        state.PauseTiming();
        if (Hash == qvFileHash)
            forgetHash();
        if (cold)
            dropPages();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Hash());
    }
}

void BM_CLoopWarm(benchmark::State& state) { run<cLoopHash>(state, false); }
void BM_QVFileWarm(benchmark::State& state) { run<qvFileHash>(state, false); }
// The caller on a thread of its own, not the main thread, as the files library's
// identification is (it hashes on a worker and waits): the hash may then answer there.
void fromWorker(benchmark::State& state, bool cold) {
    std::thread caller([&state, cold] { run<qvFileHash>(state, cold); });
    caller.join();
}
void BM_QVFileWarmFromWorker(benchmark::State& state) { fromWorker(state, false); }
void BM_QVFileColdFromWorker(benchmark::State& state) { fromWorker(state, true); }
void BM_CLoopCold(benchmark::State& state) { run<cLoopHash>(state, true); }
void BM_QVFileCold(benchmark::State& state) { run<qvFileHash>(state, true); }
// What the hash spends besides reading: one look-up in the key-value store (its own
// queue and SQLite) and one round trip through a background global queue.
void BM_StoreLookup(benchmark::State& state) {
    const QString key = QStringLiteral("mh:absent");
    for (auto _ : state)
        benchmark::DoNotOptimize(QVFile::cache()->dataForKey(key));
}
void BM_QueueRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        platform::DispatchSemaphore done(0);
        platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([&done] { done.signal(); });
        (void)done.wait();
    }
}
// The warm hash's steps that are not reading, each timed as the hash makes it, after the
// same removal: the look-up of its key (absent), and the store of its value that answers.
// What the hash from a worker spends besides them is the open, the reads and the sums.
void BM_WarmStepLookup(benchmark::State& state) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(g_path));
    for (auto _ : state) {
        state.PauseTiming();
        forgetHash();
        state.ResumeTiming();
        benchmark::DoNotOptimize(QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(url)));
    }
}
void BM_WarmStepStoreAndAnswer(benchmark::State& state) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(g_path));
    const QString key = QVFile::movieHashKeyWithURL(url);
    QByteArray value(16, '\1');
    for (auto _ : state) {
        state.PauseTiming();
        forgetHash();
        state.ResumeTiming();
        bool answered = false;
        QVFile::cache()->storeData(value, key, QVFile::HashCacheLifetime, [&answered] { answered = true; });
        benchmark::DoNotOptimize(answered);
    }
}
BENCHMARK(BM_StoreLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmStepLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmStepStoreAndAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CLoopWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QVFileWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QVFileWarmFromWorker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CLoopCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QVFileCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QVFileColdFromWorker)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per round, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc)
            g_path = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    QCoreApplication app(argc, argv);
    QTemporaryDir cacheFolder;
    QVFile::setCache(std::make_shared<KDKVCache>(
        std::make_shared<KDURLCache>(cacheFolder.path() + QStringLiteral("/kdurlcache.db"))));
    makeFile();
    forgetHash();
    if (cLoopHash() != qvFileHash()) {
        std::fprintf(stderr, "moviehash_bench: the two hashes differ\n");
        return 1;
    }
    benchmark::Initialize(&restCount, rest.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* ours, const char* theirs) {
        return reporter.times[ours] / reporter.times[theirs];
    };
    std::printf("ratio warm (QVFile / C loop): %.2f\n", ratio("BM_QVFileWarm", "BM_CLoopWarm"));
    std::printf("ratio warm from a worker (QVFile / C loop): %.2f\n", ratio("BM_QVFileWarmFromWorker", "BM_CLoopWarm"));
    std::printf("ratio cold (QVFile / C loop): %.2f\n", ratio("BM_QVFileCold", "BM_CLoopCold"));
    std::printf("ratio cold from a worker (QVFile / C loop): %.2f\n", ratio("BM_QVFileColdFromWorker", "BM_CLoopCold"));
    const auto time = [&](const char* name) { return reporter.times[name]; };
    if (time("BM_QVFileWarmFromWorker") > 0) {
        const double lookup = time("BM_WarmStepLookup"), store = time("BM_WarmStepStoreAndAnswer");
        const double worker = time("BM_QVFileWarmFromWorker");
        std::printf("warm from a worker, %.1f us: look-up %.1f us, open + reads + sums %.1f us (the rest), "
                    "store + answer %.1f us; C loop %.1f us\n",
                    worker, lookup, worker - lookup - store, store, time("BM_CLoopWarm"));
        std::printf("warm from the main thread, %.1f us: the above plus %.1f us for the hop to a worker and "
                    "back (a bare round trip: %.1f us)\n",
                    time("BM_QVFileWarm"), time("BM_QVFileWarm") - worker, time("BM_QueueRoundTrip"));
    }
    ::unlink(g_path.c_str());
    QVFile::setCache(nullptr); // closed while the application and its queues still run
    return 0;
}
