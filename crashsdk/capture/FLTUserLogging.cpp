/*
 * Writes log messages, recorded errors and key-value pairs to record files while the application
 * runs. Record functions convert their input on the calling thread, then do the file work
 * synchronously on the logging queue, while rotation and compaction follow as separate
 * asynchronous tasks there. Logs and errors go to the active file of a pair, and a full file makes
 * the other one active. Key-value lines collect in an incremental file, which is later merged into
 * a compacted one. Paths, limits and counters live in the global context, which has to be
 * initialised first.
 */
#include "crashsdk/capture/FLTUserLogging.h"

#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <QFileInfo>

#include <cstdio>
#include <ctime>
#include <map>

#include <execinfo.h>
#include <unistd.h>

namespace {

uint64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

// An empty result stands for no value: writePairs leaves such an entry out, while the key-value
// path writes it as null, which deletes the key at the next compaction.
std::optional<QString> description(const QVariant& value) {
    if (value.isNull() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// The result is an array of two-element arrays, [key, value], both hex encoded. For an empty map
// not even the hash key is written.
void writePairs(FLTFile* file, const char* key, const QVariantMap& map) {
    if (map.isEmpty())
        return;
    FLTFileWriteHashKey(file, key);
    FLTFileWriteArrayStart(file);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::optional<QString> value = description(it.value());
        if (!value)
            continue;
        FLTFileWriteArrayStart(file);
        FLTFileWriteArrayEntryHexEncodedString(file, it.key().toUtf8().constData());
        FLTFileWriteArrayEntryHexEncodedString(file, value->toUtf8().constData());
        FLTFileWriteArrayEnd(file);
    }
    FLTFileWriteArrayEnd(file);
}

// With `hex` off the strings are written as they are. Compaction needs that because its strings
// are encoded already: "ab" is stored as 6162, and encoding it again would give 36313632.
void writeKVLine(FLTFile* file, const char* key, const char* value, bool hex) {
    FLTFileWriteSectionStart(file, "kv");
    FLTFileWriteHashStart(file);
    if (hex) {
        FLTFileWriteHashEntryHexEncodedString(file, "key", key);
        FLTFileWriteHashEntryHexEncodedString(file, "value", value);
    } else {
        FLTFileWriteHashEntryString(file, "key", key);
        FLTFileWriteHashEntryString(file, "value", value);
    }
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

// Called after a write, so the entry that reaches the limit still belongs to the old file. With
// maxEntries 8 the eighth entry resets the count and switches files. By size, a file exactly
// maxSize long stays active and only a longer one is replaced.
void checkAndSwap(const FLTUserLoggingABStorage* storage, const char** activeFile, uint64_t length) {
    if (!storage->restrictBySize) {
        if (!storage->entryCount) {
            FLTSDKLog("%s: Error: storage has invalid pointer, but is restricted by entry count\n", "FLTUserLoggingCheckAndSwapABFiles");
            return;
        }
        if (*storage->entryCount < storage->maxEntries)
            return;
        *storage->entryCount = 0;
    } else if (length <= storage->maxSize) {
        return;
    }
    // This compares pointers, not text, so *activeFile must hold one of the storage's own two path
    // pointers. The file becoming active is deleted first, which drops the older half of the log
    // and keeps the one just filled.
    const char* other = *activeFile == storage->pathA ? storage->pathB : storage->pathA;
    if (other && *other)
        ::unlink(other);
    *activeFile = other;
}

} // namespace

// "/r/keys" gives "/r/.keys.tmp". Staying in the same directory keeps both names on one file
// system, which rename needs.
QByteArray FLTUserLoggingCompactionTemporaryPath(const char* compactedPath) {
    const QFileInfo info(QString::fromUtf8(compactedPath));
    return (info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp")).toUtf8();
}

void FLTUserLoggingInit(FLTUserLoggingReadonlyContext* readonly, FLTUserLoggingWritableContext* writable) {
    // Each pair starts with file A, using the storage's own pointer because checkAndSwap compares
    // by address.
    writable->activeLogFile = readonly->logStorage.pathA;
    writable->activeErrorFile = readonly->errorStorage.pathA;
    writable->activeCustomExceptionFile = readonly->customExceptionStorage.pathA;
    writable->userKVCount = writable->internalKVCount = writable->errorCount = writable->customExceptionCount = 0;
    // Log messages are stamped relative to this moment.
    readonly->startTime = monotonicNow();
    readonly->userKVStorage.incrementalLimit = 64;
    readonly->internalKVStorage.incrementalLimit = 64;
    // monotonicNow already returns nanoseconds, so no scaling is needed.
    readonly->timebaseFactor = 1;
}

void FLTUserLoggingRecordUserKeyValue(const QString& key, const QVariant& value) {
    if (!FLTContextIsInitialized())
        return;
    FLTUserLoggingRecordKeyValue(key, value, &FLTContextGlobal.readonly->logging.userKVStorage,
                                 &FLTContextGlobal.writable->logging.userKVCount);
}

void FLTUserLoggingRecordInternalKeyValue(const QString& key, const QVariant& value) {
    if (!FLTContextIsInitialized())
        return;
    FLTUserLoggingRecordKeyValue(key, value, &FLTContextGlobal.readonly->logging.internalKVStorage,
                                 &FLTContextGlobal.writable->logging.internalKVCount);
}

void FLTUserLoggingRecordKeyValue(const QString& key, const QVariant& value, const FLTUserLoggingKVStorage* storage,
                                  uint32_t* count) {
    if (key.isEmpty() || !FLTContextIsInitialized())
        return;
    // Converted here, before the queue is entered. The block may capture by reference because sync
    // returns only after it has run.
    const std::optional<QString> text = description(value);
    FLTLoggingQueue().sync([&] { FLTUserLoggingWriteKeyValue(key, text, storage, count); });
}

// Unlike the Record functions this doesn't check that the context is initialised, so the caller
// has to make sure of it.
void FLTUserLoggingWriteInternalKeyValue(const QString& key, const std::optional<QString>& value) {
    FLTUserLoggingWriteKeyValue(key, value, &FLTContextGlobal.readonly->logging.internalKVStorage,
                                &FLTContextGlobal.writable->logging.internalKVCount);
}

void FLTUserLoggingWriteKeyValue(const QString& key, const std::optional<QString>& value,
                                 const FLTUserLoggingKVStorage* storage, uint32_t* count) {
    if (!storage || !count) {
        FLTSDKLog("%s: Bad parameters\n", __func__);
        return;
    }
    FLTFile file;
    if (!FLTFileInitWithPath(&file, storage->incrementalPath, true)) {
        FLTSDKLog("%s: Unable to open k-v file\n", __func__);
        return;
    }
    // The bytes need a named variable, since writeKVLine gets a bare pointer into them. A missing
    // value is passed as a null pointer, not as an empty string, so that removal and empty text
    // stay distinct.
    const QByteArray valueText = value ? value->toUtf8() : QByteArray();
    writeKVLine(&file, key.toUtf8().constData(), value ? valueText.constData() : nullptr, true);
    FLTFileClose(&file);
    // With a limit of 64 the 64th write queues the compaction, and the caller doesn't wait for it.
    // The task keeps the two pointers, so the storage and the counter must still exist when it
    // runs.
    if (++*count >= storage->incrementalLimit) {
        FLTLoggingQueue().async([storage, count] {
            FLTUserLoggingCompactKVEntries(storage);
            *count = 0;
        });
    }
}

// A file that yields no sections gives an empty list, so compaction also works before the first
// compacted file exists.
QVariantList FLTUserLoggingKVEntriesAtPath(const QString& path) {
    if (!FLTContextIsInitialized())
        return {};
    return FLTFileReadSections(path, true, [](const QVariant& line) { return line.toMap().value(QStringLiteral("kv")); })
        .value_or(QVariantList());
}

void FLTUserLoggingCompactKVEntries(const FLTUserLoggingKVStorage* storage) {
    // Besides null this rejects tiny addresses, such as that of a member reached through a null
    // structure pointer.
    if (uintptr_t(storage) < 4096) {
        FLTSDKLog("%s: Error: storage invalid\n", __func__);
        return;
    }
    const QString incrementalPath = QString::fromUtf8(storage->incrementalPath);
    const QString compactedPath = QString::fromUtf8(storage->compactedPath);
    std::map<QString, QVariant> merged; // hex key -> hex value, in key order
    // The compacted file is read first so that newer lines win. If it holds a=1 and the
    // incremental file adds a=2, b=3 and a=null, only b=3 is left.
    for (const QString& path : {compactedPath, incrementalPath}) {
        for (const QVariant& entry : FLTUserLoggingKVEntriesAtPath(path)) {
            const QVariantMap kv = entry.toMap();
            const QString key = kv.value(QStringLiteral("key")).toString();
            const QVariant value = kv.value(QStringLiteral("value"));
            if (value.isNull())
                merged.erase(key);
            else
                merged[key] = value;
        }
    }
    // A temporary file left by an interrupted compaction is deleted first, so that none of its
    // lines reach the new one.
    const QByteArray temporary = FLTUserLoggingCompactionTemporaryPath(storage->compactedPath);
    ::unlink(temporary.constData());
    FLTFile file;
    if (!FLTFileInitWithPath(&file, temporary.constData(), true)) {
        FLTSDKLog("%s: Error: Unable to open compacted k-v file\n", __func__);
        return;
    }
    // Surplus keys go from the front of the map, that is by the order of their hex text and not by
    // age. With 66 keys and a maximum of 64, the two lowest are dropped.
    if (merged.size() > storage->maxKeys) {
        FLTSDKLog("%s: Truncating KV set, which is above max %d\n", __func__, storage->maxKeys);
        for (size_t drop = merged.size() - storage->maxKeys; drop > 0; --drop)
            merged.erase(merged.begin());
    }
    for (const auto& [key, value] : merged)
        writeKVLine(&file, key.toUtf8().constData(), value.toString().toUtf8().constData(), false);
    // The rename is tried only after a successful close, so an incomplete file doesn't replace the
    // old one.
    if (!FLTFileClose(&file) || ::rename(temporary.constData(), storage->compactedPath) != 0) {
        FLTSDKLog("%s: Error: Unable to remove compacted KV store before compaction %s\n", __func__, storage->compactedPath);
        ::unlink(temporary.constData());
        // The incremental file stays, and its lines are merged by a later compaction. The task
        // queued by the writer resets the counter even so, which means that the next attempt comes
        // after another full round of writes.
        return;
    }
    // If the process ends before this, the same lines are folded in again next time and give the
    // same values.
    if (!FLTUnlinkIfExists(storage->incrementalPath))
        FLTSDKLog("%s: Error: Unable to remove incremental KV store after compaction %s\n", __func__, storage->incrementalPath);
}

void FLTUserLoggingWriteAndCheckABFiles(const FLTUserLoggingABStorage* storage, const char** activeFile,
                                        const FLTUserLoggingWriter& writer) {
    if (!storage || !activeFile || !*activeFile || !writer)
        return;
    // A limit of zero, in whichever mode applies, turns this log off.
    if ((!storage->restrictBySize && storage->maxEntries == 0) || (storage->restrictBySize && storage->maxSize == 0))
        return;
    FLTLoggingQueue().sync([&] {
        FLTFile file;
        if (!FLTFileInitWithPath(&file, *activeFile, true)) {
            FLTSDKLog("%s: Unable to open log file\n", "__FLTUserLoggingWriteAndCheckABFiles_block_invoke");
            return;
        }
        writer(&file);
        uint64_t length = 0;
        // The length reported at closing is what decides on rotation when the storage is limited
        // by size.
        FLTFileCloseWithOffset(&file, &length);
        if (!storage->restrictBySize && storage->entryCount)
            ++*storage->entryCount;
        // Queued rather than done here, so the caller waits only for its own entry. The length is
        // copied, but the storage and the active path are used through pointers and have to
        // outlive the task.
        FLTLoggingQueue().async([storage, activeFile, length] { checkAndSwap(storage, activeFile, length); });
    });
}

void FLTUserLoggingRecordLogMessage(const QString& message) {
    // Only a null string is dropped; an empty message is still recorded.
    if (message.isNull() || !FLTContextIsInitialized())
        return;
    const FLTUserLoggingReadonlyContext& logging = FLTContextGlobal.readonly->logging;
    // Nanoseconds since FLTUserLoggingInit become milliseconds: 2500000000 is recorded as 2500.
    const uint64_t milliseconds = (monotonicNow() - logging.startTime) * logging.timebaseFactor / 1000000;
    const QByteArray text = message.toUtf8();
    FLTUserLoggingWriteAndCheckABFiles(&logging.logStorage, &FLTContextGlobal.writable->logging.activeLogFile,
                                       [&](FLTFile* file) {
                                           FLTFileWriteSectionStart(file, "log");
                                           FLTFileWriteHashStart(file);
                                           FLTFileWriteHashEntryHexEncodedBytes(file, "msg", text.constData(), size_t(text.size()));
                                           FLTFileWriteHashEntryUInt64(file, "time", milliseconds);
                                           FLTFileWriteHashEnd(file);
                                           FLTFileWriteSectionEnd(file);
                                       });
}

void FLTLogRecord(const QString& message) {
    FLTUserLoggingRecordLogMessage(message);
}

void FLTLogRecordAndPrint(const QString& message) {
    FLTLogRecord(message);
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

void FLTUserLoggingRecordError(const KELError& error, const QVariantMap& additionalInfo) {
    if (!FLTContextIsInitialized())
        return;
    void* frames[128];
    // The stack is taken on the calling thread, before the work passes to the queue, so that it
    // shows where the error was recorded. Frames beyond 128 are left out.
    const int depth = ::backtrace(frames, 128);
    // This is calendar time in whole seconds, unlike log messages, which carry milliseconds since
    // the start of logging.
    const uint64_t now = uint64_t(::time(nullptr));
    const QByteArray domain = error.domain.toUtf8();
    FLTUserLoggingWriteAndCheckABFiles(&FLTContextGlobal.readonly->logging.errorStorage,
                                       &FLTContextGlobal.writable->logging.activeErrorFile, [&](FLTFile* file) {
                                           FLTFileWriteSectionStart(file, "error");
                                           FLTFileWriteHashStart(file);
                                           FLTFileWriteHashEntryHexEncodedString(file, "domain", domain.constData());
                                           FLTFileWriteHashEntryInt64(file, "code", error.code);
                                           FLTFileWriteHashEntryUInt64(file, "time", now);
                                           FLTFileWriteHashKey(file, "stacktrace");
                                           FLTFileWriteArrayStart(file);
                                           for (int i = 0; i < depth; ++i)
                                               FLTFileWriteArrayEntryUInt64(file, uint64_t(uintptr_t(frames[i])));
                                           FLTFileWriteArrayEnd(file);
                                           writePairs(file, "info", error.userInfo);
                                           writePairs(file, "extra_info", additionalInfo);
                                           FLTFileWriteHashEnd(file);
                                           FLTFileWriteSectionEnd(file);
                                       });
}
