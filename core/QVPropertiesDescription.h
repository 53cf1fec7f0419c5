#pragma once
// A text description of an object from the properties its own class declares:
// "<ClassName: 0xaddress = name = value; name = value>". Properties of base classes
// are left out. Works for QObjects and Q_GADGET values. Safe on any thread that may
// read the object.

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QString>

#include <functional>
#include <type_traits>

// The description of an object at `address` whose class is `metaObject`;
// `read` gives the value of each property.
QString QVPropertiesDescription(const QMetaObject& metaObject, const void* address,
                                const std::function<QVariant(const QMetaProperty&)>& read);

QString QVPropertiesDescription(const QObject& object);

template <typename Gadget>
requires(!std::is_base_of_v<QObject, Gadget>) && requires {
    Gadget::staticMetaObject;
}
QString QVPropertiesDescription(const Gadget& gadget) {
    return QVPropertiesDescription(Gadget::staticMetaObject, &gadget, [&](const QMetaProperty& property) {
        return property.readOnGadget(&gadget);
    });
}
