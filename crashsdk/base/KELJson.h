#pragma once
// JSON for the kit, over QJsonDocument: parsing with an error value, compact writing.
// Pure functions; any thread.

#include "crashsdk/base/KELError.h"

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace KELJson {

// The document's top-level value (an object or an array), or nothing with `error` set.
[[nodiscard]] std::optional<QVariant> parse(const QByteArray& bytes, KELError* error = nullptr);
// A map or a list as compact JSON.
[[nodiscard]] QByteArray compact(const QVariant& value);

} // namespace KELJson
