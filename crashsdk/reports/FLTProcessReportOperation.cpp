/*
 * Repairs the exception name in a crash record, then turns the raw thread addresses of each record
 * into a readable file beside it. main does the name first and the stacks second. For one record,
 * a single thread array passes through three operations in turn: symbols are looked up, their
 * names demangled, and the result written out. needsSymbolication later judges from those output
 * files whether the work has to be done again. Both rewrites go through
 * FLTFileManager::writeAtomically, whose callback reports by its return value whether the
 * temporary file is whole.
 */
#include "crashsdk/reports/FLTProcessReportOperation.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTExceptionCrash.h"
#include "crashsdk/capture/FLTFile.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/reports/FLTDemangleOperation.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTSymbolicationOperation.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Reading the array back right after start() works because the operation has run to its end on
// this thread by then. The caller's array then holds this stage's output, ready for the next
// stage.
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

// True says that the record's threads could be read. A failed write of the output is only reported
// by the serializing operation, so callers that need to know whether the output exists must look
// for the file, as needsSymbolication does.
bool FLTProcessReportOperation::symbolicateFile(const QString& path, const std::shared_ptr<FLTSymbolResolver>& resolver) {
    std::optional<FLTThreadArray> threads = threadArrayFromFile(path);
    if (!threads)
        return false;
    FLTSymbolicationOperation symbolication;
    symbolication.setSymbolResolver(resolver);
    FLTDemangleOperation demangling;
    FLTSerializeSymbolicatedFramesOperation serialization(path + u".symbolicated"_s);
    // The order matters: demangling works on the names that symbolication filled in, and the last
    // operation writes whatever the array holds by then.
    runOperation(symbolication, *threads);
    runOperation(demangling, *threads);
    runOperation(serialization, *threads);
    return true;
}

bool FLTProcessReportOperation::demangleExceptionNames(const QString& path) {
    // The head, as every reader takes it: of a record that a runaway writer grew past the
    // bound, only that is ever read or sent, so only that is written back.
    const std::optional<QByteArray> head = FLTFileReadHead(path);
    if (!head)
        return false;
    // A replacement of `length` bytes at offset `at`, counted from the start of the head and not
    // of the line. Lines are scanned front to back with at most one edit each, so the list is in
    // ascending order without overlaps, which the copying below relies on.
    struct Edit {
        qsizetype at;
        qsizetype length;
        QByteArray replacement;
    };
    std::vector<Edit> edits;
    for (qsizetype start = 0; start < head->size();) {
        // A last line without a newline runs to the end of the head; start then becomes size + 1
        // and the loop ends.
        qsizetype end = head->indexOf('\n', start);
        if (end < 0)
            end = head->size();
        const QByteArrayView line = QByteArrayView(*head).sliced(start, end - start);
        const qsizetype lineStart = start;
        start = end + 1;
        if (!line.startsWith("{\"exception\":"))
            continue;
        // A torn line that does not parse falls through as empty maps, giving an empty name that
        // is skipped below.
        const QVariantMap exception = FLTRecordJsonParse(line).value_or(QVariant()).toMap().value(u"exception"_s).toMap();
        const QByteArray hexName = exception.value(u"name"_s).toString().toLatin1();
        const QVariant mangledHex = exception.value(QLatin1StringView(FLTExceptionMangledNameKey));
        // Only a name the crash left as it was thrown: one it demangled stays as written.
        if (hexName.isEmpty() || mangledHex.toString().toLatin1() != hexName)
            continue;
        const QByteArray mangled = QByteArray::fromHex(hexName);
        const QByteArray demangled = FLTExceptionDemangleName(mangled.constData());
        // The search takes in the key and the closing quote because the same hex also stands under
        // the mangled-name key of this line. If "3Foo" demangles to "Foo", `"name":"33466f6f"` (17
        // bytes) becomes `"name":"466f6f"` (15 bytes).
        const QByteArray key = "\"name\":\"" + hexName + '"';
        const qsizetype at = line.indexOf(key);
        if (demangled == mangled || at < 0)
            continue;
        edits.push_back({lineStart + at, key.size(), "\"name\":\"" + demangled.toHex() + '"'});
    }
    if (edits.empty())
        return false;
    return FLTFileManager::writeAtomically(path, [&head, &edits](const QString& temporary) {
        QFile out(temporary);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        const auto put = [&out](QByteArrayView bytes) { return out.write(bytes.data(), bytes.size()) == bytes.size(); };
        // `from` is the first byte of the head not yet copied. With one edit at 20 of length 17,
        // bytes 0 to 19 are copied, then the replacement, and copying goes on at 37.
        qsizetype from = 0;
        for (const Edit& edit : edits) {
            if (!put(QByteArrayView(*head).sliced(from, edit.at - from)) || !put(edit.replacement))
                return false;
            from = edit.at + edit.length;
        }
        // The flush brings out a write error still hidden in the buffer before the temporary file
        // is reported as whole.
        return put(QByteArrayView(*head).sliced(from)) && out.flush();
    });
}

bool FLTProcessReportOperation::needsSymbolication(const FLTInternalReport& report) {
    bool needed = false;
    // A record that does not exist asks for nothing. Once one record needs work, the remaining
    // callbacks return at once.
    report.enumerateSymbolicatableFilesInContent([&needed](const QString& path) {
        if (needed || !QFile::exists(path))
            return;
        const std::optional<QVariantList> sections = FLTFileReadSections(path + u".symbolicated"_s, false);
        needed = !sections || std::none_of(sections->cbegin(), sections->cend(), [](const QVariant& section) {
            return section.toMap().contains(u"threads"_s);
        });
    });
    return needed;
}

void FLTProcessReportOperation::main() {
    // First: a start that ends midway through the symbolication comes back for that, not
    // for this.
    demangleExceptionNames(report_->pathForContentFile(QString::fromLatin1(FLTRecordNames::exception)));
    // Naming the exception needs no binary images, so it has been done even when this returns
    // early; the stacks are then left without output files.
    if (!resolver_ || !resolver_->loadBinaryImagesFromFile(binaryImagePath()))
        return;
    report_->enumerateSymbolicatableFilesInContent([this](const QString& path) {
        if (QFile::exists(path))
            symbolicateFile(path, resolver_);
    });
}

void FLTSerializeSymbolicatedFramesOperation::main() {
    const bool written = FLTFileManager::writeAtomically(outputPath_, [this](const QString& temporary) {
        FLTFile file;
        if (!FLTFileInitWithPathMode(&file, QFile::encodeName(temporary).constData(), false, true))
            return false;
        FLTFileWriteSectionStart(&file, "threads");
        FLTFileWriteArrayStart(&file);
        // Each thread gets its own list, even when it has no frames, so that an index in the
        // output names the same thread as in the record.
        for (const FLTThreadFrames& thread : threadArray()) {
            FLTFileWriteArrayStart(&file);
            for (const FLTStackFrame& frame : thread) {
                // The UTF-8 copies are named locals because the writer gets bare pointers into
                // them.
                const QByteArray symbol = frame.symbol.toUtf8();
                const QByteArray library = frame.library.toUtf8();
                FLTFileWriteHashStart(&file);
                // A null QString becomes a null entry, while an empty but non-null one is written
                // as an empty string.
                FLTFileWriteHashEntryString(&file, "symbol", frame.symbol.isNull() ? nullptr : symbol.constData());
                FLTFileWriteHashEntryUInt64(&file, "offset", frame.offset);
                FLTFileWriteHashEntryString(&file, "library", frame.library.isNull() ? nullptr : library.constData());
                FLTFileWriteHashEnd(&file);
            }
            FLTFileWriteArrayEnd(&file);
        }
        FLTFileWriteArrayEnd(&file);
        FLTFileWriteSectionEnd(&file);
        return FLTFileClose(&file);
    });
    if (!written)
        std::fprintf(stderr, "[Faultline:Crash:Symbolication] Failed to write output file\n");
}
