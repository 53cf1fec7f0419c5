/*
 * Passes each log line first to an optional hook, then to standard error when that is a terminal.
 * The threshold is defined here, but the sink does not test it, so callers must do so first. One
 * mutex covers both replacing the hook and calling it.
 */
#include "webserver/_WSInternalWebServerLog.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

std::atomic<int> _WSInternalWebServerLogThreshold{kWSLogLevel_Info};

namespace {

const char* levelName(int level) {
    static const char* const names[] = {"DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR", "EXCEPTION"};
    return level >= 0 && level <= 5 ? names[level] : "";
}

bool standardErrorIsTerminal() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

_WSInternalWebServerLogHook& hook() {
    static _WSInternalWebServerLogHook instance;
    return instance;
}

// Mirrors whether a hook is set, so that the test before each line takes no lock.
std::atomic<bool> hookIsSet{false};

} // namespace

bool _WSInternalWebServerLogHasOutput() {
    return standardErrorIsTerminal() || hookIsSet.load(std::memory_order_relaxed);
}

void _WSInternalWebServerSetLogHook(_WSInternalWebServerLogHook newHook) {
    std::lock_guard lock(hookMutex());
    hookIsSet = static_cast<bool>(newHook);
    hook() = std::move(newHook);
}

void _WSInternalWebServerLog(int level, const QString& message) {
    {
        // The mutex is held during the call and is not recursive, so a hook must not log.
        std::lock_guard lock(hookMutex());
        if (hook())
            hook()(level, message);
    }
    if (!standardErrorIsTerminal())
        return;
    std::fprintf(stderr, "[%s] %s\n", levelName(level), message.toUtf8().constData());
}
