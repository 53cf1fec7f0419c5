#include "crashsdk/reports/FLTProcessReportOperation.h"

#include "crashsdk/capture/FLTFile.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/reports/FLTDemangleOperation.h"
#include "crashsdk/reports/FLTSymbolicationOperation.h"

#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void logSkip(const char* what, const QString& path) {
    FLTSDKLog("%s: Error: %s in %s, skipped\n", "threadArrayFromFile", what, QFile::encodeName(path).constData());
}

// One thread's frames, or nothing when the thread is malformed.
std::optional<FLTThreadFrames> framesOfThread(const QVariant& thread) {
    if (thread.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant stacktrace = thread.toMap().value(u"stacktrace"_s);
    if (stacktrace.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList addresses = stacktrace.toList();
    if (addresses.size() > FLTProcessReportOperation::maximumFrames)
        return std::nullopt;
    FLTThreadFrames frames;
    frames.reserve(addresses.size());
    for (const QVariant& address : addresses) {
        if (address.typeId() != QMetaType::ULongLong)
            return std::nullopt;
        frames.append(FLTStackFrame::stackFrameWithAddress(address.toULongLong()));
    }
    return frames;
}

void runOperation(FLTThreadArrayOperation& operation, FLTThreadArray& threads) {
    operation.setThreadArray(threads);
    operation.start();
    threads = operation.threadArray();
}

} // namespace

FLTProcessReportOperation::FLTProcessReportOperation(std::shared_ptr<FLTInternalReport> report,
                                                     std::shared_ptr<FLTSymbolResolver> resolver)
    : report_(std::move(report)),
      resolver_(std::move(resolver)) {}

std::optional<FLTThreadArray> FLTProcessReportOperation::threadArrayFromValue(const QVariant& threads,
                                                                             const QString& path) {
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
        array.append(frames.value_or(FLTThreadFrames()));
    }
    return array;
}

std::optional<FLTThreadArray> FLTProcessReportOperation::threadArrayFromFile(const QString& path) {
    const std::optional<QVariantList> entries = FLTFileReadSections(path, false, [](const QVariant& line) {
        const QVariantMap map = line.toMap();
        return map.contains(u"threads"_s) ? map.value(u"threads"_s) : QVariant();
    });
    if (!entries || entries->isEmpty())
        return std::nullopt;
    return threadArrayFromValue(entries->front(), path);
}

bool FLTProcessReportOperation::symbolicateFile(const QString& path, const std::shared_ptr<FLTSymbolResolver>& resolver) {
    std::optional<FLTThreadArray> threads = threadArrayFromFile(path);
    if (!threads)
        return false;
    FLTSymbolicationOperation symbolication;
    symbolication.setSymbolResolver(resolver);
    FLTDemangleOperation demangling;
    FLTSerializeSymbolicatedFramesOperation serialization(path + u".symbolicated"_s);
    runOperation(symbolication, *threads);
    runOperation(demangling, *threads);
    runOperation(serialization, *threads);
    return true;
}

void FLTProcessReportOperation::main() {
    if (!resolver_ || !resolver_->loadBinaryImagesFromFile(binaryImagePath()))
        return;
    report_->enumerateSymbolicatableFilesInContent([this](const QString& path) {
        if (QFile::exists(path))
            symbolicateFile(path, resolver_);
    });
}

void FLTSerializeSymbolicatedFramesOperation::main() {
    FLTFile file;
    if (!FLTFileInitWithPathMode(&file, QFile::encodeName(outputPath_).constData(), false, true)) {
        std::fprintf(stderr, "[Faultline:Crash:Symbolication] Failed to create output file\n");
        return;
    }
    FLTFileWriteSectionStart(&file, "threads");
    FLTFileWriteArrayStart(&file);
    for (const FLTThreadFrames& thread : threadArray()) {
        FLTFileWriteArrayStart(&file);
        for (const FLTStackFrame& frame : thread) {
            const QByteArray symbol = frame.symbol.toUtf8();
            const QByteArray library = frame.library.toUtf8();
            FLTFileWriteHashStart(&file);
            FLTFileWriteHashEntryString(&file, "symbol", frame.symbol.isNull() ? nullptr : symbol.constData());
            FLTFileWriteHashEntryUInt64(&file, "offset", frame.offset);
            FLTFileWriteHashEntryString(&file, "library", frame.library.isNull() ? nullptr : library.constData());
            FLTFileWriteHashEnd(&file);
        }
        FLTFileWriteArrayEnd(&file);
    }
    FLTFileWriteArrayEnd(&file);
    FLTFileWriteSectionEnd(&file);
    FLTFileClose(&file);
}
