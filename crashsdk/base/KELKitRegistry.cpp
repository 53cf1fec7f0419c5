/*
 * Keeps a mutex-guarded map from class name to kit. It holds plain pointers and owns nothing, so a
 * kit must be unregistered before it is destroyed. Registering a second kit under the same name
 * replaces the first.
 */
#include "crashsdk/base/KELKitRegistry.h"

#include "crashsdk/KELKit.h"

#include <QHash>

#include <mutex>

namespace KELKitRegistry {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

QHash<QString, KELKit*>& kits() {
    static QHash<QString, KELKit*> registered;
    return registered;
}

} // namespace

void registerKit(KELKit& kit) {
    std::lock_guard lock(registryMutex());
    kits().insert(kit.kitClassName(), &kit);
}

void unregisterKit(const QString& className) {
    std::lock_guard lock(registryMutex());
    kits().remove(className);
}

KELKit* kitNamed(const QString& className) {
    std::lock_guard lock(registryMutex());
    return kits().value(className, nullptr);
}

} // namespace KELKitRegistry
