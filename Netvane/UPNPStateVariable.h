#pragma once
// One state variable of a service description, its data type and value restriction, plus
// the kit's readers and writers of UPnP values and durations. Read-only; thread-safe.

#include "Netvane/UPNPParsedObject.h"

#include "platform/foundation/Error.h"

#include <QStringList>
#include <QVariant>

class UPNPStateVariable : public UPNPParsedObject {
public:
    enum Kind : qint64 { Unrestricted = 0, AllowedValueList = 1, AllowedValueRange = 2 };

    QString name() const { return textOfFirstChildWithName(QStringLiteral("name")); }
    qint64 kind() const;
    QString dataType() const { return textOfFirstChildWithName(QStringLiteral("dataType")); }
    // 1..24 from the data-type table; 0 when not listed.
    qint64 type() const;
    // Nothing without "allowedValueList".
    std::optional<QStringList> allowedValues() const;
    QString defaultValue() const { return textOfFirstChildWithName(QStringLiteral("defaultValue")); }
    float mininumValue() const;
    float maximumValue() const;
    bool sendEvents() const;
    QString className() const override { return QStringLiteral("UPNPStateVariable"); }

    static qint64 typeForDataType(const QString& dataType);
    // Integer, float, boolean, text or URL by type; a null variant for other types.
    static QVariant parseValue(const QString& text, qint64 type);
    // "H+:MM:SS[.F]" or "...[.F0/F1]" -> seconds; -1 with error -1005 for an empty text.
    static double parseDuration(const QString& text, std::optional<platform::Error>* error = nullptr);
    static QString formatDuration(double seconds);

private:
    float rangeBound(const QString& name) const;
};

using UPNPStateVariablePtr = std::shared_ptr<UPNPStateVariable>;
