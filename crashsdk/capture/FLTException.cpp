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

QByteArray FLTExceptionDemangleName(const char* mangled) {
    if (!mangled)
        return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QByteArray result = status == 0 && demangled ? QByteArray(demangled) : QByteArray(mangled);
    std::free(demangled);
    return result;
}

void FLTExceptionInitialize(FLTExceptionContext* context) {
    if (!FLTUnlinkIfExists(context->path))
        FLTSDKLog("%s: Unable to reset the exception file %s\n", __func__, context->path);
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
                                           FLTExceptionWriteLineStart(file, type, name, reason);
                                           if (frames && !frames->isEmpty())
                                               writeFrames(file, *frames);
                                           FLTExceptionWriteLineEnd(file);
                                       });
    FLTSDKLog("%s: Finished recording an exception structure\n", __func__);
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

void FLTExceptionCheckHandlers() {
    if (FLTContextDebuggerAttached())
        return;
    const std::terminate_handler current = std::get_terminate();
    if (current == FLTTerminateHandler)
        return;
    Dl_info info{};
    const bool found = ::dladdr(reinterpret_cast<void*>(current), &info) != 0;
    std::fprintf(stderr, "[Faultline:Crash] Warning: std::get_terminate is '%s' in '%s'\n",
                 found && info.dli_sname ? info.dli_sname : "unknown", found && info.dli_fname ? info.dli_fname : "unknown");
}

void FLTExceptionThrowCppTest() {
    throw "Faultline C++ Test Exception";
}
