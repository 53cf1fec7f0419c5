#pragma once
// The XML property-list form, for the kit's own defaults file: a dictionary of strings,
// numbers, booleans, dates, data, arrays and dictionaries. Pure functions; any thread.

#include <QByteArray>
#include <QVariantMap>

#include <optional>

namespace FLTPropertyList {

[[nodiscard]] QByteArray xmlData(const QVariantMap& dictionary);
// The top-level dictionary, or nothing when the bytes are not a property list of one.
[[nodiscard]] std::optional<QVariantMap> dictionaryFromXML(const QByteArray& bytes);

} // namespace FLTPropertyList
