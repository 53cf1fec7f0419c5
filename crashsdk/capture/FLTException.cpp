#include "crashsdk/capture/FLTException.h"

#include "crashsdk/capture/FLTHandler.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/capture/FLTUserLogging.h"

#include <cstdlib>
#include <cxxabi.h>
#include <ctime>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs `block` on the calling thread once every earlier task of `queue` has run, with
// the queue held meanwhile: the thread that threw stays the crashed thread.
void runSeriallyOnCaller(kel::DispatchQueue& queue, const std::function<void()>& block) {
    if (kel::currentQueueLabel() == queue.label()) {
        block();
        return;
    }
    std::promise<void> reached;
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    queue.async([&reached, finished] {
        reached.set_value();
        finished.wait();
    });
    reached.get_future().wait();
    block();
    done.set_value();
}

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

void writeExceptionLine(FLTFile* file, int type, const char* name, const char* reason, const QList<FLTStackFrame>* frames) {
    FLTFileWriteSectionStart(file, "exception");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "type", FLTExceptionTypeName(type));
    FLTFileWriteHashEntryHexEncodedString(file, "name", name);
    FLTFileWriteHashEntryHexEncodedString(file, "reason", reason);
    FLTFileWriteHashEntryUInt64(file, "time", uint64_t(::time(nullptr)));
    if (frames && !frames->isEmpty())
        writeFrames(file, *frames);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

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
    FLTSDKLog("%s: Recording exception of type '%s'\n", "FLTCatchAndRecordActiveException", type->name());
    const QByteArray name = FLTExceptionDemangleName(type->name());
    const auto record = [&](const char* reason) {
        FLTExceptionRecord(FLTExceptionTypeCpp, name.constData(), reason, nullptr, true);
    };
    try {
        throw;
    } catch (const char* text) {
        record(text);
    } catch (const std::string& text) {
        record(text.c_str());
    } catch (const std::exception& exception) {
        record(exception.what());
    } catch (const std::exception* exception) {
        record(exception ? exception->what() : "");
    } catch (...) {
        record("");
    }
}

} // namespace

const char* FLTExceptionTypeName(int type) {
    switch (type) {
    case FLTExceptionTypeObjectiveC: return "objective-c";
    case FLTExceptionTypeCpp: return "c++";
    case FLTExceptionTypeJavascript: return "javascript";
    case FLTExceptionTypeCustom: return "custom";
    default: return "unknown";
    }
}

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
    FLTSDKLog("%s: Recording an exception structure (%d, %d)\n", __func__, int(attemptDelivery), int(isCrash));
    if (isCrash) {
        runSeriallyOnCaller(FLTExceptionQueue(), [&] {
            FLTFile file;
            char buffer[FLTFileBufferSize];
            if (!FLTFileInitWithPathAndBuffer(&file, FLTContextGlobal.readonly->exception.path, buffer)) {
                FLTSDKLog("%s: Unable to open exception file\n", "__FLTExceptionRecord_block_invoke");
                return;
            }
            writeExceptionLine(&file, type, name, reason, frames);
            FLTHandler(&file, int32_t(::syscall(SYS_gettid)), nullptr);
            FLTFileClose(&file);
        });
        if (attemptDelivery)
            FLTHandlerAttemptImmediateSubmission();
    } else {
        FLTContextReadonly* readonly = FLTContextGlobal.readonly;
        FLTUserLoggingWriteAndCheckABFiles(&readonly->logging.customExceptionStorage,
                                           &FLTContextGlobal.writable->logging.activeCustomExceptionFile,
                                           [&](FLTFile* file) { writeExceptionLine(file, type, name, reason, frames); });
    }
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
