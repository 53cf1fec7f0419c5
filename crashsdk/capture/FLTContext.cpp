#include "crashsdk/capture/FLTContext.h"

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTHost.h"
#include "crashsdk/capture/FLTProcess.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/capture/FLTSignal.h"
#include "crashsdk/capture/FLTThreadCapture.h"
#include "crashsdk/capture/FLTUserLogging.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/base/KELBundle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::shared_ptr<kel::DispatchQueue> makeQueue(const char* label) {
    return kel::DispatchQueue::create(QString::fromLatin1(label));
}

// The image table's memory, reserved at start and made into nodes in the background.
void* imageTableMemory = nullptr;

void* allocate(size_t size, int region) {
    return FLTAllocatorSafeAllocate(FLTContextGlobal.allocator, size, region);
}

// The writable region holds the signal stack, the writable context and the image table
// (with room for the alignment of each).
static_assert(FLTSignalStackSize + sizeof(FLTContextWritable) + sizeof(FLTBinaryImageRuntimeNode) * FLTBinaryImageCount +
                  3 * 16 <=
              FLTContextWritableSize);

// The mapping comes zeroed from the kernel and the contexts' members all have
// initialisers, so nothing is cleared by hand: the pages of the signal stack stay
// untouched until a handler runs on them.
void baseInit() {
    FLTLoggingQueue();
    FLTBinaryImagesQueue();
    FLTExceptionQueue();
    FLTContext& context = FLTContextGlobal;
    context.allocator = FLTAllocatorCreate(FLTContextWritableSize, FLTContextReadonlySize);
    context.readonly = new (allocate(sizeof(FLTContextReadonly), FLTAllocationReadonly)) FLTContextReadonly;
    context.readonly->signalStack = allocate(FLTSignalStackSize, FLTAllocationWritable);
    context.writable = new (allocate(sizeof(FLTContextWritable), FLTAllocationWritable)) FLTContextWritable;
    imageTableMemory = allocate(sizeof(FLTBinaryImageRuntimeNode) * FLTBinaryImageCount, FLTAllocationWritable);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void loggingStep(const FLTContextInitData& config, const char* dir) {
    FLTUserLoggingReadonlyContext& logging = FLTContextGlobal.readonly->logging;
    FLTUserLoggingWritableContext& counts = FLTContextGlobal.writable->logging;
    logging.errorStorage = {FLTContextPath(dir, FLTRecordNames::errorsA), FLTContextPath(dir, FLTRecordNames::errorsB), 0,
                            config.errorReportingEnabled ? config.maxCustomExceptions : 0, false, &counts.errorCount};
    logging.logStorage = {FLTContextPath(dir, FLTRecordNames::logA), FLTContextPath(dir, FLTRecordNames::logB),
                          config.logBufferSize, 0, true, nullptr};
    logging.customExceptionStorage = {FLTContextPath(dir, FLTRecordNames::customExceptionA),
                                      FLTContextPath(dir, FLTRecordNames::customExceptionB), 0,
                                      config.maxCustomExceptions, false, &counts.customExceptionCount};
    logging.userKVStorage = {FLTContextPath(dir, FLTRecordNames::userIncrementalKV),
                             FLTContextPath(dir, FLTRecordNames::userCompactedKV), 64, config.maxCustomKeys};
    logging.internalKVStorage = {FLTContextPath(dir, FLTRecordNames::internalIncrementalKV),
                                 FLTContextPath(dir, FLTRecordNames::internalCompactedKV), 64, 32};
    FLTUserLoggingInit(&logging, &counts);
}

// Arms the capture on the calling thread: a few system calls each (unlink, sigaction,
// sigaltstack, set_terminate), so that a crash after FLTContextInitialize returns is
// caught.
void captureSteps(const FLTContextInitData& config, const char* dir) {
    FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    readonly->signal.path = FLTContextPath(dir, FLTRecordNames::signal);
    readonly->exception.path = FLTContextPath(dir, FLTRecordNames::exception);
    readonly->exception.customExceptionLimit = config.customExceptionsEnabled ? config.maxCustomExceptions : 0;
    readonly->abortMessage = static_cast<void* const*>(::dlsym(RTLD_DEFAULT, "__abort_msg"));
    // The alternate stack belongs to the calling thread.
    FLTSignalInstallAltStack(&readonly->signal);
    kel::setWorkerStartHook(FLTWorkerThreadStart);
    FLTThreadCaptureInitialize();
    FLTSignalInitialize(&readonly->signal);
    FLTExceptionInitialize(&readonly->exception);
}

// What a crash record needs beside the handlers, written on the kit's start-up queue
// while the caller goes on: the image table and its file, the storage path, the metadata
// record. A crash meanwhile waits for it (FLTContextAwaitSetUp), so its report is whole.
void backgroundSteps(const FLTContextInitData& config) {
    FLTContextWritable* writable = FLTContextGlobal.writable;
    writable->setUpThread.store(int32_t(::syscall(SYS_gettid)));
    if (imageTableMemory)
        writable->binaryImages.store(new (imageTableMemory) FLTBinaryImageRuntimeNode[FLTBinaryImageCount]);
    FLTHostInitializeStoragePath();
    FLTBinaryImageInit();
    FLTContextRecordMetadata(config.reportPath ? config.reportPath : ".", &config);
    FLTContextMarkSetUp();
}

} // namespace

// The kit's queues are never destroyed, like the threads that run their work: a task of
// the start-up queue may still hand work to one while the process's statics go.
kel::DispatchQueue& FLTLoggingQueue() {
    static auto* const queue = new std::shared_ptr<kel::DispatchQueue>(makeQueue("com.faultline.mac.logging"));
    return **queue;
}

std::shared_ptr<kel::DispatchQueue> FLTBinaryImagesQueuePointer() {
    static auto* const queue = new std::shared_ptr<kel::DispatchQueue>(makeQueue("com.faultline.mac.binary-images"));
    return *queue;
}

kel::DispatchQueue& FLTBinaryImagesQueue() {
    return *FLTBinaryImagesQueuePointer();
}

kel::DispatchQueue& FLTExceptionQueue() {
    static auto* const queue = new std::shared_ptr<kel::DispatchQueue>(makeQueue("com.faultline.mac.exception"));
    return **queue;
}

const char* FLTDupString(const char* text) {
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(FLTAllocatorSafeAllocate(FLTContextGlobal.allocator, length, FLTAllocationReadonly));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

const char* FLTContextPath(const char* directory, const char* name) {
    const QByteArray path = QByteArray(directory) + '/' + name;
    return FLTDupString(path.constData());
}

void FLTContextInitialize(const FLTContextInitData* config) {
    if (!config || FLTContextGlobal.readonly)
        return;
    baseInit();
    FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    const char* dir = config->reportPath ? config->reportPath : ".";
    readonly->logPath = FLTContextPath(dir, FLTRecordNames::sdkLog);
    if (!FLTUnlinkIfExists(readonly->logPath))
        std::fprintf(stderr, "[Faultline:Crash] Unable to write initialize SDK write paths %s\n", std::strerror(errno));
    readonly->debuggerAttached = FLTProcessDebuggerAttached();
    readonly->urgentSubmission = config->urgentSubmission;
    readonly->crashCallback = config->crashCallback;
    readonly->firstInstall = config->firstInstall;
    FLTHostInitialize();
    readonly->binaryImagePath = FLTContextPath(dir, FLTRecordNames::binaryImages);
    loggingStep(*config, dir);
    if (readonly->debuggerAttached)
        FLTSDKLog("%s: Debugger present - not installing handlers\n", __func__);
    else
        captureSteps(*config, dir);
    // The background task keeps its own copies of the caller's texts, in the read-only region.
    FLTContextInitData copy = *config;
    for (const char** text : {&copy.apiKey, &copy.customBundleIdentifier, &copy.reportPath, &copy.reportIdentifier,
                              &copy.installIdentifier, &copy.betaToken})
        *text = FLTDupString(*text);
    // Every read-only field is set: the handlers may record from here on.
    readonly->initialized = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!FLTAllocatorProtect(FLTContextGlobal.allocator))
        FLTSDKLog("%s: Error: Memory protection failed\n", "FLTContextInitialize_block_invoke");
    kel::runAtStartUp([copy] { backgroundSteps(copy); });
}

bool FLTContextWaitUntilSetUp(std::chrono::milliseconds timeout) {
    FLTContextWritable* writable = FLTContextGlobal.writable;
    if (!writable)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (writable->setUp.load() == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
        ::syscall(SYS_futex, &writable->setUp, FUTEX_WAIT, 0, &wait, nullptr, 0);
    }
    return true;
}

bool FLTContextRecordMetadata(const char* rootPath, const FLTContextInitData* config) {
    const QByteArray path = QByteArray(rootPath) + '/' + FLTRecordNames::metadata;
    if (!FLTUnlinkIfExists(path.constData()))
        FLTSDKLog("%s: Unable to unlink existing metadata file %s\n", __func__, path.constData());
    FLTFile file;
    if (!FLTFileInitWithPath(&file, path.constData(), false)) {
        FLTSDKLog("%s: Unable to open metadata file %s\n", __func__, path.constData());
        FLTSDKLog("%s: Unable to record context metadata\n", __func__);
        return false;
    }
    FLTFileWriteSectionStart(&file, "identity");
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryString(&file, "generator", "Faultline Mac SDK/3.7.0");
    FLTFileWriteHashEntryString(&file, "build_version", "102");
    FLTFileWriteHashEntryString(&file, "display_version", "3.7.0");
    FLTFileWriteHashEntryString(&file, "api_key", config->apiKey);
    FLTFileWriteHashEntryUInt64(&file, "started_at", uint64_t(::time(nullptr)));
    FLTFileWriteHashEntryString(&file, "session_id", config->reportIdentifier);
    FLTFileWriteHashEntryString(&file, "install_id", config->installIdentifier);
    FLTFileWriteHashEntryString(&file, "beta_token", config->betaToken);
    FLTFileWriteHashEnd(&file);
    FLTFileWriteSectionEnd(&file);

    FLTHostRecordInfo(&file);

    FLTFileWriteSectionStart(&file, "application");
    FLTFileWriteHashStart(&file);
    const auto text = [&](const char* key, const QString& value) {
        FLTFileWriteHashEntryString(&file, key, value.isNull() ? nullptr : value.toUtf8().constData());
    };
    text("bundle_id", KELBundle::bundleIdentifier());
    FLTFileWriteHashEntryString(&file, "custom_bundle_id", config->customBundleIdentifier);
    text("build_version", KELApplicationGetBundleVersion());
    text("display_version", KELApplicationGetShortVersion());
    FLTFileWriteHashEntryString(&file, "extension_id", nullptr);
    FLTFileWriteHashEnd(&file);
    FLTFileWriteSectionEnd(&file);

    if (!FLTBinaryImageRecordMainExecutable(&file))
        FLTSDKLog("%s: Unable to write out executable metadata\n", __func__);
    return FLTFileClose(&file);
}
