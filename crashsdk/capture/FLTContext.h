#pragma once
// The process-wide crash context: everything a crash handler needs, prepared at start-up
// while the process is healthy (paths, stacks, saved handlers, the image table), so that
// a crash is recorded without allocating, opening directories or building paths.
//
// Thread contract: FLTContextInitialize runs once, on the thread that starts the kit: it
// fills and write-protects the read-only part and arms the handlers there, and leaves the
// image table, its file and the metadata record to one task on the kit's start-up queue
// (a crash before that task ends waits for it). The read-only part is then read from any
// thread, crash handlers included; the writable part holds only atomics, the image table
// (compare-and-swap) and state owned by the kit's serial queues.

#include "crashsdk/capture/FLTAllocator.h"
#include "crashsdk/capture/FLTFile.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>

constexpr size_t FLTSignalStackSize = 0x40000;
constexpr size_t FLTContextWritableSize = 544864 + 2048 * 56 - 512 * 40 + 64 + 4096;
constexpr size_t FLTContextReadonlySize = 17080;
// A desktop program loads many hundreds of images (libvlc alone loads each of its plugins
// when it has no plugin cache).
constexpr int FLTBinaryImageCount = 2048;
constexpr int FLTSignalCount = 7;

struct FLTSignalContext {
    const char* path = nullptr;
    struct sigaction previous[FLTSignalCount] = {};
    stack_t previousStack = {};
};

struct FLTExceptionContext {
    const char* path = nullptr;
    std::terminate_handler previousHandler = nullptr;
    uint32_t customExceptionLimit = 0;
};

struct FLTUserLoggingABStorage {
    const char* pathA = nullptr;
    const char* pathB = nullptr;
    uint32_t maxSize = 0;
    uint32_t maxEntries = 0;
    bool restrictBySize = false;
    uint32_t* entryCount = nullptr;
};

struct FLTUserLoggingKVStorage {
    const char* incrementalPath = nullptr;
    const char* compactedPath = nullptr;
    uint32_t incrementalLimit = 0;
    uint32_t maxKeys = 0;
};

struct FLTUserLoggingReadonlyContext {
    FLTUserLoggingKVStorage userKVStorage;
    FLTUserLoggingKVStorage internalKVStorage;
    FLTUserLoggingABStorage logStorage;
    FLTUserLoggingABStorage errorStorage;
    FLTUserLoggingABStorage customExceptionStorage;
    uint64_t startTime = 0;       // monotonic nanoseconds
    uint64_t timebaseFactor = 1;  // nanoseconds per tick
};

struct FLTUserLoggingWritableContext {
    const char* activeLogFile = nullptr;
    const char* activeErrorFile = nullptr;
    const char* activeCustomExceptionFile = nullptr;
    uint32_t userKVCount = 0;
    uint32_t internalKVCount = 0;
    uint32_t errorCount = 0;
    uint32_t customExceptionCount = 0;
};

// One loaded image: base = its ELF header, size = to the end of its last executable
// segment, the unwind sections at run-time addresses. Free while base is 0; an unloaded
// image keeps its base with size 0, so it matches no address and is not reused.
struct FLTBinaryImageRuntimeNode {
    std::atomic<uint64_t> baseAddress{0};
    uint64_t identity = 0; // which image holds the base (FLTBinaryImageDetails::identity)
    uint64_t file = 0;     // the file mapped there (FLTBinaryImageDetails::file)
    uint64_t size = 0;
    uint64_t ehFrame = 0;
    uint64_t unwindInfo = 0;
    uint64_t crashInfo = 0;
};

struct FLTHostContext {
    uint64_t pageSize = 4096;
};

// Calls the crash-reporting controller synchronously at the end of a crash record.
using FLTCrashCallback = void (*)();

struct FLTContextReadonly {
    bool initialized = false;
    bool debuggerAttached = false;
    const char* logPath = nullptr;
    void* signalStack = nullptr;
    void* machStack = nullptr; // no Mach exception server here: never allocated
    void* urgentSubmission = nullptr;
    FLTCrashCallback crashCallback = nullptr;
    uint64_t firstInstall = 0;
    const char* binaryImagePath = nullptr;
    FLTExceptionContext exception;
    FLTHostContext host;
    FLTSignalContext signal;
    FLTUserLoggingReadonlyContext logging;
    const char* executablePath = nullptr; // /proc/self/exe's target
    // glibc's __abort_msg (its assertion and heap-corruption texts), found at start.
    void* const* abortMessage = nullptr;
};

struct FLTContextWritable {
    std::atomic<int32_t> logFd{-1};
    std::atomic<bool> crashed{false};
    std::atomic<int32_t> crashingThread{0}; // tid of the thread recording the crash
    std::atomic<int32_t> recordClosed{0};   // futex word: 1 once the crash record is closed
    std::atomic<int32_t> setUp{0};          // futex word: 1 once the background start-up task ended
    std::atomic<int32_t> setUpThread{0};    // tid of the thread running that task
    FLTFile binaryImageFile;
    // FLTBinaryImageCount nodes of their own allocation, made by the background part of
    // the start-up (null until then): the thread that starts the kit does not fault in
    // their hundred kilobytes.
    std::atomic<FLTBinaryImageRuntimeNode*> binaryImages{nullptr};
    FLTUserLoggingWritableContext logging;
    // The documents folder the storage section describes, written by the background task
    // (reading it means reading the XDG configuration), empty without one. Last and not
    // initialised here, so that the thread that starts the kit does not touch its pages.
    char storagePath[4096];
};

struct FLTContext {
    FLTContextReadonly* readonly = nullptr;
    FLTContextWritable* writable = nullptr;
    FLTAllocator* allocator = nullptr;
};

extern FLTContext FLTContextGlobal;

// The capture configuration, filled by the crash-reporting controller.
struct FLTContextInitData {
    const char* apiKey = nullptr;
    void* urgentSubmission = nullptr;
    bool firstInstall = false;
    FLTCrashCallback crashCallback = nullptr;
    const char* customBundleIdentifier = nullptr;
    const char* reportPath = nullptr;
    const char* reportIdentifier = nullptr;
    const char* installIdentifier = nullptr;
    const char* betaToken = nullptr;
    uint32_t machExceptionMask = 0;
    bool errorReportingEnabled = true;
    bool customExceptionsEnabled = true;
    uint32_t maxCustomExceptions = 8;
    uint32_t errorLogBufferSize = 64 * 1000;
    uint32_t logBufferSize = 64 * 1000;
    uint32_t maxCustomKeys = 64;
};

// The whole start-up; nothing for a null configuration. Returns with the handlers
// installed and the context initialised; the image table, its file and the metadata
// record follow on the kit's start-up queue (FLTContextWaitUntilSetUp).
void FLTContextInitialize(const FLTContextInitData* config);
bool FLTContextIsInitialized();
// Waits until the background part of the start-up has ended; false after `timeout`.
// Healthy code only (tools and tests).
bool FLTContextWaitUntilSetUp(std::chrono::milliseconds timeout);
// The background part marks its end (wakes crash handlers waiting for it).
void FLTContextMarkSetUp();
// Async-signal-safe: a crash handler waits (futex, 2 s at most) for the background part
// of the start-up, unless it runs on that task's own thread, so that the record it writes
// finds the image table and the metadata record in place.
void FLTContextAwaitSetUp();
// Async-signal-safe: the first caller gets false and marks the crash; later ones true.
bool FLTContextMarkAndCheckIfCrashed();
bool FLTContextHasCrashed();
// Whether the thread recording the crash is the calling one (a fault inside the handler).
bool FLTContextCrashIsOnThisThread();
void FLTContextMarkHasCrashed();
bool FLTContextDebuggerAttached();
// Called once the crash record is closed: wakes threads that crashed second.
void FLTContextMarkRecordClosed();
// Whether the crash record has been closed.
bool FLTContextRecordIsClosed();
// A thread that crashed while another records: waits (at most 10 s) until the first
// record is closed, then ends the process with status 1 without running exit handlers.
[[noreturn]] void FLTContextParkSecondCrash();
bool FLTContextRecordMetadata(const char* rootPath, const FLTContextInitData* config);

// Copies a string into the read-only region (null for null).
const char* FLTDupString(const char* text);
// <directory>/<name> copied into the read-only region.
const char* FLTContextPath(const char* directory, const char* name);

// Seconds between image-table refreshes (injectable for tests before initialisation).
void FLTContextSetImageRefreshInterval(int milliseconds);

// The record-file names.
namespace FLTRecordNames {
inline constexpr const char* binaryImages = "binary_images.clsrecord";
inline constexpr const char* exception = "exception.clsrecord";
inline constexpr const char* customExceptionA = "custom_exception_a.clsrecord";
inline constexpr const char* customExceptionB = "custom_exception_b.clsrecord";
inline constexpr const char* signal = "signal.clsrecord";
inline constexpr const char* machException = "mach_exception.clsrecord";
inline constexpr const char* metadata = "metadata.clsrecord";
inline constexpr const char* errorsA = "errors_a.clsrecord";
inline constexpr const char* errorsB = "errors_b.clsrecord";
inline constexpr const char* internalIncrementalKV = "internal_incremental_kv.clsrecord";
inline constexpr const char* internalCompactedKV = "internal_compacted_kv.clsrecord";
inline constexpr const char* userIncrementalKV = "user_incremental_kv.clsrecord";
inline constexpr const char* userCompactedKV = "user_compacted_kv.clsrecord";
inline constexpr const char* logA = "log_a.clsrecord";
inline constexpr const char* logB = "log_b.clsrecord";
inline constexpr const char* sdkLog = "sdk.log";
} // namespace FLTRecordNames
