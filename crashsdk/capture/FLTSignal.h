#pragma once
// Signal capture: one handler for the fatal signals, run on an alternate stack, that
// writes "signal.clsrecord", has the common crash handler record the process, puts the
// earlier handlers back and lets the signal reach them (or the default action).
//
// The handler runs in signal context: preallocated memory, system calls, no lock.
// Alternate stacks are per thread: FLTSignalInstallAltStack serves the thread that sets
// up the context; FLTWorkerThreadStart gives a worker thread a stack of its own.

#include "crashsdk/capture/FLTContext.h"

#include <csignal>

// SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP, in that order everywhere.
extern const int FLTSignalList[FLTSignalCount];

void FLTSignalInitialize(FLTSignalContext* context);
bool FLTSignalInstallAltStack(FLTSignalContext* context);
void FLTSignalHandler(int signal, siginfo_t* info, void* userContext);
void FLTSignalSafeRemoveHandlers(bool includingAbort);
bool FLTSignalSafeInstallPreexistingHandlers(FLTSignalContext* context);
template <typename Block>
void FLTSignalEnumerateHandledSignals(Block block) {
    for (int i = 0; i < FLTSignalCount; ++i)
        block(i, FLTSignalList[i]);
}
// Start-up warnings on stderr for signals whose handler is not ours (silent under a debugger).
void FLTSignalCheckHandlers();
void FLTSignalNameLookup(int signal, const char** name, const char** codeName);
// Whether a signal must be raised again after the handlers are restored: one that was
// sent (kill, raise: si_code <= 0), a breakpoint or a seccomp trap. A fault repeats by
// itself when the faulting instruction runs again; these do not.
bool FLTSignalNeedsReraise(int signal, int code);

// FLTWorkerThreadStart (the calling thread's own alternate stack) is declared with the
// kit's exported thread hooks.
#include "crashsdk/FLTThreadHooks.h"
