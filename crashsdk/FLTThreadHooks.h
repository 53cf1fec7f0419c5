#pragma once
// What the application's own thread layers call so that crashes on their threads are
// recorded well: a new worker thread asks for its own signal stack (256 KiB and a guard
// page, mapped when the thread starts, returned when it ends), and a thread names the
// queue whose work it runs (nullptr when it leaves it; the text must stay valid until
// then). Both are cheap and thread-safe.

#include "crashsdk/CrashSDKExport.h"

extern "C" {
CRASHSDK_EXPORT void FLTWorkerThreadStart();
CRASHSDK_EXPORT void FLTThreadLabelHook(const char* label);
}
