#include "crashsdk/capture/FLTExceptionCrash.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTDemangleType.h"
#include "crashsdk/capture/FLTHandler.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Used only by the thread that passed the crash gate: one record per process.
char demangledName[1024];
char recordBuffer[FLTFileBufferSize];

} // namespace

const char* FLTExceptionTypeName(int type) {
    switch (type) {
    case 1: return "objective-c";
    case 2: return "c++";
    case 3: return "javascript";
    case 4: return "custom";
    default: return "unknown";
    }
}

void FLTExceptionWriteLineStart(FLTFile* file, int type, const char* name, const char* reason) {
    FLTFileWriteSectionStart(file, "exception");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "type", FLTExceptionTypeName(type));
    FLTFileWriteHashEntryHexEncodedString(file, "name", name);
    FLTFileWriteHashEntryHexEncodedString(file, "reason", reason);
    FLTFileWriteHashEntryUInt64(file, "time", uint64_t(::time(nullptr)));
}

void FLTExceptionWriteLineEnd(FLTFile* file) {
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTExceptionRecordCrash(int type, const char* name, bool demangle, const char* reason) {
    if (!FLTContextIsInitialized())
        return;
    FLTSDKLog("%s: Recording an exception structure (%d, %d)\n", "FLTExceptionRecord", 1, 1);
    if (FLTContextMarkAndCheckIfCrashed()) {
        if (FLTContextCrashIsOnThisThread()) {
            FLTSDKLog("%s: Error: crashed while recording the crash\n", __func__);
            return;
        }
        FLTSDKLog("%s: Error: aborting exception handler because crash has already occurred\n", __func__);
        FLTContextParkSecondCrash();
    }
    FLTContextAwaitSetUp();
    // The mangled name goes beside: a form the small demangler does not know stays mangled
    // in "name" until the report is processed on a later launch.
    const char* const mangled = demangle ? name : nullptr;
    if (demangle && name && FLTDemangleTypeName(name, demangledName, sizeof(demangledName)))
        name = demangledName;
    FLTFile file;
    if (!FLTFileInitWithPathAndBuffer(&file, FLTContextGlobal.readonly->exception.path, recordBuffer)) {
        FLTSDKLog("%s: Unable to open exception file\n", "__FLTExceptionRecord_block_invoke");
    } else {
        FLTExceptionWriteLineStart(&file, type, name, reason);
        if (mangled)
            FLTFileWriteHashEntryHexEncodedString(&file, FLTExceptionMangledNameKey, mangled);
        FLTExceptionWriteLineEnd(&file);
        FLTHandler(&file, int32_t(::syscall(SYS_gettid)), nullptr);
        FLTFileClose(&file);
    }
    FLTContextMarkRecordClosed();
    FLTHandlerAttemptImmediateSubmission();
    FLTSDKLog("%s: Finished recording an exception structure\n", "FLTExceptionRecord");
}
