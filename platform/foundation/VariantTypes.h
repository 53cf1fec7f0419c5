#pragma once
// Which number a QVariant holds, by its type alone: the one classification that
// every codec of the application (JSON, archives, defaults) applies before it
// stores a number. Plain `char` is text, not a number, and is neither. Pure; any thread.

#include <QMetaType>
#include <QVariant>

namespace platform {

// int, long, long long, short and signed char.
[[nodiscard]] inline bool isSignedIntegerVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// unsigned int, unsigned long, unsigned long long, unsigned short and unsigned char.
[[nodiscard]] inline bool isUnsignedIntegerVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

[[nodiscard]] inline bool isIntegerVariant(const QVariant& value) {
    return isSignedIntegerVariant(value) || isUnsignedIntegerVariant(value);
}

// float and double.
[[nodiscard]] inline bool isFloatingVariant(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

} // namespace platform
