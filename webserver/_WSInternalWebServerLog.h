#pragma once
// The embedded HTTP server's log: one process-wide threshold and one sink.
// Callable from any thread. Callers test the level before they format a message,
// so that a silenced line costs one comparison.

#include <QString>

#include <atomic>
#include <functional>

enum _WSInternalWebServerLogLevel {
    kWSLogLevel_Debug = 0,
    kWSLogLevel_Verbose = 1,
    kWSLogLevel_Info = 2,
    kWSLogLevel_Warning = 3,
    kWSLogLevel_Error = 4,
    kWSLogLevel_Exception = 5,
};

// A message of level L is written only when the threshold is at most L. Initially 2.
extern std::atomic<int> _WSInternalWebServerLogThreshold;

// The sink: writes "[LEVEL] message" to standard error, only when standard error is a
// terminal (asked once per process), and hands the line to the capture hook if one is set.
void _WSInternalWebServerLog(int level, const QString& message);

// Whether a line of `level` passes the threshold and would reach standard error or the hook.
bool _WSInternalWebServerLogHasOutput();
inline bool _WSInternalWebServerLogEnabled(int level) {
    return _WSInternalWebServerLogThreshold.load(std::memory_order_relaxed) <= level &&
           _WSInternalWebServerLogHasOutput();
}

// Formats and writes a line only when its level passes the threshold.
template <typename MakeMessage>
inline void _WSInternalWebServerLogLazy(int level, MakeMessage&& makeMessage) {
    if (_WSInternalWebServerLogEnabled(level))
        _WSInternalWebServerLog(level, makeMessage());
}

// Diagnostics: receives every line that passes the threshold, whatever standard error is.
// Set it before the server starts and clear it after it stops.
using _WSInternalWebServerLogHook = std::function<void(int level, const QString& message)>;
void _WSInternalWebServerSetLogHook(_WSInternalWebServerLogHook hook);

#define WS_LOG_AT(level, ...) _WSInternalWebServerLogLazy((level), [&]() -> QString { return __VA_ARGS__; })
#define WS_LOG_VERBOSE(...) WS_LOG_AT(kWSLogLevel_Verbose, __VA_ARGS__)
#define WS_LOG_INFO(...) WS_LOG_AT(kWSLogLevel_Info, __VA_ARGS__)
#define WS_LOG_WARNING(...) WS_LOG_AT(kWSLogLevel_Warning, __VA_ARGS__)
#define WS_LOG_ERROR(...) WS_LOG_AT(kWSLogLevel_Error, __VA_ARGS__)
#define WS_LOG_EXCEPTION(...) WS_LOG_AT(kWSLogLevel_Exception, __VA_ARGS__)
