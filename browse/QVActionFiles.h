#pragma once
// Which files on disk belong to an item, and how they leave it. Free functions over
// the file system; any thread (they block on it). Paths are the file system's bytes,
// which need not be UTF-8 (platform::FileURL carries them in and out of URLs).
//
// A folder that holds nothing but the item's files and junk (one table of names) goes
// whole, unless it is a folder the user keeps things in: the home folder, an XDG user
// folder, a listed video folder, a mount point or a symbolic link. There only the
// item's files go. Removal never follows a symbolic link.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace QVActionFiles {

// Names that never count as content of an item's folder.
[[nodiscard]] bool isJunkFileName(const QString& fileName);
// The folders that are never taken whole: home, the XDG user folders, `videoFolders`.
[[nodiscard]] QStringList keptFolders(const QStringList& videoFolders);
// Whether `folder` is in `kept` (after resolving) or is a mount point or a link.
[[nodiscard]] bool isKeptFolder(const QByteArray& folder, const QStringList& kept);
// The item's URLs, with a folder's own URL in place of its item files where the
// folder holds nothing else of value (see above).
[[nodiscard]] QList<QUrl> urlsForDeleting(const QList<QUrl>& itemURLs, const QStringList& kept);

// A freedesktop trash can take the file (QVTrash).
[[nodiscard]] bool canTrashFileAtURL(const QUrl& url);
// Removes a file, link or folder tree without following any link; the error text or
// an empty string.
[[nodiscard]] QString removePath(const QByteArray& path);
[[nodiscard]] QString trashPath(const QByteArray& path);

} // namespace QVActionFiles
