// qvcrash --dir DIR [--threads N] [--depth D] [--nofp] [--oracle FILE] [--stop]
//         [--load LIB]... [--load-late LIB] [--close-after MS] [--swap-after MS] [--refresh-ms MS]
//         [--odd-name] [--block-worker] KIND
//
// --load-late opens LIB right before the crash; with --swap-after, the --load libraries are
// closed after MS, LIB opened in their place and the crash follows at once. --refresh-ms
// sets how often the capture looks for loaded and unloaded libraries (1000 by default).
//
// Starts the crash capture into DIR, parks N workers (qvcrash-w1, ...) D frames deep, one
// of them in a task of the kit's queue "qvcrash.queue", writes DIR/qvcrash.ready and
// crashes D frames deep in qvcrash::descend(int) the way KIND says. The walk of every
// stack is the kit's unwinder; descend and the parking chain keep no frame pointers, and
// with --nofp both end in libc's qsort, whose comparator (qvcrash::compare) crashes.
#include "bench/qvcrash/Crasher.h"
#include "bench/qvcrash/Oracle.h"
#include "crashsdk/base/KELQueue.h"
#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSignal.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

struct Options {
    std::string directory;
    int threads = 0;
    int depth = 8;
    bool noFramePointers = false;
    const char* oracle = nullptr;
    bool stop = false;
    std::vector<std::string> loads;
    std::string lateLoad;
    int closeAfterMs = -1;
    int swapAfterMs = -1;
    int refreshMs = -1;
    bool oddName = false;
    bool blockWorker = false;
    qvcrash::Kind kind = qvcrash::Kind::Wait;
};

[[noreturn]] void usage(const char* error) {
    std::fprintf(stderr, "qvcrash: %s\nusage: qvcrash --dir DIR [--threads N] [--depth D] [--nofp] [--oracle FILE] "
                         "[--stop] [--load LIB]... [--load-late LIB] [--close-after MS] [--swap-after MS] [--refresh-ms MS] "
                         "[--odd-name] [--block-worker] KIND\n",
                 error);
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    bool haveKind = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--dir") options.directory = value();
        else if (arg == "--threads") options.threads = std::atoi(value());
        else if (arg == "--depth") options.depth = std::max(1, std::atoi(value()));
        else if (arg == "--nofp") options.noFramePointers = true;
        else if (arg == "--oracle") options.oracle = value();
        else if (arg == "--stop") options.stop = true;
        else if (arg == "--load") options.loads.emplace_back(value());
        else if (arg == "--load-late") options.lateLoad = value();
        else if (arg == "--close-after") options.closeAfterMs = std::atoi(value());
        else if (arg == "--swap-after") options.swapAfterMs = std::atoi(value());
        else if (arg == "--refresh-ms") options.refreshMs = std::atoi(value());
        else if (arg == "--odd-name") options.oddName = true;
        else if (arg == "--block-worker") options.blockWorker = true;
        else if (!arg.empty() && arg[0] != '-' && qvcrash::kindFromName(arg.c_str(), &options.kind)) haveKind = true;
        else usage(("unknown argument " + arg).c_str());
    }
    if (options.directory.empty() || !haveKind)
        usage("--dir and KIND are required");
    // The capture writes into DIR without making it: a missing folder would leave a crash
    // with no record and no word.
    std::error_code error;
    std::filesystem::create_directories(options.directory, error);
    if (error || !std::filesystem::is_directory(options.directory)) {
        std::fprintf(stderr, "qvcrash: cannot make the report folder %s: %s\n", options.directory.c_str(),
                     error ? error.message().c_str() : "not a folder");
        std::exit(2);
    }
    return options;
}

std::atomic<int> parked{0};

// Workers park D frames deep; without frame pointers the chain runs through libc's qsort.
int depthForQsort = 0;
int compareAndPark(const void*, const void*) {
    parked.fetch_add(1);
    qvcrash::parkDeep(depthForQsort);
    return 0;
}

void parkWorker(const Options& options) {
    if (options.noFramePointers) {
        int items[2] = {1, 2};
        depthForQsort = options.depth;
        std::qsort(items, 2, sizeof(int), compareAndPark);
        return;
    }
    parked.fetch_add(1);
    qvcrash::parkDeep(options.depth);
}

void startWorkers(const Options& options) {
    for (int i = 1; i <= options.threads; ++i) {
        const bool onQueue = i == options.threads; // the last worker is a queue task
        if (onQueue) {
            static auto queue = kel::DispatchQueue::create(QStringLiteral("qvcrash.queue"));
            queue->async([options] { parkWorker(options); });
            continue;
        }
        std::thread([options, i] {
            const std::string name = options.oddName && i == 1 ? std::string("a\"b\\c") : "qvcrash-w" + std::to_string(i);
            ::pthread_setname_np(::pthread_self(), name.c_str());
            FLTWorkerThreadStart();
            if (options.blockWorker && i == 2) {
                sigset_t all;
                sigfillset(&all);
                ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            parkWorker(options);
        }).detach();
    }
    while (parked.load() < options.threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// Put before the kit's terminate handler for a marked throw: the crash is marked when
// std::terminate begins, and the kit's handler runs as the current one (it puts the one
// before it back, which it checks it replaces).
void markingTerminate() {
    qvcrash::markCrash();
    std::set_terminate(FLTTerminateHandler);
    FLTTerminateHandler();
}

void qvcrash::holdExceptionQueue() {
    std::atomic<bool> running{false};
    FLTExceptionQueue().async([&running] {
        running = true;
        qvcrash::parkForever();
    });
    while (!running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

void startCapture(const Options& options) {
    FLTContextInitData config;
    config.apiKey = "0123456789abcdef0123456789abcdef01234567";
    config.reportPath = options.directory.c_str();
    config.reportIdentifier = "qvcrash";
    config.installIdentifier = "qvcrash";
    FLTContextInitialize(&config);
}

void writeReady(const Options& options) {
    const std::string path = options.directory + "/qvcrash.ready";
    FILE* file = std::fopen(path.c_str(), "w");
    if (file) {
        std::fprintf(file, "%d\n", int(::getpid()));
        std::fclose(file);
    }
}

[[noreturn]] void crashOnThreads(const Options& options, int count) {
    std::atomic<int> ready{0};
    for (int i = 0; i < count; ++i) {
        std::thread([&ready, count, depth = options.depth] {
            FLTWorkerThreadStart();
            ready.fetch_add(1);
            while (ready.load() < count) {
            }
            qvcrash::descend(depth);
        }).detach();
    }
    qvcrash::parkForever();
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    QCoreApplication app(argc, argv);
    // Stopped after the crash for a debugger to look at: the threads the record lists stay,
    // the kit's idle pool threads included, however late on a loaded machine it attaches.
    if (options.stop)
        kel::setIdlePoolThreadLifetime(std::chrono::hours(1));
    qvcrash::setKind(options.kind);
    qvcrash::setThroughQsort(options.noFramePointers);
    FLTUnwindRegister();
    if (options.refreshMs > 0)
        FLTBinaryImageSetRefreshInterval(options.refreshMs);
    qvcrash::installPreviousHandlers({options.directory.c_str(), options.oracle, options.stop});
    startCapture(options);
    FLTSignalCheckHandlers();
    FLTExceptionCheckHandlers();
    qvcrash::prepare(options.kind);
    std::vector<void*> handles;
    for (const std::string& library : options.loads) {
        void* handle = ::dlopen(library.c_str(), RTLD_NOW);
        if (!handle)
            usage(::dlerror());
        handles.push_back(handle);
        if (options.closeAfterMs >= 0)
            QTimer::singleShot(options.closeAfterMs, [handle] { ::dlclose(handle); });
    }
    startWorkers(options);
    writeReady(options);
    if (options.swapAfterMs >= 0) {
        // The libraries replaced by another, and the crash at once: before any refresh
        // could see the replacement.
        QTimer::singleShot(options.swapAfterMs, [&options, &handles] {
            for (void* handle : handles)
                ::dlclose(handle);
            if (!::dlopen(options.lateLoad.c_str(), RTLD_NOW))
                usage(::dlerror());
            qvcrash::descend(options.depth);
        });
        return app.exec();
    }
    if (!options.lateLoad.empty() && !::dlopen(options.lateLoad.c_str(), RTLD_NOW))
        usage(::dlerror());
    using qvcrash::Kind;
    switch (options.kind) {
    case Kind::ThrowInSlot:
        QTimer::singleShot(0, [&] { qvcrash::descend(options.depth); });
        return app.exec();
    case Kind::ThrowQueueHeld:
        qvcrash::holdExceptionQueue();
        return qvcrash::descend(options.depth);
    case Kind::ThrowMarked:
        std::set_terminate(markingTerminate);
        return qvcrash::descend(options.depth);
    case Kind::OverflowQueue: {
        static auto queue = kel::DispatchQueue::create(QStringLiteral("qvcrash.overflow"));
        queue->async([] { qvcrash::descend(1); });
        qvcrash::parkForever();
    }
    case Kind::Twin:
        crashOnThreads(options, 2);
    case Kind::Wait:
        if (!options.loads.empty())
            return app.exec(); // let --close-after run
        qvcrash::parkForever();
    default:
        return qvcrash::descend(options.depth);
    }
}
