/*
 * Builds storage folder paths under Application Support, using the same joining helper as the
 * cache folders; it only composes text.
 */
#include "core/QVDatabase.h"

#include "core/QVCache.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"

QString QVDatabaseStorage::rootStorageDir() {
    return QVAppendPathComponent(platform::Paths::applicationSupportDirectory(),
                                 platform::Bundle::main().bundleIdentifier());
}

QString QVDatabaseStorage::storageDirWithName(const QString& name) {
    return QVAppendPathComponent(rootStorageDir(), name);
}
