#pragma once
// Recording the whole process at a crash: every thread's registers and walked stack,
// the runtime section, queue labels, thread names and statistics, each a line of the
// crash record. Threads come from /proc/self/task; the others are held by the thread
// capture while this runs. Crash path only: everything lives on the recorder's stack.

#include "crashsdk/capture/FLTFile.h"
#include "crashsdk/capture/FLTMachineContext.h"
#include "crashsdk/capture/FLTThreadCapture.h"

#include <cstdint>

#include <sys/ucontext.h>

struct FLTProcess {
    int32_t currentThread = 0;
    int32_t crashedThread = 0;
    int32_t threads[FLTThreadCaptureMaxThreads];
    uint32_t threadCount = 0;
    const ucontext_t* userContext = nullptr;
    bool suspended = false;
};

bool FLTProcessInit(FLTProcess* process, int32_t crashedThread, const ucontext_t* userContext);
void FLTProcessDestroy(FLTProcess* process);
bool FLTProcessSuspendAllOtherThreads(FLTProcess* process);
bool FLTProcessResumeAllOtherThreads(FLTProcess* process);
// Healthy code: a tracer (TracerPid in /proc/self/status) is attached.
bool FLTProcessDebuggerAttached();
bool FLTProcessGetThreadState(const FLTProcess* process, uint32_t index, FLTThreadContext* context);
bool FLTProcessRecordAllThreads(FLTProcess* process, FLTFile* file);
void FLTProcessRecordRuntimeInfo(FLTProcess* process, FLTFile* file);
void FLTProcessRecordDispatchQueueNames(FLTProcess* process, FLTFile* file);
void FLTProcessRecordThreadNames(FLTProcess* process, FLTFile* file);
void FLTProcessRecordStats(FLTProcess* process, FLTFile* file);
bool FLTProcessGetMemoryUsage(uint64_t* active, uint64_t* inactive, uint64_t* wired, uint64_t* freeMemory);
bool FLTProcessGetInfo(uint64_t* virtualSize, uint64_t* residentSize, uint64_t* userTime, uint64_t* systemTime);

// The threads of this process, in directory order (at most `capacity`; more are logged).
uint32_t FLTProcessListThreads(int32_t* tids, uint32_t capacity);
// Reads a small file of /proc into `buffer` (zero-terminated); bytes read, or -1.
long FLTProcessReadSmallFile(const char* path, char* buffer, size_t size);
// The value after `key` (e.g. "MemFree:") in /proc-style text, or false.
bool FLTProcessFindNumber(const char* text, const char* key, uint64_t* value);
