/*
 * Finds the desktop's autostart entries: it reads the XDG environment variables, lists the
 * *.desktop files of each folder and parses them with DesktopEntry::read. userEntries() looks at
 * the user's folder alone; effectiveEntries() walks that folder and then the system's, and the
 * first file of a name wins. Nothing is cached, so a changed variable or file shows at the next
 * call.
 */
#include "platform/autostart/AutostartFolders.h"

#include <QDir>
#include <QSet>

using namespace Qt::StringLiterals;

namespace platform::AutostartFolders {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
QString environmentPath(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QStringList desktopFiles(const QString& folder) {
    return QDir(folder).entryList({u"*.desktop"_s}, QDir::Files | QDir::Readable, QDir::Name);
}

} // namespace

QString userFolder() {
    return environmentPath("XDG_CONFIG_HOME", QDir::homePath() + u"/.config"_s) + u"/autostart"_s;
}

QStringList systemFolders() {
    QStringList folders;
    // With XDG_CONFIG_DIRS=/a::/b this gives /a/autostart and /b/autostart; the empty part, if
    // kept, would turn into /autostart at the root.
    for (const QString& dir : environmentPath("XDG_CONFIG_DIRS", u"/etc/xdg"_s).split(u':', Qt::SkipEmptyParts))
        folders << dir + u"/autostart"_s;
    return folders;
}

QList<AutostartEntry> userEntries() {
    QList<AutostartEntry> entries;
    const QString folder = userFolder();
    for (const QString& name : desktopFiles(folder))
        if (auto entry = DesktopEntry::read(folder + u'/' + name))
            entries.append({name, true, std::move(*entry)});
    return entries;
}

// Entries with Hidden=true are returned too, so a caller that wants what really starts has to
// check isHidden().
QList<AutostartEntry> effectiveEntries() {
    QList<AutostartEntry> entries;
    QSet<QString> seen;
    const QString user = userFolder();
    const QStringList folders = QStringList{user} + systemFolders();
    for (const QString& folder : folders) {
        for (const QString& name : desktopFiles(folder)) {
            if (seen.contains(name))
                continue;
            // A file that does not parse still hides the same name further down, as the
            // session treats it; it is only never reported.
            seen.insert(name);
            if (auto entry = DesktopEntry::read(folder + u'/' + name))
                entries.append({name, folder == user, std::move(*entry)});
        }
    }
    return entries;
}

} // namespace platform::AutostartFolders
