#pragma once
// The desktop's list of recently used files ($XDG_DATA_HOME/recently-used.xbel), which
// file choosers and other programs share. Adding a file rewrites the list whole and
// atomically, keeping every other program's bookmarks; a list that does not parse is
// left as it is. Main thread (the list is a file other programs rewrite too).

#include <QDateTime>
#include <QString>

namespace platform::RecentFiles {

struct Application {
    QString name; // "Quenvo"
    QString exec; // "'quenvo %u'"
};

QString defaultPath();

// Notes `filePath` as used now by `application`: a new bookmark, or the existing one
// with its visit time and the application's count raised. False when the list could not
// be read or written.
bool addFile(const QString& filePath, const QString& mimeType, const Application& application,
             const QDateTime& now = QDateTime::currentDateTimeUtc(), const QString& listPath = defaultPath());

} // namespace platform::RecentFiles
