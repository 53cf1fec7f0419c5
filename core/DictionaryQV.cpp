/*
 * Sorts QVariants by their stored type id and answers a typed value or nothing, without the
 * coercions QVariant itself offers: the string "12" is not a number here. The keyed lookups fetch
 * the value and hand it to the matching single-value test; an absent key yields an invalid
 * QVariant, which fails each of those tests. Number keeps the variant it was given and picks the
 * conversion on each access from the stored type, with separate paths for floating-point, unsigned
 * and signed values.
 */
#include "core/DictionaryQV.h"

#include <QVariantHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace DictionaryQV {

namespace {

// Bool is in neither integer list, so the accessors of Number read it in their last, signed
// branch, where it gives 0 or 1.
bool isSignedInteger(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(int typeId) {
    switch (typeId) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Truncates toward zero and saturates at the range of Integer; NaN gives 0.
template <typename Integer> Integer fromDouble(double value) {
    if (std::isnan(value))
        return 0;
    constexpr auto lowest = std::numeric_limits<Integer>::lowest();
    constexpr auto highest = std::numeric_limits<Integer>::max();
    // For an unsigned Integer the lowest value is 0, so a negative double such as -3.7 ends here
    // as 0.
    if (value <= static_cast<double>(lowest))
        return lowest;
    // The double nearest to `highest` may round up past it: compare with >=.
    if (value >= static_cast<double>(highest))
        return highest;
    // The value now lies strictly inside the range, which is what makes the cast defined: 2.9
    // gives 2 and -2.9 gives -2.
    return static_cast<Integer>(value);
}

} // namespace

Number::Number(QVariant value)
    : m_value(isNumber(value) ? std::move(value) : QVariant(0)) {}

bool Number::isNumber(const QVariant& value) {
    const int type = value.typeId();
    return type == QMetaType::Bool || type == QMetaType::Double || type == QMetaType::Float ||
           isSignedInteger(type) || isUnsignedInteger(type);
}

bool Number::isFloatingPoint() const {
    return m_value.typeId() == QMetaType::Double || m_value.typeId() == QMetaType::Float;
}

bool Number::boolValue() const {
    // Floating-point values are tested before any truncation, so 0.5 is true although intValue()
    // gives 0 for it. NaN also compares unequal to zero and reads true.
    if (isFloatingPoint())
        return m_value.toDouble() != 0.0;
    return unsignedLongLongValue() != 0;
}

int Number::intValue() const {
    if (isFloatingPoint())
        return fromDouble<int>(m_value.toDouble());
    // The comparison is done in 64 unsigned bits, before narrowing: 4294967295 gives 2147483647,
    // not -1.
    if (isUnsignedInteger(m_value.typeId()))
        return static_cast<int>(std::min<quint64>(m_value.toULongLong(), std::numeric_limits<int>::max()));
    const qint64 wide = m_value.toLongLong();
    return static_cast<int>(
        std::clamp<qint64>(wide, std::numeric_limits<int>::lowest(), std::numeric_limits<int>::max()));
}

qint64 Number::longLongValue() const {
    if (isFloatingPoint())
        return fromDouble<qint64>(m_value.toDouble());
    if (isUnsignedInteger(m_value.typeId()))
        return static_cast<qint64>(m_value.toULongLong());
    return m_value.toLongLong();
}

quint64 Number::unsignedLongLongValue() const {
    if (isFloatingPoint())
        return fromDouble<quint64>(m_value.toDouble());
    if (isUnsignedInteger(m_value.typeId()))
        return m_value.toULongLong();
    return static_cast<quint64>(m_value.toLongLong());
}

double Number::doubleValue() const {
    if (isUnsignedInteger(m_value.typeId()))
        return static_cast<double>(m_value.toULongLong());
    return m_value.toDouble();
}

std::optional<QString> stringValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<Number> numberValue(const QVariant& value) {
    // The test must come before the construction, because Number turns any other kind into 0 and
    // the caller could not tell that from a stored 0.
    if (!Number::isNumber(value))
        return std::nullopt;
    return Number(value);
}

std::optional<QVariantList> arrayValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return value.toList();
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& string : value.toStringList())
            list.append(string);
        return list;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QVariantMap> dictValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return value.toMap();
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap converted;
        // Only this level is converted. A hash nested in a value stays a hash until it is read
        // through dictValue() in turn.
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            converted.insert(it.key(), it.value());
        return converted;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> stringForKey(const QVariantMap& map, const QString& key) {
    return stringValue(map.value(key));
}

std::optional<Number> numberForKey(const QVariantMap& map, const QString& key) {
    return numberValue(map.value(key));
}

std::optional<QVariantList> arrayForKey(const QVariantMap& map, const QString& key) {
    return arrayValue(map.value(key));
}

std::optional<QVariantMap> dictForKey(const QVariantMap& map, const QString& key) {
    return dictValue(map.value(key));
}

} // namespace DictionaryQV
