/*
 * Records the process, thread by thread, into the sections of a crash record. FLTProcessInit takes
 * the thread list once, and suspension, register lookup and the per-thread sections use that same
 * list, so entry i means the same thread throughout. The caller initialises, suspends the other
 * threads, records, then resumes them; resuming earlier would let stacks change while they are
 * walked. A thread fact that cannot be read becomes zeros, an empty string or an empty array,
 * which keeps the entries in step, while the statistics section is left out instead.
 */
#include "crashsdk/capture/FLTProcess.h"

#include "crashsdk/base/KELQueue.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <cstring>

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

struct RegisterName {
    const char* name;
    int index;
};

// The record's register order; cs, gs and fs are packed in REG_CSGSFS.
constexpr RegisterName registerNames[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI}, {"rsi", REG_RSI},
    {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL},
};

// A null context writes the same keys with 0, so the shape of the object does not depend on
// whether the thread could be read.
void writeRegisters(FLTFile* file, const FLTThreadContext* context) {
    FLTFileWriteHashKey(file, "registers");
    FLTFileWriteHashStart(file);
    for (const RegisterName& reg : registerNames)
        FLTFileWriteHashEntryUInt64(file, reg.name, context ? uint64_t(context->gregs[reg.index]) : 0);
    const uint64_t segments = context ? uint64_t(context->gregs[REG_CSGSFS]) : 0;
    // REG_CSGSFS holds 16 bits for each, cs lowest, then gs, then fs: 0x0000000300020033 gives cs
    // 0x33, gs 2 and fs 3.
    FLTFileWriteHashEntryUInt64(file, "cs", segments & 0xffff);
    FLTFileWriteHashEntryUInt64(file, "fs", (segments >> 32) & 0xffff);
    FLTFileWriteHashEntryUInt64(file, "gs", (segments >> 16) & 0xffff);
    FLTFileWriteHashEnd(file);
}

void writeStack(FLTFile* file, const FLTThreadContext* context) {
    FLTFileWriteHashKey(file, "stacktrace");
    FLTFileWriteArrayStart(file);
    FLTUnwindCursor cursor;
    if (context && FLTUnwindInit(&cursor, context)) {
        // The count is bounded here as well, because FLTUnwindNextFrame may point to a replacement
        // walker with no limit of its own.
        for (int i = 0; i < FLTUnwindMaxFrames && FLTUnwindNextFrame(&cursor); ++i)
            FLTFileWriteArrayEntryUInt64(file, FLTUnwindGetPC(&cursor));
    } else if (context) {
        FLTSDKLog("%s: unable to init unwind context\n", "FLTProcessRecordThread");
    }
    FLTFileWriteArrayEnd(file);
}

// The recorder's own registers, taken where it stands.
__attribute__((noinline)) bool currentThreadState(FLTThreadContext* context) {
    ucontext_t own;
    if (::getcontext(&own) != 0)
        return false;
    std::memcpy(context->gregs, own.uc_mcontext.gregs, sizeof(gregset_t));
    return true;
}

void writeCrashInfo(FLTFile* file) {
    FLTFileWriteHashKey(file, "crash_info_entries");
    FLTFileWriteArrayStart(file);
    // glibc keeps the text of a failed assertion or a heap-corruption report in
    // __abort_msg: { unsigned size; char message[]; }.
    void* const* slot = FLTContextGlobal.readonly ? FLTContextGlobal.readonly->abortMessage : nullptr;
    void* message = nullptr;
    const char* text = nullptr;
    // Two guarded reads, as a crash can leave either pointer bad: first the pointer held in the
    // slot, then the text after the 4-byte size, so a message at 0x5000 has its text at 0x5004. A
    // null message leaves the array empty.
    if (slot && FLTReadMemory(slot, &message, sizeof(message)) && message &&
        FLTReadString(static_cast<const char*>(message) + sizeof(unsigned), &text, 4096))
        FLTFileWriteArrayEntryHexEncodedString(file, text);
    FLTFileWriteArrayEnd(file);
}

} // namespace

// userContext may be null; the crashed thread is then read like the others. When no thread is
// listed, the count of 0 makes the recording loops write empty arrays, so a caller can go on after
// false.
bool FLTProcessInit(FLTProcess* process, int32_t crashedThread, const ucontext_t* userContext) {
    process->currentThread = int32_t(::syscall(SYS_gettid));
    process->crashedThread = crashedThread;
    process->userContext = userContext;
    process->suspended = false;
    process->threadCount = FLTProcessListThreads(process->threads, FLTThreadCaptureMaxThreads);
    if (process->threadCount == 0) {
        FLTSDKLog("%s: Error: unable to get task threads\n", __func__);
        return false;
    }
    return true;
}

void FLTProcessDestroy(FLTProcess*) {}

// The calling thread keeps running, hence one less than the count. With 8 threads and 6 answers
// the result is false, but the flag is set all the same, so that the threads that did stop are
// resumed.
bool FLTProcessSuspendAllOtherThreads(FLTProcess* process) {
    const int others = int(process->threadCount) - 1;
    const int answered = FLTThreadCaptureSuspend(process->threads, int(process->threadCount), process->currentThread);
    process->suspended = true;
    return answered >= others;
}

bool FLTProcessResumeAllOtherThreads(FLTProcess* process) {
    // The flag makes a second resume do nothing. The count must be the one given at suspension, so
    // the list may not change in between.
    if (process->suspended)
        FLTThreadCaptureResume(int(process->threadCount));
    process->suspended = false;
    return true;
}

bool FLTProcessGetThreadState(const FLTProcess* process, uint32_t index, FLTThreadContext* context) {
    if (uintptr_t(context) < 4096) {
        FLTSDKLog("%s: invalid context supplied", __func__);
        return false;
    }
    const int32_t tid = process->threads[index];
    // Tested before the current thread, because in a signal handler both are usually the same one:
    // the handler's own registers would hide the place of the crash, which userContext holds.
    if (tid == process->crashedThread && process->userContext) {
        std::memcpy(context->gregs, process->userContext->uc_mcontext.gregs, sizeof(gregset_t));
        return true;
    }
    if (tid == process->currentThread) {
        FLTSDKLog("%s: Faking current thread\n", __func__);
        return currentThreadState(context);
    }
    // Looked up by position, not by thread id: index has to count in the list that was given to
    // FLTThreadCaptureSuspend.
    const greg_t* registers = FLTThreadCaptureRegisters(int(index));
    if (!registers) {
        FLTSDKLog("%s: failed to get thread state\n", __func__);
        return false;
    }
    std::memcpy(context->gregs, registers, sizeof(gregset_t));
    return true;
}

bool FLTProcessRecordAllThreads(FLTProcess* process, FLTFile* file) {
    bool complete = true;
    FLTFileWriteSectionStart(file, "threads");
    FLTFileWriteArrayStart(file);
    for (uint32_t i = 0; i < process->threadCount; ++i) {
        FLTSDKLog("%s: recording thread %d data\n", __func__, i);
        FLTThreadContext context;
        // A thread that could not be read keeps its entry, so that the per-thread arrays
        // of the record stay aligned: registers 0 and no frames.
        const bool haveState = FLTProcessGetThreadState(process, i, &context);
        if (!haveState) {
            FLTSDKLog("%s: unable to get thread state", "FLTProcessRecordThread");
            complete = false;
        }
        FLTFileWriteHashStart(file);
        // context is unset after a failed read, so null goes in its place.
        writeRegisters(file, haveState ? &context : nullptr);
        writeStack(file, haveState ? &context : nullptr);
        if (process->threads[i] == process->crashedThread)
            FLTFileWriteHashEntryBoolean(file, "crashed", true);
        FLTFileWriteHashEnd(file);
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
    FLTSDKLog("%s: completed recording all thread data\n", __func__);
    return complete;
}

void FLTProcessRecordRuntimeInfo(FLTProcess*, FLTFile* file) {
    FLTFileWriteSectionStart(file, "runtime");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "objc_selector", "");
    writeCrashInfo(file);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTProcessRecordDispatchQueueNames(FLTProcess* process, FLTFile* file) {
    FLTFileWriteSectionStart(file, "dispatch_queue_names");
    FLTFileWriteArrayStart(file);
    for (uint32_t i = 0; i < process->threadCount; ++i) {
        const char* label = kel::queueLabelForThread(process->threads[i]);
        const char* checked = nullptr;
        // The label is read under guard before the writer follows the pointer. A thread without a
        // readable label still gets its entry, an empty one.
        FLTFileWriteArrayEntryString(file, label && FLTReadString(label, &checked, 128) ? label : "");
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTProcessRecordThreadNames(FLTProcess* process, FLTFile* file) {
    FLTFileWriteSectionStart(file, "thread_names");
    FLTFileWriteArrayStart(file);
    for (uint32_t i = 0; i < process->threadCount; ++i) {
        char path[64] = "/proc/self/task/";
        char number[21];
        const char* digits = FLTFileFormatUInt64(uint64_t(process->threads[i]), false, number);
        // Put together by hand, since snprintf is not async-signal-safe. Thread 4242 gives
        // /proc/self/task/4242/comm; the longest number makes 16 + 20 + 5 bytes and a zero, within
        // the 64.
        size_t length = FLTStringLength(path);
        for (const char* p = digits; *p; ++p)
            path[length++] = *p;
        for (const char* p = "/comm"; *p; ++p)
            path[length++] = *p;
        path[length] = 0;
        char name[64] = {};
        const long read = FLTProcessReadSmallFile(path, name, sizeof(name));
        // The kernel ends comm with a newline: a thread named worker reads as 7 bytes, and index 6
        // becomes the zero.
        if (read > 0 && name[read - 1] == '\n')
            name[read - 1] = 0;
        FLTFileWriteArrayEntryString(file, read < 0 ? "" : name);
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTProcessRecordStats(FLTProcess*, FLTFile* file) {
    uint64_t active = 0, inactive = 0, wired = 0, freeMemory = 0;
    uint64_t virtualSize = 0, residentSize = 0, userTime = 0, systemTime = 0;
    // Both reads come before the section is opened, so a failure leaves no half-written line, just
    // a record without this section.
    if (!FLTProcessGetMemoryUsage(&active, &inactive, &wired, &freeMemory)) {
        FLTSDKLog("%s: Unable to get process memory usage\n", __func__);
        return;
    }
    if (!FLTProcessGetInfo(&virtualSize, &residentSize, &userTime, &systemTime)) {
        FLTSDKLog("%s: Unable to get process stats\n", __func__);
        return;
    }
    FLTFileWriteSectionStart(file, "process_stats");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryUInt64(file, "active", active);
    FLTFileWriteHashEntryUInt64(file, "inactive", inactive);
    FLTFileWriteHashEntryUInt64(file, "wired", wired);
    FLTFileWriteHashEntryUInt64(file, "freeMem", freeMemory);
    FLTFileWriteHashEntryUInt64(file, "free_mem", freeMemory);
    FLTFileWriteHashEntryUInt64(file, "virtual", virtualSize);
    FLTFileWriteHashEntryUInt64(file, "resident", residentSize);
    FLTFileWriteHashEntryUInt64(file, "user_time", userTime);
    FLTFileWriteHashEntryUInt64(file, "sys_time", systemTime);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}
