#pragma once
// Reads decoded JSON values (QVariant) the way the message document's rules read them:
// which values count as strings, numbers and booleans, and the text, truth and number
// of each. Pure functions; any thread.

#include <QString>
#include <QVariant>

#include <optional>

namespace NKValue {

[[nodiscard]] bool isString(const QVariant& value);
[[nodiscard]] bool isMap(const QVariant& value);
[[nodiscard]] bool isList(const QVariant& value);
// Numbers and booleans.
[[nodiscard]] bool isNumber(const QVariant& value);

// The decimal text of a number ("1" and "0" for booleans), or nothing for other values.
[[nodiscard]] std::optional<QString> numberText(const QVariant& value);

// A non-empty string as it is, else the non-empty text of a number, else nothing.
[[nodiscard]] std::optional<QString> nonEmptyText(const QVariant& value);

// A string as it is (even empty), else the text of a number, else nothing.
[[nodiscard]] std::optional<QString> plainText(const QVariant& value);

// Numbers are true when not zero; a string is true when, after leading blanks (not line
// breaks), an optional sign and leading zeros, it begins with Y, y, T, t or a digit from 1 to 9.
[[nodiscard]] bool boolValue(const QVariant& value);

// The value of a number, or of the number that a string begins with (0 when none);
// nothing for other values. Too large a number gives an infinity.
[[nodiscard]] std::optional<double> doubleValue(const QVariant& value);

// A short description of a value for log lines: its type name and its contents.
[[nodiscard]] QString typeName(const QVariant& value);
[[nodiscard]] QString describe(const QVariant& value);

} // namespace NKValue
