#pragma once
// JSON reading and writing that keeps 64-bit integers exact (QJsonDocument
// turns every number above 2^53 into a rounded double, which corrupts the
// 64-bit hashes and sizes the product service exchanges).
//
// Reading is meant for untrusted input from the network: nesting depth is
// bounded, malformed text fails with an error of domain "NSCocoaErrorDomain" and
// code 3840 whose description names the problem and the byte offset.
//
// Thread rules: pure functions; safe from any thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace platform::Json {

inline constexpr int ErrorCode = 3840;
// The deepest nesting of arrays and objects parse() accepts.
inline constexpr int MaximumDepth = 512;

// Parses UTF-8 JSON whose top level is an object (-> QVariantMap) or an array
// (-> QVariantList). Integers become qint64, integers above INT64_MAX and up to
// UINT64_MAX quint64, other numbers double, true/false bool, null a null QVariant
// holding std::nullptr_t. On failure returns std::nullopt and sets *error.
[[nodiscard]] std::optional<QVariant> parse(const QByteArray& data, std::optional<Error>* error = nullptr);

// Writes `value` as compact UTF-8 JSON: maps (QVariantMap, QVariantHash, keys
// sorted) as objects, lists (QVariantList, QStringList) as arrays, strings,
// booleans, integers of every width exactly, finite doubles in their shortest
// exact form, null/invalid as null. Returns an empty array (and logs a warning)
// when the value holds something JSON cannot carry (bytes, dates, NaN, ...).
[[nodiscard]] QByteArray write(const QVariant& value);

} // namespace platform::Json
