#pragma once
// Exception capture: a C++ terminate handler that records the active exception (its
// demangled type and its text) with the whole process into "exception.clsrecord", and
// the writer of non-fatal custom and script exceptions (rotating A/B files).
//
// The terminate handler runs on the throwing thread and records through the crash path
// (FLTExceptionCrash.h: the crash gate, preallocated buffers, no allocation, no lock);
// custom exceptions are written on the logging queue.

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTExceptionCrash.h"
#include "crashsdk/capture/FLTStackFrame.h"

#include <QList>

enum FLTExceptionType { FLTExceptionTypeObjectiveC = 1, FLTExceptionTypeCpp = 2, FLTExceptionTypeJavascript = 3, FLTExceptionTypeCustom = 4 };

void FLTExceptionInitialize(FLTExceptionContext* context);
// Types 1 and 2 are crashes: recorded through the crash path with the whole process
// (their frames are the recorded threads', `frames` is not written); types 3 and 4 go to
// the custom-exception pair with `frames`.
void FLTExceptionRecord(FLTExceptionType type, const char* name, const char* reason, const QList<FLTStackFrame>* frames,
                        bool attemptDelivery);
void FLTTerminateHandler();
// Start-up warnings (a terminate handler other than ours), silent under a debugger.
void FLTExceptionCheckHandlers();
[[noreturn]] void FLTExceptionThrowCppTest();
// The demangled form of a C++ type or symbol name (the name itself when it is not one).
QByteArray FLTExceptionDemangleName(const char* mangled);

