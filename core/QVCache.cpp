/*
 * Builds cache folder paths by joining the user's caches folder, the bundle identifier and a name
 * as text, cleaned by QDir and without touching the disk.
 */
#include "core/QVCache.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"

#include <QDir>

QString QVAppendPathComponent(const QString& base, const QString& component) {
    if (component.isEmpty())
        return QDir::cleanPath(base);
    return QDir::cleanPath(base + u'/' + component);
}

QString QVCache::rootCacheDir() {
    return QVAppendPathComponent(platform::Paths::cachesDirectory(),
                                 platform::Bundle::main().bundleIdentifier());
}

QString QVCache::cacheDirWithName(const QString& name) {
    return QVAppendPathComponent(rootCacheDir(), name);
}
