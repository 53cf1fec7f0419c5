#pragma once
// The ways qvcrash crashes, and the marks the no-allocation shim and the timing read.

#include <cstdint>

namespace qvcrash {

enum class Kind {
    Segv, NullCall, WildCall, Bus, Fpe, Ill, Trap, Abort, Sys, Overflow, OverflowQueue, DoubleFree, Assert,
    ThrowInt, ThrowRuntime, ThrowText, ThrowString, ThrowPointer, ThrowInSlot, ThrowMarked, ThrowQueueHeld,
    ThrowLocal, ThrowFunction, ThrowFunctionPointer, ThrowMemberPointer, ThrowArrayPointers, Twin, Wait
};

// Nothing for an unknown name.
bool kindFromName(const char* name, Kind* kind);
void setKind(Kind kind);
// Prepares what a kind needs before the capture starts (the seccomp filter, the file
// whose mapping faults).
void prepare(Kind kind);
// Crashes `depth` frames deep in descend(int), or (when told to go through qsort) in
// compare, the comparator qsort calls at the bottom of descend.
int descend(int depth);
int compare(const void* a, const void* b);
void setThroughQsort(bool through);
// Recurses until the stack runs out.
int overflow(int depth);
// Sets the marks the shim reads: from now on the calling thread has crashed.
void markCrash();
// Holds the crash kit's exception queue with a task that never ends, and returns once
// that task runs (the queue the terminate handler once waited for).
void holdExceptionQueue();
// Parks the calling thread for good, `depth` frames deep (raw futex wait).
int parkDeep(int depth);
[[noreturn]] void parkForever();

// CLOCK_MONOTONIC nanoseconds.
int64_t now();

} // namespace qvcrash

// Read by the shim through dlsym: set right before the crash, with the crashing thread.
extern "C" {
extern volatile int qvcrash_crash_mark;
extern volatile int qvcrash_crash_tid;
extern volatile int64_t qvcrash_fault_ns;
}
