/*
 * Writes lines to standard error and to an optional sink, with one mutex keeping whole lines in
 * order across threads. debug() checks an atomic flag first, so suppressed lines never take the
 * lock.
 */
#include "crashsdk/base/KELLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace KELLog {

namespace {

std::atomic<bool> debugFlag{false};

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& sinkFunction() {
    static std::function<void(const QString&)> sink;
    return sink;
}

} // namespace

void setDebug(bool on) {
    debugFlag = on;
}

bool isDebug() {
    return debugFlag.load();
}

void log(const QString& line) {
    std::lock_guard lock(sinkMutex());
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    // The sink runs with the mutex held, so it must not call log() or setSink(), which would lock
    // it again.
    if (sinkFunction())
        sinkFunction()(line);
}

void debug(const QString& line) {
    if (isDebug())
        log(line);
}

void setSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(sinkMutex());
    sinkFunction() = std::move(sink);
}

} // namespace KELLog
