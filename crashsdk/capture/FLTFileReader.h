#pragma once
// Reading record files back on a later launch: one JSON object per line, lines that do
// not parse (a line torn by the crash) skipped. Its own small JSON parser keeps 64-bit
// integers exact (registers and codes above 2^53): unsigned integers become qulonglong,
// negative ones qlonglong, JSON null a null QVariant holding nullptr. Any thread.

#include <QVariant>

#include <functional>
#include <optional>

// Of a file above this size only the head is read: its first FLTFileReadLimit bytes, up
// to the end of their last whole line (a crash record's valid lines come first; what a
// runaway writer appended after them is what goes).
constexpr qint64 FLTFileReadLimit = 64 * 1024 * 1024;

// The file's bytes, or of a file above `limit` bytes its head as above (`cut` then set);
// nothing when the file cannot be read.
std::optional<QByteArray> FLTFileReadHead(const QString& path, qint64 limit = FLTFileReadLimit, bool* cut = nullptr);

using FLTFileReadTransform = std::function<QVariant(const QVariant&)>;

// The parsed lines in file order (of the head of a file above FLTFileReadLimit), each
// through `transform` when one is given (an invalid result skips the line); nothing when
// the file cannot be read (then unlinked when asked).
std::optional<QVariantList> FLTFileReadSections(const QString& path, bool removeIfUnreadable,
                                                const FLTFileReadTransform& transform = {});
// The sections of `bytes` as above (the parser behind the reader; also for fuzzing).
QVariantList FLTFileParseSections(const QByteArray& bytes, const FLTFileReadTransform& transform = {});
// Whether some line of `bytes` parses; the lines after the first that does are not looked at.
bool FLTFileHasSection(const QByteArray& bytes);
// One JSON text, or nothing when it does not parse whole.
std::optional<QVariant> FLTRecordJsonParse(QByteArrayView text);
