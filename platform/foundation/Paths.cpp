/*
 * Answers each folder request with a QStandardPaths generic location, which carries no application
 * name, so every caller must append its own subfolder or file name.
 */
#include "platform/foundation/Paths.h"

#include <QStandardPaths>

namespace platform::Paths {

QString applicationSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString cachesDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString preferencesDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace platform::Paths
