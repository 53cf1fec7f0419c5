#pragma once
// The kits present in this process, by class name, in place of looking classes up by
// name at run time. Kits register themselves explicitly at start (no static initialiser
// does). Thread-safe.

#include <QString>

class KELKit;

namespace KELKitRegistry {

void registerKit(KELKit& kit);
void unregisterKit(const QString& className);
// The kit of that class name, or nullptr.
[[nodiscard]] KELKit* kitNamed(const QString& className);

} // namespace KELKitRegistry
