#pragma once
// Shows files in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on
// the session bus, else the first file's folder opened by the desktop. Main thread.

#include <QDBusConnection>
#include <QList>
#include <QUrl>

namespace QVFileReveal {

// True when the file manager took the call; false when the folder was opened instead.
bool showItems(const QList<QUrl>& urls, const QDBusConnection& bus = QDBusConnection::sessionBus());

} // namespace QVFileReveal
