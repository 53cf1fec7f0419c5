// Setting the signal capture up while the process is healthy: handlers, start-up
// checks, and the alternate stacks of worker threads.
#include "crashsdk/capture/FLTSignal.h"

#include "crashsdk/FLTThreadHooks.h"
#include "crashsdk/base/KELQueue.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Slot i of context->previous belongs to FLTSignalList[i], so whoever puts the handlers back must
// use the same index. A signal whose handler can't be installed is logged and skipped, and the
// rest are still set up.
void installHandlers(FLTSignalContext* context) {
    for (int i = 0; i < FLTSignalCount; ++i) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = FLTSignalHandler;
        // SA_ONSTACK lets the handler run when the thread's normal stack is exhausted, and
        // SA_SIGINFO makes the kernel pass the siginfo and the interrupted context.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        struct sigaction previous {};
        // Cleared before the call, so a failed installation also leaves a slot without an earlier
        // handler.
        context->previous[i].sa_handler = nullptr;
        if (::sigaction(FLTSignalList[i], &action, &previous) != 0) {
            FLTSDKLog("%s: Unable to install handler for %d (%s)\n", "__FLTSignalInstallHandlers_block_invoke",
                      FLTSignalList[i], FLTStrError(errno));
            continue;
        }
        // Only a real handler is worth keeping; for default and ignored signals the slot keeps its
        // null handler.
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
            context->previous[i] = previous;
    }
}

} // namespace

void FLTSignalInitialize(FLTSignalContext* context) {
    if (!FLTUnlinkIfExists(context->path))
        FLTSDKLog("%s: Unable to reset the signal log file %s\n", __func__, context->path);
    installHandlers(context);
}

void FLTSignalCheckHandlers() {
    if (FLTContextDebuggerAttached())
        return;
    for (int i = 0; i < FLTSignalCount; ++i) {
        struct sigaction current {};
        if (::sigaction(FLTSignalList[i], nullptr, &current) != 0) {
            std::fprintf(stderr, "Unable to read signal handler\n");
            continue;
        }
        if (current.sa_sigaction == FLTSignalHandler)
            continue;
        const char* name = nullptr;
        FLTSignalNameLookup(FLTSignalList[i], &name, nullptr);
        Dl_info info{};
        // dladdr finds no name for a function that is not exported, nor for a default action, so
        // both are printed as "(null)".
        const char* symbol = ::dladdr(reinterpret_cast<void*>(current.sa_handler), &info) ? info.dli_sname : nullptr;
        std::fprintf(stderr, "[Faultline] The signal %s has a non-Faultline handler (%s).  This will interfer with reporting.\n",
                     name, symbol ? symbol : "(null)");
    }
}

namespace {

// A worker's stack is given back when its thread ends (pool threads come and go).
pthread_key_t workerStackKey;

// Runs on the ending thread as the key's destructor. The stack has to be disabled before its
// memory is unmapped, or a late signal would run on freed pages. The argument is the start of the
// mapping, guard page included, hence the extra page in the length.
void releaseWorkerStack(void* mapping) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping, FLTSignalStackSize + size_t(::sysconf(_SC_PAGESIZE)));
}

} // namespace

void FLTWorkerThreadStart() {
    static const bool keyReady = ::pthread_key_create(&workerStackKey, releaseWorkerStack) == 0;
    stack_t current{};
    // A thread that already has an alternate stack keeps it, which also makes a second call
    // harmless.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp && !(current.ss_flags & SS_DISABLE))
        return;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // The additional page lies at the low end, where a stack that grows downwards runs out.
    void* mapping = ::mmap(nullptr, FLTSignalStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    ::mprotect(mapping, page, PROT_NONE); // a handler that overruns its stack faults at once
    stack_t stack{};
    stack.ss_sp = static_cast<uint8_t*>(mapping) + page;
    stack.ss_size = FLTSignalStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, FLTSignalStackSize + page);
        return;
    }
    // The destructor runs only for a non-null value, so threads that returned earlier with a stack
    // of their own are left alone.
    if (keyReady)
        ::pthread_setspecific(workerStackKey, mapping);
}

void FLTThreadLabelHook(const char* label) {
    kel::setForeignThreadLabel(label);
}
