/*
 * Filters lines by level and hands each one that passes to the installed sink, or to stderr when
 * there is none.
 */
#include "Netvane/UPNPLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

std::atomic<int> gLevel{20};
std::mutex gSinkMutex;
UPNPLogSink gSink;

void write(int threshold, const QString& kind, const QString& message) {
    // A line passes while the level is below its threshold: at the initial 20, INFO (21) is
    // written and DEBUG (11) is not.
    if (gLevel.load(std::memory_order_relaxed) >= threshold)
        return;
    UPNPLogSink sink;
    {
        std::lock_guard lock(gSinkMutex);
        // Copied under the lock but called outside it, so a sink may log or install another sink
        // without deadlock.
        sink = gSink;
    }
    if (sink) {
        sink(kind, message);
        return;
    }
    const QByteArray line = u"UPNP [%1]: %2\n"_s.arg(kind, message).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

int UPNPLogLevel() { return gLevel.load(); }
void UPNPSetLogLevel(int level) { gLevel.store(level); }

void UPNPLogDebug(const QString& message) { write(11, u"DEBUG"_s, message); }
void UPNPLogInfo(const QString& message) { write(21, u"INFO"_s, message); }
void UPNPLogWarning(const QString& message) { write(31, u"WARNING"_s, message); }
void UPNPLogError(const QString& message) { write(41, u"ERROR"_s, message); }

void UPNPSetLogSink(UPNPLogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}
