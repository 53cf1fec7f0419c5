#pragma once
// JSON for the kit, over QJsonDocument: parsing with an error value, compact writing.
// The append* writers produce the very bytes compact() gives, straight into a caller's
// buffer, for the value kinds event records hold (strings, booleans, numbers, maps, lists,
// null); the analytics kit writes one record per logged event and keeps them off the
// QJsonObject round trip.
// Pure functions; any thread.

#include "crashsdk/base/KELError.h"

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <span>
#include <string>
#include <utility>

namespace KELJson {

// The document's top-level value (an object or an array), or nothing with `error` set.
[[nodiscard]] std::optional<QVariant> parse(const QByteArray& bytes, KELError* error = nullptr);
// A map or a list as compact JSON.
[[nodiscard]] QByteArray compact(const QVariant& value);

// One member of an object being written.
using Member = std::pair<QString, QVariant>;

// Appends `value` as compact() would write it inside a document. False, with `out` as it
// was, for a kind only QJsonValue's conversions know (the caller then uses compact()).
[[nodiscard]] bool appendCompact(std::string& out, const QVariant& value);
// Appends the object of `members` as compact() writes the map holding them: members in
// key order, a later member replacing an earlier one of the same key. Sorts `members`.
[[nodiscard]] bool appendCompactObject(std::string& out, std::span<Member> members);
// Appends `text` as a JSON string (quotes, escapes, UTF-8; a lone surrogate as \uXXXX).
void appendCompactString(std::string& out, QStringView text);

} // namespace KELJson
