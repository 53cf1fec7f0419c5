/*
 * Reads the "name" child once and returns the stored text afterwards.
 */
#include "Netvane/UPNPArgument.h"

QString UPNPArgument::name() const {
    std::call_once(m_nameOnce, [this] { m_cachedName = textOfFirstChildWithName(QStringLiteral("name")); });
    return m_cachedName;
}
