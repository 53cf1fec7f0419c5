#pragma once
// One action of a service description with its arguments. The three argument lists are
// computed once, on first use, under a lock; any thread may read them.

#include "Netvane/UPNPArgument.h"

#include <mutex>

class UPNPAction : public UPNPParsedObject {
public:
    QString name() const { return textOfFirstChildWithName(QStringLiteral("name")); }
    // The "argument" children (empty when none), those with direction exactly "in" and "out".
    QList<UPNPArgumentPtr> arguments() const;
    QList<UPNPArgumentPtr> inputArguments() const;
    QList<UPNPArgumentPtr> returnArguments() const;
    UPNPArgumentPtr argumentWithName(const QString& name) const;
    QString className() const override { return QStringLiteral("UPNPAction"); }

private:
    void fillCaches() const;

    mutable std::once_flag m_once;
    mutable QList<UPNPArgumentPtr> m_arguments, m_input, m_output;
};

using UPNPActionPtr = std::shared_ptr<UPNPAction>;
