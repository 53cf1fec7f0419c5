#pragma once
// One argument of an action in a service description. Read-only after parsing; the cached
// name is filled under a lock, so any thread may read it.

#include "Netvane/UPNPParsedObject.h"

#include <mutex>

class UPNPArgument : public UPNPParsedObject {
public:
    QString name() const;
    QString direction() const { return textOfFirstChildWithName(QStringLiteral("direction")); }
    QString relatedStateVariable() const { return textOfFirstChildWithName(QStringLiteral("relatedStateVariable")); }
    QString description() const override { return recursiveNodeDescription(); }
    QString className() const override { return QStringLiteral("UPNPArgument"); }

private:
    mutable std::once_flag m_nameOnce;
    mutable QString m_cachedName;
};

using UPNPArgumentPtr = std::shared_ptr<UPNPArgument>;
