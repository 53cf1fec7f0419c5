#pragma once
// Readers of the product service's JSON objects shared by the catalogue records:
// each treats a value of another kind as missing. Reentrant.

#include "core/DictionaryQV.h"

#include <QUrl>

namespace QVJSONValues {

// The number under `key` as an integer (truncated toward zero), or 0.
inline qint64 integerForKey(const QVariantMap& map, const QString& key) {
    const auto number = DictionaryQV::numberForKey(map, key);
    return number ? number->longLongValue() : 0;
}

// The string under `key`, or a null string.
inline QString stringForKey(const QVariantMap& map, const QString& key) {
    return DictionaryQV::stringForKey(map, key).value_or(QString());
}

// The address in a non-empty string, when it is a valid URL; else an empty URL.
inline QUrl urlWithString(const QString& text) {
    if (text.isEmpty())
        return {};
    QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// The address in a non-empty string under `key`, when it is a valid URL; else an empty URL.
inline QUrl urlForKey(const QVariantMap& map, const QString& key) {
    return urlWithString(stringForKey(map, key));
}

// The objects of the array under `key`, in order; elements of other kinds are left out.
inline QList<QVariantMap> objectsForKey(const QVariantMap& map, const QString& key) {
    QList<QVariantMap> objects;
    for (const QVariant& element : DictionaryQV::arrayForKey(map, key).value_or(QVariantList())) {
        if (auto object = DictionaryQV::dictValue(element))
            objects.append(std::move(*object));
    }
    return objects;
}

} // namespace QVJSONValues
