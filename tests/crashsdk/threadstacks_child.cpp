// threadstacks-child DIR KIND: starts the crash capture into DIR with the thread hooks
// set as the application's main() sets them, then overflows the stack of one thread
// the program starts itself:
//   pool      a worker of the dispatch layer's global queue
//   timer     the dispatch layer's scheduler thread (an action run there)
//   reactor   the dispatch layer's descriptor thread (a readiness listener)
//   network   a network thread (platform::NetworkThreadWorker, a QThread)
//   bare      a std::thread that does not run the hook (no signal stack: no record)
// Every kind ends the process by SIGSEGV; thread_stacks_test.py reads DIR.

#include "crashsdk/FLTThreadHooks.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/unwind/FLTUnwind.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/DispatchScheduler.h"
#include "platform/urlsession/NetworkThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

[[noreturn]] void waitForTheCrash() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

class OverflowListener final : public platform::detail::FdReadyListener {
public:
    void fdReady() override { overflow(0); }
};

class Worker final : public platform::NetworkThreadWorker {
public:
    Worker()
        : NetworkThreadWorker(QStringLiteral("threadstacks.network")) {}
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: threadstacks-child DIR pool|timer|reactor|network|bare\n");
        return 2;
    }
    platform::DispatchQueue::setWorkerStartHook(FLTWorkerThreadStart);
    platform::DispatchQueue::setTaskStartHook(FLTThreadLabelHook);
    QCoreApplication app(argc, argv);
    FLTUnwindRegister();
    FLTContextInitData config;
    config.apiKey = "0123456789abcdef0123456789abcdef01234567";
    config.reportPath = argv[1];
    config.reportIdentifier = "threadstacks";
    config.installIdentifier = "threadstacks";
    FLTContextInitialize(&config);
    FLTContextWaitUntilSetUp(std::chrono::seconds(10));

    const char* kind = argv[2];
    if (std::strcmp(kind, "pool") == 0) {
        platform::DispatchQueue::global()->async([] { overflow(0); });
    } else if (std::strcmp(kind, "timer") == 0) {
        static platform::detail::DispatchScheduler scheduler;
        scheduler.schedule(platform::detail::DispatchScheduler::Clock::now(), [] { overflow(0); });
    } else if (std::strcmp(kind, "reactor") == 0) {
        static platform::detail::DispatchReactor reactor;
        static const auto listener = std::make_shared<OverflowListener>();
        const int ready = ::eventfd(1, EFD_CLOEXEC); // readable at once
        if (reactor.watch(ready, platform::detail::DispatchReactor::Direction::Read, listener) == 0)
            return 3;
    } else if (std::strcmp(kind, "network") == 0) {
        static Worker* const worker = new Worker;
        QMetaObject::invokeMethod(worker, [] { overflow(0); });
    } else if (std::strcmp(kind, "bare") == 0) {
        std::thread([] { overflow(0); }).detach();
    } else {
        return 2;
    }
    waitForTheCrash();
}
