// The context's crash-time state: the crashed flag and the parking of a second crash.
#include "crashsdk/capture/FLTContext.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Holds the single context object and settles which thread records a crash. The first caller of
// FLTContextMarkAndCheckIfCrashed wins an atomic exchange; a later one gets true and can park
// until the record is closed. The futex words setUp and recordClosed only go from 0 to 1 here, and
// waiters sleep on them through waitWhileZero with a time limit.
FLTContext FLTContextGlobal;

namespace {

// Rejects null and any other address in the first 4096 bytes before a caller reads through it.
bool validReadonly() {
    return uintptr_t(FLTContextGlobal.readonly) >= 4096;
}

} // namespace

bool FLTContextIsInitialized() {
    // Counterpart of the fence FLTContextInitialize issues after setting the flag, which is a
    // plain bool.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return validReadonly() && FLTContextGlobal.readonly->initialized;
}

bool FLTContextMarkAndCheckIfCrashed() {
    if (!FLTContextIsInitialized() || !FLTContextGlobal.writable)
        return false;
    // Only the first exchange sees false, so two threads crashing together cannot both win.
    if (FLTContextGlobal.writable->crashed.exchange(true, std::memory_order_seq_cst))
        return true;
    FLTContextGlobal.writable->crashingThread.store(int32_t(::syscall(SYS_gettid)));
    return false;
}

bool FLTContextHasCrashed() {
    return FLTContextGlobal.writable && FLTContextGlobal.writable->crashed.load();
}

bool FLTContextCrashIsOnThisThread() {
    return FLTContextGlobal.writable &&
           FLTContextGlobal.writable->crashingThread.load() == int32_t(::syscall(SYS_gettid));
}

void FLTContextMarkHasCrashed() {
    if (FLTContextGlobal.writable)
        FLTContextGlobal.writable->crashed.store(true);
}

bool FLTContextDebuggerAttached() {
    return validReadonly() && FLTContextGlobal.readonly->debuggerAttached;
}

bool FLTContextRecordIsClosed() {
    return FLTContextGlobal.writable && FLTContextGlobal.writable->recordClosed.load() != 0;
}

void FLTContextMarkRecordClosed() {
    if (!FLTContextGlobal.writable)
        return;
    // Stored before the wake, so a thread just about to sleep finds a non-zero word and FUTEX_WAIT
    // returns at once.
    FLTContextGlobal.writable->recordClosed.store(1);
    ::syscall(SYS_futex, &FLTContextGlobal.writable->recordClosed, FUTEX_WAKE, 0x7fffffff, nullptr, nullptr, 0);
}

void FLTContextMarkSetUp() {
    if (!FLTContextGlobal.writable)
        return;
    FLTContextGlobal.writable->setUp.store(1);
    ::syscall(SYS_futex, &FLTContextGlobal.writable->setUp, FUTEX_WAKE, 0x7fffffff, nullptr, nullptr, 0);
}

namespace {

// Waits on a futex word until it is no longer 0 or `seconds` have passed.
void waitWhileZero(std::atomic<int32_t>* word, time_t seconds) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    // FUTEX_WAIT can return early, for instance on a signal, so each pass checks the word and the
    // remaining time again.
    while (word->load() == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        // Borrows a second: 12.1 s minus 10.9 s gives 2 s and -800000000 ns, which becomes 1 s and
        // 200000000 ns.
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000;
            --left.tv_sec;
        }
        ::syscall(SYS_futex, word, FUTEX_WAIT, 0, &left, nullptr, 0);
    }
}

} // namespace

void FLTContextAwaitSetUp() {
    FLTContextWritable* writable = FLTContextGlobal.writable;
    // The start-up task's own thread must not wait, as it is the one that would set the word.
    if (!writable || writable->setUp.load() != 0 || writable->setUpThread.load() == int32_t(::syscall(SYS_gettid)))
        return;
    FLTSDKLog("%s: waiting for the start-up to finish\n", __func__);
    waitWhileZero(&writable->setUp, 2);
}

void FLTContextParkSecondCrash() {
    // exit() would run atexit handlers inside a signal handler and end the process in
    // the middle of the first thread's record: wait for that record, then leave.
    if (FLTContextGlobal.writable)
        waitWhileZero(&FLTContextGlobal.writable->recordClosed, 10);
    ::_exit(1);
}
