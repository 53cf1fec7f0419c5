#include "crashsdk/capture/FLTExceptionCrash.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTDemangleType.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTHandler.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>
#include <cxxabi.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Used only by the thread that passed the crash gate: one record per process.
char demangledName[1024];
char recordBuffer[FLTFileBufferSize];

// The thrown object of the exception being handled: std::exception_ptr holds nothing
// but its address (the ABI's layout), and taking it only counts one more reference.
void* currentExceptionObject() {
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const std::exception_ptr current = std::current_exception();
    void* object = nullptr;
    std::memcpy(&object, static_cast<const void*>(&current), sizeof(object));
    return object;
}

// Whether a handler `catch (T)` with typeid(T) == `handler` would take an exception of
// `thrown` type at `object`, as the personality routine decides it; `adjusted` then
// points at what the handler would get (for a pointer type, the pointer's value).
bool wouldCatch(const std::type_info& handler, const std::type_info* thrown, void* object, void** adjusted) {
    void* candidate = object;
    if (thrown->__is_pointer_p())
        candidate = *static_cast<void**>(candidate);
    if (!handler.__do_catch(thrown, &candidate, 1))
        return false;
    *adjusted = candidate;
    return true;
}

// On the throwing thread, inside std::terminate. A plain handler would rethrow the exception and
// catch it by each kind in turn; a rethrow runs the unwinder, which may lock (libunwind
// does, when it stands in for libgcc's), so the kinds are matched here as those catch
// clauses would match them, without unwinding: nothing allocates or takes a lock, and the
// record goes through the crash path. A terminate that comes while another thread holds
// the allocator's or a queue's lock is recorded all the same.
void recordActiveException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) {
        FLTSDKLog("%s: no active exception\n", "FLTCatchAndRecordActiveException");
        return;
    }
    if (uintptr_t(type) < 4096) {
        FLTSDKLog("%s: Error: invalid parameter\n", "FLTCatchAndRecordActiveException");
        return;
    }
    const char* name = type->name();
    FLTSDKLog("%s: Recording exception of type '%s'\n", "FLTCatchAndRecordActiveException", name);
    void* const object = currentExceptionObject();
    const char* reason = "";
    void* caught = nullptr;
    if (!object) {
        // a foreign exception: no object to read
    } else if (wouldCatch(typeid(const char*), type, object, &caught))
        reason = static_cast<const char*>(caught);
    else if (wouldCatch(typeid(std::string), type, object, &caught))
        reason = static_cast<const std::string*>(caught)->c_str();
    else if (wouldCatch(typeid(std::exception), type, object, &caught))
        reason = static_cast<const std::exception*>(caught)->what();
    else if (wouldCatch(typeid(const std::exception*), type, object, &caught))
        reason = caught ? static_cast<const std::exception*>(caught)->what() : "";
    FLTExceptionRecordCrash(FLTExceptionTypeCpp, name, true, reason);
}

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

void FLTTerminateHandler() {
    FLTSDKLog("%s: C++ terminate handler invoked\n", __func__);
    const std::terminate_handler previous = FLTContextGlobal.readonly ? FLTContextGlobal.readonly->exception.previousHandler : nullptr;
    bool restored = false;
    if (previous == FLTTerminateHandler) {
        FLTSDKLog("%s: Error: original handler was set recursively\n", __func__);
    } else if (previous) {
        FLTSDKLog("%s: restoring pre-existing handler\n", __func__);
        if (std::set_terminate(previous) != FLTTerminateHandler) {
            FLTSDKLog("%s: handler has already been restored, aborting\n", __func__);
            std::abort();
        }
        restored = true;
    }
    recordActiveException();
    if (restored) {
        FLTSDKLog("%s: invoking pre-existing handler\n", __func__);
        previous();
    }
    FLTSDKLog("%s: aborting\n", __func__);
    std::abort();
}
