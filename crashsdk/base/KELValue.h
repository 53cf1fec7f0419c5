#pragma once
// Typed reads of the loosely typed values of JSON, property lists and the bundle
// information. Pure functions; any thread.

#include <QVariant>

#include <optional>

// A boolean or a number as a boolean (non-zero is true); nothing for any other type.
inline std::optional<bool> KELBoolValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    default:
        return std::nullopt;
    }
}
