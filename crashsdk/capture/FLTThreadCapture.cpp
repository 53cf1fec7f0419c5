/*
 * Stops the other threads of the process with a queued real-time signal and collects their
 * registers in a fixed slot table. The recorder fills a slot, sends its index with the signal and
 * waits on the futex word `answered`; the handler checks the slot, publishes the registers and
 * parks on the futex word `released`. Initialisation has to come first, since without a reserved
 * signal no thread is asked. Each suspend needs a matching resume, and registers are to be read
 * between the two.
 */
#include "crashsdk/capture/FLTThreadCapture.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

FLTThreadSlot slots[FLTThreadCaptureMaxThreads];
std::atomic<int32_t> answered{0};
// 1 means open: a handler parks only while this is 0.
std::atomic<int32_t> released{1};
std::atomic<int> captureSignal{0};
int timeoutMilliseconds = 200;

long futex(std::atomic<int32_t>* word, int operation, int32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), operation, value, timeout, nullptr, 0);
}

int64_t nowNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// 1500000000 ns becomes 1 s and 500000000 ns, as a timespec needs its nanoseconds below one
// second.
timespec span(int64_t nanoseconds) {
    return timespec{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
}

void captureHandler(int, siginfo_t* info, void* userContext) {
    // The interrupted code may be about to read errno, so the system calls made here must not
    // change it.
    const int savedErrno = errno;
    const int index = info ? info->si_value.sival_int : -1;
    const auto self = int32_t(::syscall(SYS_gettid));
    // The index comes from the signal's payload, so it counts only if in range and if the slot
    // names this very thread and is still waiting for an answer.
    if (index >= 0 && index < FLTThreadCaptureMaxThreads && slots[index].tid.load() == self &&
        slots[index].state.load() == 1 && userContext) {
        FLTThreadSlot& slot = slots[index];
        std::memcpy(slot.registers, static_cast<ucontext_t*>(userContext)->uc_mcontext.gregs, sizeof(gregset_t));
        // Stored after the copy, so a reader that sees 2 also sees complete registers.
        slot.state.store(2);
        answered.fetch_add(1);
        futex(&answered, FUTEX_WAKE, 1, nullptr);
        // Parked until the recorder is done; bounded so that a recorder that died cannot
        // leave this thread stuck for good.
        const int64_t deadline = nowNanoseconds() + 30 * int64_t(1000000000);
        // A futex wait can return early, so the word and the time left are checked again on each
        // round.
        while (released.load() == 0) {
            const int64_t left = deadline - nowNanoseconds();
            if (left <= 0)
                break;
            const timespec wait = span(left);
            futex(&released, FUTEX_WAIT, 0, &wait);
        }
    }
    errno = savedErrno;
}

} // namespace

void FLTThreadCaptureInitialize() {
    if (captureSignal.load())
        return;
    // The highest real-time signal nobody handles yet: libraries take theirs from the low end.
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_sigaction = captureHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        // With the other signals blocked, no further handler starts on a thread while it is
        // parked.
        sigfillset(&action.sa_mask);
        if (::sigaction(signal, &action, nullptr) == 0) {
            // Published only once the handler is in place, because 0 tells the other functions
            // that there is no capture signal.
            captureSignal.store(signal);
            return;
        }
    }
    FLTSDKLog("%s: Error: no free real-time signal for thread capture\n", __func__);
}

int FLTThreadCaptureSignal() {
    return captureSignal.load();
}

void FLTThreadCaptureSetTimeout(int milliseconds) {
    timeoutMilliseconds = milliseconds;
}

int FLTThreadCaptureSuspend(const int32_t* tids, int count, int32_t selfTid) {
    const int signal = captureSignal.load();
    if (count > FLTThreadCaptureMaxThreads)
        count = FLTThreadCaptureMaxThreads;
    // Closed before the first signal goes out; otherwise a quick thread would find it open and run
    // on.
    released.store(0);
    answered.store(0);
    const pid_t pid = ::getpid();
    int asked = 0;
    for (int i = 0; i < count; ++i) {
        slots[i].state.store(0);
        slots[i].tid.store(tids[i]);
        if (!signal || tids[i] == selfTid)
            continue;
        // Set before sending, as the handler may run before the system call returns and ignores a
        // slot that is not in state 1.
        slots[i].state.store(1);
        siginfo_t info{};
        info.si_signo = signal;
        info.si_code = SI_QUEUE;
        info.si_pid = pid;
        info.si_uid = ::getuid();
        // The slot index travels with the signal, so the handler needs no search for its slot.
        info.si_value.sival_int = i;
        if (::syscall(SYS_rt_tgsigqueueinfo, pid, tids[i], signal, &info) == 0)
            ++asked;
        else
            slots[i].state.store(0); // gone already
    }
    const int64_t deadline = nowNanoseconds() + int64_t(timeoutMilliseconds) * 1000000;
    // The kernel sleeps only if `answered` still equals `seen`, so an answer that arrives between
    // the load and the wait is not missed.
    for (int32_t seen = answered.load(); seen < asked; seen = answered.load()) {
        const int64_t left = deadline - nowNanoseconds();
        if (left <= 0)
            break;
        const timespec wait = span(left);
        futex(&answered, FUTEX_WAIT, seen, &wait);
    }
    return answered.load();
}

// The pointer leads into the slot itself, so it should be used before the resume: a later capture
// may overwrite the registers.
const greg_t* FLTThreadCaptureRegisters(int index) {
    if (index < 0 || index >= FLTThreadCaptureMaxThreads || slots[index].state.load() != 2)
        return nullptr;
    return slots[index].registers;
}

void FLTThreadCaptureResume(int count) {
    if (count > FLTThreadCaptureMaxThreads)
        count = FLTThreadCaptureMaxThreads;
    // A late answer after this finds its slot idle and returns at once.
    for (int i = 0; i < count; ++i)
        slots[i].state.store(0);
    // The word must change before the wake, or a woken thread would read 0 and go back to sleep.
    released.store(1);
    futex(&released, FUTEX_WAKE, 0x7fffffff, nullptr);
}
