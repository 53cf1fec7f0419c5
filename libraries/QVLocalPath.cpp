/*
 * Forwards both conversions between file URLs and path bytes to platform::FileURL, keeping no
 * state.
 */
#include "libraries/QVLocalPath.h"

#include "platform/foundation/FileURL.h"

namespace QVLocalPath {

QByteArray pathOfFileURL(const QUrl& url) {
    return platform::FileURL::pathOf(url);
}

QUrl fileURLWithPath(const QByteArray& path) {
    return platform::FileURL::withPath(path);
}

} // namespace QVLocalPath
