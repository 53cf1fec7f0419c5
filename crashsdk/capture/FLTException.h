#pragma once
// Exception capture: a C++ terminate handler that records the active exception (its
// demangled type and its text) with the whole process into "exception.clsrecord", and
// the writer of non-fatal custom and script exceptions (rotating A/B files).
//
// The terminate handler runs on the throwing thread; crash exceptions are recorded
// serially (the exception queue, whose blocks run on the calling thread as a
// synchronous dispatch would), custom ones on the logging queue.

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTStackFrame.h"

#include <QList>

enum FLTExceptionType { FLTExceptionTypeObjectiveC = 1, FLTExceptionTypeCpp = 2, FLTExceptionTypeJavascript = 3, FLTExceptionTypeCustom = 4 };

void FLTExceptionInitialize(FLTExceptionContext* context);
void FLTExceptionRecord(FLTExceptionType type, const char* name, const char* reason, const QList<FLTStackFrame>* frames,
                        bool attemptDelivery);
void FLTTerminateHandler();
// Start-up warnings (a terminate handler other than ours), silent under a debugger.
void FLTExceptionCheckHandlers();
[[noreturn]] void FLTExceptionThrowCppTest();
// The demangled form of a C++ type or symbol name (the name itself when it is not one).
QByteArray FLTExceptionDemangleName(const char* mangled);
// The type text of the record: "objective-c", "c++", "javascript", "custom", "unknown".
const char* FLTExceptionTypeName(int type);
