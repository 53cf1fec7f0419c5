#pragma once
// The unwinder's step-by-step trace lines (each instruction run, each register read,
// each address the scan looks at). A crash of many threads would write tens of thousands
// of them into "sdk.log" inside the handler, so they are written only while tracing is
// on; failures are always written. Crash path: a relaxed atomic read, nothing else.

#include "crashsdk/capture/FLTSDKLog.h"

#include <atomic>

inline std::atomic<bool> FLTUnwindTraceLines{false};

// Off unless turned on (tests and debugging).
inline void FLTUnwindSetTraceLines(bool on) {
    FLTUnwindTraceLines.store(on, std::memory_order_relaxed);
}

template <typename... Args>
void FLTUnwindTrace(const char* format, Args... args) {
    if (FLTUnwindTraceLines.load(std::memory_order_relaxed))
        FLTSDKLog(format, args...);
}
