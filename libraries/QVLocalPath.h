#pragma once
// Local paths as the file system names them: bytes, which need not be UTF-8 (Latin-1
// names from an old disk). The libraries' names for platform::FileURL, which says why
// every local open goes through it. Pure functions; any thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace QVLocalPath {

// The path bytes a file URL names.
QByteArray pathOfFileURL(const QUrl& url);
// The file URL of exactly these path bytes.
QUrl fileURLWithPath(const QByteArray& path);
// The path as text, with U+FFFD for each byte that is not UTF-8: for showing and for
// identifying the file by its name, never for opening it.
inline QString displayText(const QByteArray& path) { return QString::fromUtf8(path); }

} // namespace QVLocalPath
