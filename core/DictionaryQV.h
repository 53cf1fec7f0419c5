#pragma once
// Typed lookups in maps decoded from JSON, CBOR or the bundle information file.
// Each answers the value under a key only when it is of the asked kind, and
// nothing when the key is absent, null or holds another kind, so that every
// reader of outside data checks types in one call. Reentrant; no shared state.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace DictionaryQV {

// A number read from a map: a boolean, any integer type or a floating-point value.
// The accessors convert like a number object of the platform would, except that
// conversions that the language leaves undefined are made safe: a double is
// truncated toward zero and saturated at the target's range (NaN reads 0), and
// intValue() saturates a 64-bit integer instead of dropping its high bits.
class Number {
public:
    Number() = default; // the number 0
    // `value` must hold a number (isNumber()); anything else reads as 0.
    explicit Number(QVariant value);

    [[nodiscard]] static bool isNumber(const QVariant& value);

    bool isBool() const { return m_value.typeId() == QMetaType::Bool; }
    bool isFloatingPoint() const;

    bool boolValue() const;                // true when non-zero
    int intValue() const;                  // saturated
    qint64 longLongValue() const;          // unsigned values above INT64_MAX keep their bits
    quint64 unsignedLongLongValue() const; // negative integers keep their bits
    double doubleValue() const;

    // The value as stored, for writing it back out unchanged.
    const QVariant& variant() const { return m_value; }

    bool operator==(const Number& other) const { return m_value == other.m_value; }

private:
    QVariant m_value{0};
};

// The same tests on a value on its own, such as an element of an array read with
// arrayForKey: each answers the value when it is of the named kind.
[[nodiscard]] std::optional<QString> stringValue(const QVariant& value);
[[nodiscard]] std::optional<Number> numberValue(const QVariant& value);
[[nodiscard]] std::optional<QVariantList> arrayValue(const QVariant& value);
[[nodiscard]] std::optional<QVariantMap> dictValue(const QVariant& value);

// A QString value; a byte array or a number is not a string.
[[nodiscard]] std::optional<QString> stringForKey(const QVariantMap& map, const QString& key);

// A boolean, integer or floating-point value.
[[nodiscard]] std::optional<Number> numberForKey(const QVariantMap& map, const QString& key);

// A QVariantList, or a QStringList (answered as a list of strings).
[[nodiscard]] std::optional<QVariantList> arrayForKey(const QVariantMap& map, const QString& key);

// A QVariantMap, or a QVariantHash (answered as a map).
[[nodiscard]] std::optional<QVariantMap> dictForKey(const QVariantMap& map, const QString& key);

} // namespace DictionaryQV
