/*
 * Turns a fatal signal into a crash record and then hands the signal on to the handlers that were
 * installed before. FLTSignalHandler decides from the context's state whether this is the first
 * crash, a fault during recording, a signal after a finished record or a crash on another thread.
 * For the first, recordSignal writes the signal section and passes the same open file to
 * FLTHandler; the earlier handlers are then restored, and the signal is sent again where returning
 * would not raise it. The context must already hold the previous handlers and stack, since
 * restoring reads them from there.
 */
#include "crashsdk/capture/FLTSignal.h"

#include "crashsdk/capture/FLTHandler.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <cerrno>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

// The order matters: a signal's position here is also its index in the context's table of previous
// handlers.
const int FLTSignalList[FLTSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

namespace {

// Rules out null and the rest of the first page only; it does not prove that the memory can be
// read.
bool validContext(const void* pointer) {
    return uintptr_t(pointer) >= 4096;
}

void recordSignal(int signal, const siginfo_t* info, void* userContext, int savedErrno) {
    FLTFile file;
    char buffer[FLTFileBufferSize];
    if (!FLTFileInitWithPathAndBuffer(&file, FLTContextGlobal.readonly->signal.path, buffer)) {
        FLTSDKLog("%s: Unable to open signal file\n", "FLTSignalRecordSignal");
        return;
    }
    FLTFileWriteSectionStart(&file, "signal");
    FLTFileWriteHashStart(&file);
    if (validContext(info)) {
        const char* name = nullptr;
        const char* codeName = nullptr;
        FLTSignalNameLookup(signal, &name, &codeName);
        // Negative values are sign-extended before they are stored unsigned: a code of -6 is
        // written as 18446744073709551610.
        FLTFileWriteHashEntryUInt64(&file, "number", uint64_t(int64_t(info->si_signo)));
        FLTFileWriteHashEntryUInt64(&file, "code", uint64_t(int64_t(info->si_code)));
        FLTFileWriteHashEntryUInt64(&file, "address", uint64_t(uintptr_t(info->si_addr)));
        FLTFileWriteHashEntryString(&file, "name", name);
        FLTFileWriteHashEntryString(&file, "code_name", codeName);
    }
    FLTFileWriteHashEntryUInt64(&file, "errno", uint64_t(int64_t(savedErrno)));
    FLTFileWriteHashEntryUInt64(&file, "time", uint64_t(::time(nullptr)));
    FLTFileWriteHashEnd(&file);
    FLTFileWriteSectionEnd(&file);
    // The file stays open across this call so that the rest of the record follows the signal
    // section. The handler runs on the thread that crashed, so its own ID is the crashed thread's.
    FLTHandler(&file, int32_t(::syscall(SYS_gettid)), validContext(userContext) ? static_cast<ucontext_t*>(userContext) : nullptr);
    FLTFileClose(&file);
}

// Aims at the calling thread, so that the signal arrives where it first did. The plain tgkill is
// the fallback and loses the original code and address.
void reraise(int signal, siginfo_t* info) {
    // The same information again, so that the restored handler sees what was sent.
    const pid_t pid = ::getpid();
    const auto tid = pid_t(::syscall(SYS_gettid));
    if (!validContext(info) || ::syscall(SYS_rt_tgsigqueueinfo, pid, tid, signal, info) != 0)
        ::syscall(SYS_tgkill, pid, tid, signal);
}

} // namespace

void FLTSignalNameLookup(int signal, const char** name, const char** codeName) {
    const char* text = "UNKNOWN";
    switch (signal) {
    case SIGILL: text = "SIGILL"; break;
    case SIGTRAP: text = "SIGTRAP"; break;
    case SIGABRT: text = "SIGABRT"; break;
    case SIGBUS: text = "SIGBUS"; break;
    case SIGFPE: text = "SIGFPE"; break;
    case SIGSEGV: text = "SIGSEGV"; break;
    case SIGSYS: text = "SIGSYS"; break;
    default: break;
    }
    if (name)
        *name = text;
    if (codeName)
        *codeName = signal == SIGABRT ? "ABORT" : nullptr;
}

// Tells whether returning from the handler would lose the signal. A fault such as SIGSEGV with
// code 1 runs its instruction again and raises the signal anew, so false. A code of 0 or less was
// sent by a program, as by abort(), and nothing would repeat it; after SIGTRAP or SIGSYS execution
// may simply go on past the trap or system call.
bool FLTSignalNeedsReraise(int signal, int code) {
    return code <= 0 || signal == SIGTRAP || signal == SIGSYS;
}

// An alternate stack belongs to one thread, so this covers only the caller. On failure the saved
// stack is cleared, which makes the later restore skip it.
bool FLTSignalInstallAltStack(FLTSignalContext* context) {
    stack_t stack{};
    stack.ss_sp = FLTContextGlobal.readonly->signalStack;
    stack.ss_size = FLTSignalStackSize;
    if (::sigaltstack(&stack, &context->previousStack) != 0) {
        FLTSDKLog("%s: Unable to setup stack %s\n", __func__, FLTStrError(errno));
        context->previousStack = stack_t{};
        return false;
    }
    return true;
}

void FLTSignalSafeRemoveHandlers(bool includingAbort) {
    for (int i = 0; i < FLTSignalCount; ++i) {
        if (FLTSignalList[i] == SIGABRT && !includingAbort)
            continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        if (::sigaction(FLTSignalList[i], &action, nullptr) != 0)
            FLTSDKLog("%s: Unable to set default handler for %d (%s)\n", __func__, i, FLTStrError(errno));
    }
}

// Everything goes to the default action first, so a signal whose saved handler is null, which is
// SIG_DFL, needs no second call. A failure is logged and the remaining handlers are still
// restored.
bool FLTSignalSafeInstallPreexistingHandlers(FLTSignalContext* context) {
    FLTSignalSafeRemoveHandlers(true);
    bool ok = true;
    if (context->previousStack.ss_sp && ::sigaltstack(&context->previousStack, nullptr) != 0) {
        FLTSDKLog("%s: Unable to setup stack %s\n", __func__, FLTStrError(errno));
        ok = false;
    }
    for (int i = 0; i < FLTSignalCount; ++i) {
        if (!context->previous[i].sa_handler)
            continue;
        if (::sigaction(FLTSignalList[i], &context->previous[i], nullptr) != 0) {
            FLTSDKLog("%s: Unable to install handler for %d (%s)\n", __func__, i, FLTStrError(errno));
            ok = false;
        }
    }
    return ok;
}

void FLTSignalHandler(int signal, siginfo_t* info, void* userContext) {
    // Kept before any call can change it: it goes into the record and is put back on the way out.
    const int savedErrno = errno;
    errno = 0;
    FLTSDKLog("%s: Signal: %d\n", __func__, signal);
    const bool haveContext = FLTContextIsInitialized();
    // The handlers stay while the crash is recorded: another thread that crashes meanwhile
    // must come here and wait for the record, not die by the default action and cut the
    // record short. A fault inside this handler comes back here on the recording thread,
    // and then dies by the default action, as without a context.
    if (!haveContext)
        FLTSignalSafeRemoveHandlers(true);
    // The kernel kills the process outright when a fault raises a blocked signal, so without this
    // a fault during recording would never come back to this handler.
    sigset_t all;
    sigfillset(&all);
    if (::sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0)
        FLTSDKLog("%s: Unable to unmask signals - we risk infinite recursion here\n", __func__);
    if (haveContext && FLTContextMarkAndCheckIfCrashed()) {
        if (FLTContextCrashIsOnThisThread() && FLTContextRecordIsClosed()) {
            // The abort that ends an uncaught exception this thread has recorded: nothing
            // more to record; the earlier handlers get the signal.
            FLTSDKLog("%s: the crash is recorded already\n", __func__);
            FLTSignalSafeInstallPreexistingHandlers(&FLTContextGlobal.readonly->signal);
            errno = savedErrno;
            if (!validContext(info) || FLTSignalNeedsReraise(signal, info->si_code))
                reraise(signal, info);
            return;
        }
        if (FLTContextCrashIsOnThisThread()) {
            FLTSDKLog("%s: Error: crashed while recording the crash\n", __func__);
            // The default actions go in, not the earlier handlers, so the repeated signal ends the
            // process and cannot loop through here.
            FLTSignalSafeRemoveHandlers(true);
            errno = savedErrno;
            if (!validContext(info) || FLTSignalNeedsReraise(signal, info->si_code))
                reraise(signal, info);
            return;
        }
        // Only a thread other than the recording one gets this far.
        FLTSDKLog("%s: Error: aborting signal handler because crash has already occurred", __func__);
        FLTContextParkSecondCrash();
    }
    if (haveContext) {
        FLTContextAwaitSetUp();
        recordSignal(signal, info, userContext, savedErrno);
        // Marked only after the file is closed: a fault inside recordSignal must still find the
        // record open, or it would be taken for the signal that follows a finished record.
        FLTContextMarkRecordClosed();
    }
    // The earlier handlers come back even when nothing could be recorded.
    if (validContext(FLTContextGlobal.readonly))
        FLTSignalSafeInstallPreexistingHandlers(&FLTContextGlobal.readonly->signal);
    errno = savedErrno;
    // When nothing is sent again, returning runs the faulting instruction once more, and the
    // handlers restored above receive that signal.
    if (!validContext(info) || FLTSignalNeedsReraise(signal, info->si_code))
        reraise(signal, info);
}

