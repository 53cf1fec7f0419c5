#pragma once
// Reading record files back on a later launch: one JSON object per line, lines that do
// not parse (a line torn by the crash) skipped. Its own small JSON parser keeps 64-bit
// integers exact (registers and codes above 2^53): unsigned integers become qulonglong,
// negative ones qlonglong, JSON null a null QVariant holding nullptr. Any thread.

#include <QVariant>

#include <functional>
#include <optional>

// Files above this size count as unreadable.
constexpr qint64 FLTFileReadLimit = 64 * 1024 * 1024;

using FLTFileReadTransform = std::function<QVariant(const QVariant&)>;

// The parsed lines in file order, each through `transform` when one is given (an invalid
// result skips the line); nothing when the file cannot be read (then unlinked when asked).
std::optional<QVariantList> FLTFileReadSections(const QString& path, bool removeIfUnreadable,
                                                const FLTFileReadTransform& transform = {});
// The sections of `bytes` as above (the parser behind the reader; also for fuzzing).
QVariantList FLTFileParseSections(const QByteArray& bytes, const FLTFileReadTransform& transform = {});
// One JSON text, or nothing when it does not parse whole.
std::optional<QVariant> FLTRecordJsonParse(QByteArrayView text);
