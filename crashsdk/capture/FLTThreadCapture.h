#pragma once
// Holding the other threads of the process still while a crash is recorded, and reading
// their registers: Linux has no call to suspend a thread of one's own process, so each
// thread is sent a real-time signal (reserved at start) whose handler publishes its
// interrupted registers in a slot and parks on a futex until released.
//
// Crash path only (async-signal-safe), one recorder at a time. A thread that blocks the
// signal or has gone keeps its slot empty; the recorder waits 200 ms in all.

#include <atomic>
#include <cstdint>

#include <sys/ucontext.h>

constexpr int FLTThreadCaptureMaxThreads = 4096;

struct FLTThreadSlot {
    std::atomic<int32_t> tid{0};
    std::atomic<int32_t> state{0}; // 0 idle, 1 requested, 2 captured
    gregset_t registers;
};

// Reserves a free real-time signal and installs its handler. Idempotent.
void FLTThreadCaptureInitialize();
int FLTThreadCaptureSignal();
void FLTThreadCaptureSetTimeout(int milliseconds);

// Asks every thread in `tids` but `selfTid` for its registers (slot i for tids[i]) and
// waits until they answered or the time is up. Returns how many answered.
int FLTThreadCaptureSuspend(const int32_t* tids, int count, int32_t selfTid);
// The registers of slot `index`, or null when that thread did not answer.
const greg_t* FLTThreadCaptureRegisters(int index);
// Lets every parked thread run on.
void FLTThreadCaptureResume(int count);
