#pragma once
// Processing of one report of an earlier run: the uncaught exception's type named as the
// demangler names it, and, beside each crash record that holds stack traces, a
// "<record>.symbolicated" file naming each frame's symbol, offset and
// library. Records of an earlier run may be torn or foreign: a record whose "threads" is
// not a list (or lists more than 4,096 threads) is skipped, and so is a thread that is not
// an object or whose "stacktrace" is not a list of at most 512 unsigned numbers (it keeps
// its place, empty, so that thread indices still match); each skip is one SDK-log line
// naming the file. Runs synchronously on the caller's thread (the work queue).

#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTSymbolResolver.h"
#include "crashsdk/reports/FLTThreadArrayOperation.h"

#include <memory>
#include <optional>

class FLTProcessReportOperation : public kel::Operation {
public:
    static constexpr qsizetype maximumThreads = 4096;
    static constexpr qsizetype maximumFrames = 512;

    FLTProcessReportOperation(std::shared_ptr<FLTInternalReport> report, std::shared_ptr<FLTSymbolResolver> resolver);

    [[nodiscard]] const std::shared_ptr<FLTInternalReport>& report() const { return report_; }
    [[nodiscard]] const std::shared_ptr<FLTSymbolResolver>& symbolResolver() const { return resolver_; }
    [[nodiscard]] QString binaryImagePath() const { return report_->binaryImagePath(); }

    // The record's threads, or nothing when it has no usable "threads" line.
    [[nodiscard]] static std::optional<FLTThreadArray> threadArrayFromFile(const QString& path);
    // The thread array of a parsed "threads" value (the reader behind threadArrayFromFile).
    [[nodiscard]] static std::optional<FLTThreadArray> threadArrayFromValue(const QVariant& threads, const QString& path);
    static bool symbolicateFile(const QString& path, const std::shared_ptr<FLTSymbolResolver>& resolver);
    // Names the uncaught exception of the record at `path` by its demangled type where the
    // crash left it mangled (the terminate handler demangles only the common forms, without
    // allocating, and records the mangled name beside it): the "name" of each such
    // "exception" line is replaced, every other byte kept, and the file rewritten under a
    // dot name and renamed over it. False when nothing was changed.
    static bool demangleExceptionNames(const QString& path);
    // Whether a record of the report lacks a whole "<record>.symbolicated" beside it (a
    // start that ended, or a disk that filled, midway; or an older file cut short).
    [[nodiscard]] static bool needsSymbolication(const FLTInternalReport& report);

    void main() override;

private:
    const std::shared_ptr<FLTInternalReport> report_;
    const std::shared_ptr<FLTSymbolResolver> resolver_;
};

// Writes a thread array as the "threads" section of a record file at `outputPath`: one
// list per thread of {"symbol", "offset", "library"} objects (a missing name as null).
class FLTSerializeSymbolicatedFramesOperation : public FLTThreadArrayOperation {
public:
    explicit FLTSerializeSymbolicatedFramesOperation(QString outputPath)
        : outputPath_(std::move(outputPath)) {}
    [[nodiscard]] const QString& outputPath() const { return outputPath_; }
    void main() override;

private:
    QString outputPath_;
};
