/*
 * Builds a one-line description by walking a class's meta-object and reading values through a
 * callback, which lets QObjects and gadgets share one loop.
 */
#include "core/QVPropertiesDescription.h"

#include "core/QVLog.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QString QVPropertiesDescription(const QMetaObject& metaObject, const void* address,
                                const std::function<QVariant(const QMetaProperty&)>& read) {
    QStringList pairs;
    // propertyOffset is the index of the first property the class itself declares: with 2
    // inherited and 3 own properties, the loop visits 2 to 4.
    for (int index = metaObject.propertyOffset(); index < metaObject.propertyCount(); ++index) {
        const QMetaProperty property = metaObject.property(index);
        pairs << u"%1 = %2"_s.arg(QString::fromLatin1(property.name()), QVDescribeValue(read(property)));
    }
    return u"<%1: %2 = %3>"_s.arg(QString::fromLatin1(metaObject.className()), QVLogText(address),
                                  pairs.join(u"; "_s));
}

QString QVPropertiesDescription(const QObject& object) {
    return QVPropertiesDescription(*object.metaObject(), &object,
                                   [&](const QMetaProperty& property) { return property.read(&object); });
}
