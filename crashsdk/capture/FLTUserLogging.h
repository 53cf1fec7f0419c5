#pragma once
// What the application and the kit note during a run, as record lines in the run's
// report directory: log messages and recorded errors in A/B pairs that rotate by size or
// entry count, custom and internal keys in incremental files compacted every 64 writes.
//
// Thread contract: every write and compaction runs on the logging queue; the Record*
// functions may be called from any thread and wait for their write.

#include "crashsdk/base/KELError.h"
#include "crashsdk/capture/FLTContext.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

void FLTUserLoggingInit(FLTUserLoggingReadonlyContext* readonly, FLTUserLoggingWritableContext* writable);
void FLTUserLoggingRecordUserKeyValue(const QString& key, const QVariant& value);
void FLTUserLoggingRecordInternalKeyValue(const QString& key, const QVariant& value);
void FLTUserLoggingRecordKeyValue(const QString& key, const QVariant& value, const FLTUserLoggingKVStorage* storage,
                                  uint32_t* count);
// For callers already on the logging queue.
void FLTUserLoggingWriteInternalKeyValue(const QString& key, const std::optional<QString>& value);
void FLTUserLoggingWriteKeyValue(const QString& key, const std::optional<QString>& value,
                                 const FLTUserLoggingKVStorage* storage, uint32_t* count);
// Folds the incremental file into the compacted one. The new compacted file is written
// under a dot-name beside it and renamed over it before the incremental file goes, so a
// failure or a crash on the way loses no key.
void FLTUserLoggingCompactKVEntries(const FLTUserLoggingKVStorage* storage);
// The "kv" objects of a key-value file ({"key": hex, "value": hex or null}).
QVariantList FLTUserLoggingKVEntriesAtPath(const QString& path);
void FLTUserLoggingRecordLogMessage(const QString& message);
void FLTLogRecord(const QString& message);
void FLTLogRecordAndPrint(const QString& message);
void FLTUserLoggingRecordError(const KELError& error, const QVariantMap& additionalInfo);
using FLTUserLoggingWriter = std::function<void(FLTFile*)>;
void FLTUserLoggingWriteAndCheckABFiles(const FLTUserLoggingABStorage* storage, const char** activeFile,
                                        const FLTUserLoggingWriter& writer);
// The name the compaction writes before renaming (tests make it fail).
QByteArray FLTUserLoggingCompactionTemporaryPath(const char* compactedPath);
