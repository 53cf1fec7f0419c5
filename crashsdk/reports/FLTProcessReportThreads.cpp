// Reading the threads of an earlier run's crash record, apart from the operations that
// use them, so that the reader alone can be fuzzed.
#include "crashsdk/reports/FLTProcessReportOperation.h"

#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

void logSkip(const char* what, const QString& path) {
    FLTSDKLog("%s: Error: %s in %s, skipped\n", "threadArrayFromFile", what, QFile::encodeName(path).constData());
}

// One thread's frames, or nothing when the thread is malformed.
std::optional<FLTThreadFrames> framesOfThread(const QVariant& thread) {
    // A thread is taken whole or not at all: one bad address rejects all its frames, since a stack
    // with a gap would mislead.
    if (thread.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant stacktrace = thread.toMap().value(u"stacktrace"_s);
    // A missing "stacktrace" key yields an invalid QVariant, which fails this type check too.
    if (stacktrace.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList addresses = stacktrace.toList();
    // 512 addresses still pass; 513 reject the thread, and nothing is cut to fit.
    if (addresses.size() > FLTProcessReportOperation::maximumFrames)
        return std::nullopt;
    FLTThreadFrames frames;
    frames.reserve(addresses.size());
    for (const QVariant& address : addresses) {
        // The exact type is checked because toULongLong() would also convert strings, doubles and
        // negative numbers into plausible but wrong addresses.
        if (address.typeId() != QMetaType::ULongLong)
            return std::nullopt;
        frames.append(FLTStackFrame::stackFrameWithAddress(address.toULongLong()));
    }
    return frames;
}

} // namespace

std::optional<FLTThreadArray> FLTProcessReportOperation::threadArrayFromValue(const QVariant& threads,
                                                                             const QString& path) {
    // A wrong type or an excessive count rejects the whole record, whereas a malformed thread
    // further down costs only its own frames.
    if (threads.typeId() != QMetaType::QVariantList) {
        logSkip("threads is not an array", path);
        return std::nullopt;
    }
    const QVariantList list = threads.toList();
    if (list.size() > maximumThreads) {
        logSkip("too many threads", path);
        return std::nullopt;
    }
    FLTThreadArray array;
    array.reserve(list.size());
    for (const QVariant& thread : list) {
        std::optional<FLTThreadFrames> frames = framesOfThread(thread);
        if (!frames)
            logSkip("malformed thread", path);
        // With a malformed second thread, three threads become [frames, empty, frames], so the
        // third keeps index 2.
        array.append(frames.value_or(FLTThreadFrames()));
    }
    return array;
}

std::optional<FLTThreadArray> FLTProcessReportOperation::threadArrayFromFile(const QString& path) {
    const std::optional<QVariantList> entries = FLTFileReadSections(path, false, [](const QVariant& line) {
        const QVariantMap map = line.toMap();
        return map.contains(u"threads"_s) ? map.value(u"threads"_s) : QVariant();
    });
    // The emptiness check must come before front(). Of several entries only the first is used.
    if (!entries || entries->isEmpty())
        return std::nullopt;
    return threadArrayFromValue(entries->front(), path);
}

