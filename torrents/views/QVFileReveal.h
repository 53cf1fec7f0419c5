#pragma once
// Shows a file in the desktop's file manager: the freedesktop FileManager1 service on
// the session bus selects it in a folder window; without that service the file's
// folder is opened. Main thread.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QUrl>

namespace QVFileReveal {

// The file URI of a local path; spaces, "#" and "?" are escaped, never read as a
// fragment or a query.
[[nodiscard]] QUrl fileURL(const QString& path);

enum class Road { FileManager, Folder, Nothing };
// Reveals `path` through `bus` (the session bus by default); which road it took
// ("Nothing" for an empty path).
Road revealFile(const QString& path);
Road revealFile(const QString& path, QDBusConnection bus);
// Shows several files at once: the file manager selects them all; without it the first
// file's folder is opened ("Nothing" for no URL).
Road showItems(const QList<QUrl>& urls);
Road showItems(const QList<QUrl>& urls, QDBusConnection bus);

} // namespace QVFileReveal
