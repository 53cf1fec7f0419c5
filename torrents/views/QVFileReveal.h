#pragma once
// Shows a file in the desktop's file manager: the freedesktop FileManager1 service on
// the session bus selects it in a folder window; when the bus has no such service (or the
// call fails), the file's folder is opened with xdg-open; when that fails too, an alert
// names the folder. Nothing waits: every step answers later. Main thread.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace QVFileReveal {

// The file URI of a local path; spaces, "#" and "?" are escaped, never read as a
// fragment or a query.
[[nodiscard]] QUrl fileURL(const QString& path);

// The way a reveal ended: the file manager showed the items, the folder was opened,
// an alert named the folder, or there was nothing to show.
enum class Road { FileManager, Folder, Alert, Nothing };
// Told the road once it is known (at once for "Nothing"), on the main thread.
using Done = std::function<void(Road)>;

// Reveals `path` through `bus` (the session bus by default).
void revealFile(const QString& path, Done done = {});
void revealFile(const QString& path, QDBusConnection bus, Done done = {});
// Shows several files at once: the file manager selects them all; without it the first
// file's folder is opened.
void showItems(const QList<QUrl>& urls, Done done = {});
void showItems(const QList<QUrl>& urls, QDBusConnection bus, Done done = {});

} // namespace QVFileReveal
