/*
 * Sends an exception to one of two places by its type and installs the terminate handler behind
 * the first. Types 1 and 2 go to FLTExceptionRecordCrash; the others become one "exception" line
 * in the A/B custom-exception files, with frames written while that line's hash is still open.
 * FLTExceptionInitialize needs FLTContextGlobal.writable in place, as it resets the exception
 * count there.
 */
#include "crashsdk/capture/FLTException.h"

#include "crashsdk/capture/FLTExceptionCrash.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/capture/FLTUserLogging.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <cxxabi.h>
#include <ctime>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void writeFrames(FLTFile* file, const QList<FLTStackFrame>& frames) {
    FLTFileWriteHashKey(file, "frames");
    FLTFileWriteArrayStart(file);
    for (const FLTStackFrame& frame : frames) {
        FLTFileWriteHashStart(file);
        FLTFileWriteHashEntryUInt64(file, "pc", frame.address);
        // Empty texts are left out, so a reader must treat these keys as optional; "pc", "offset"
        // and "line" are written for each frame, in decimal.
        if (!frame.symbol.isEmpty())
            FLTFileWriteHashEntryHexEncodedString(file, "symbol", frame.symbol.toUtf8().constData());
        FLTFileWriteHashEntryUInt64(file, "offset", frame.offset);
        if (!frame.library.isEmpty())
            FLTFileWriteHashEntryHexEncodedString(file, "library", frame.library.toUtf8().constData());
        if (!frame.fileName.isEmpty())
            FLTFileWriteHashEntryHexEncodedString(file, "file", frame.fileName.toUtf8().constData());
        FLTFileWriteHashEntryUInt64(file, "line", frame.lineNumber);
        FLTFileWriteHashEnd(file);
    }
    FLTFileWriteArrayEnd(file);
}

} // namespace

QByteArray FLTExceptionDemangleName(const char* mangled) {
    if (!mangled)
        return {};
    int status = 0;
    // With a null output buffer __cxa_demangle allocates the result with malloc, hence the free
    // below, which also accepts the null of a failed call.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QByteArray result = status == 0 && demangled ? QByteArray(demangled) : QByteArray(mangled);
    std::free(demangled);
    return result;
}

void FLTExceptionInitialize(FLTExceptionContext* context) {
    // The crash record opens its file in append mode, so a record left from an earlier run would
    // stay in front of the new one.
    if (!FLTUnlinkIfExists(context->path))
        FLTSDKLog("%s: Unable to reset the exception file %s\n", __func__, context->path);
    // Call this once: a second call would store FLTTerminateHandler as its own predecessor, which
    // the handler detects, and it then aborts without chaining to the earlier handler.
    context->previousHandler = std::set_terminate(FLTTerminateHandler);
    FLTContextGlobal.writable->logging.customExceptionCount = 0;
}

void FLTExceptionRecord(FLTExceptionType type, const char* name, const char* reason, const QList<FLTStackFrame>* frames,
                        bool attemptDelivery) {
    if (!FLTContextIsInitialized())
        return;
    const bool isCrash = type == FLTExceptionTypeObjectiveC || type == FLTExceptionTypeCpp;
    if (isCrash) {
        // The crash path (its own log lines); its frames are the recorded threads'.
        FLTExceptionRecordCrash(type, name, false, reason);
        return;
    }
    FLTSDKLog("%s: Recording an exception structure (%d, %d)\n", __func__, int(attemptDelivery), 0);
    FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    FLTUserLoggingWriteAndCheckABFiles(&readonly->logging.customExceptionStorage,
                                       &FLTContextGlobal.writable->logging.activeCustomExceptionFile, [&](FLTFile* file) {
                                           // Leaves the inner hash open, so "frames" becomes a
                                           // further key beside "time".
                                           FLTExceptionWriteLineStart(file, type, name, reason);
                                           if (frames && !frames->isEmpty())
                                               writeFrames(file, *frames);
                                           FLTExceptionWriteLineEnd(file);
                                       });
    FLTSDKLog("%s: Finished recording an exception structure\n", __func__);
}

void FLTExceptionCheckHandlers() {
    if (FLTContextDebuggerAttached())
        return;
    const std::terminate_handler current = std::get_terminate();
    if (current == FLTTerminateHandler)
        return;
    Dl_info info{};
    // dladdr can find the library but no symbol, so each name is checked separately before
    // printing.
    const bool found = ::dladdr(reinterpret_cast<void*>(current), &info) != 0;
    std::fprintf(stderr, "[Faultline:Crash] Warning: std::get_terminate is '%s' in '%s'\n",
                 found && info.dli_sname ? info.dli_sname : "unknown", found && info.dli_fname ? info.dli_fname : "unknown");
}

void FLTExceptionThrowCppTest() {
    // The literal is thrown as const char*, so the terminate handler's first match takes it and
    // this text becomes the reason.
    throw "Faultline C++ Test Exception";
}
