#pragma once
// The freedesktop trash, on a path's bytes: a name need not be UTF-8, and QFile's trash
// takes a QString, which cannot name such a file. A file goes to the home trash when it
// is on the home trash's file system, else to its mount's top folder: ".Trash/UID" where
// ".Trash" is a sticky folder (no link), or ".Trash-UID". Each trashed entry gets its
// "info/NAME.trashinfo" with the percent-escaped bytes of where it was and when.
// Free functions over the file system; any thread (they block on it).

#include <QByteArray>
#include <QString>

namespace QVTrash {

// Whether a trash can take the file, link or folder at `path`, made on first use where
// the user may make it.
[[nodiscard]] bool canTrash(const QByteArray& path);
// Moves it there under a name no entry of that trash has; the error text, or an empty
// string. Nothing is left behind when it fails.
[[nodiscard]] QString moveToTrash(const QByteArray& path);

} // namespace QVTrash
