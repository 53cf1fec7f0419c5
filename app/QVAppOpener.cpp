/*
 * Switches the start at login on and off by writing, deleting or masking desktop entries in the
 * user's autostart folder. The current state is not stored: it is worked out from the entries on
 * disk at each question. Both directions recognise the application by the program an entry runs,
 * not by its file name.
 */
#include "app/QVAppOpener.h"

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;
using platform::AutostartEntry;
using platform::DesktopEntry;
namespace Autostart = platform::AutostartFolders;

const QString QVAppOpener::OpenedAtLoginArgument = u"--opened-at-login"_s;
const QString QVAppOpener::EntryFileName = u"com.quenvo.Quenvo.desktop"_s;

namespace {

// While this is empty, appPath() gives the running executable.
QString testAppPath;

// Resolves symbolic links, so two paths to one file compare equal. A file that does not exist has
// no canonical path; its cleaned path is used instead.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// A hidden entry starts nothing, so a mask written below does not count as enabled.
bool isThisApplication(const AutostartEntry& item) {
    return !item.entry.isHidden() && QVAppOpener::entryStartsApplication(item.entry, QVAppOpener::appPath());
}

// The body goes to a temporary file that replaces the target on commit, so a failed write leaves
// an earlier entry whole.
bool writeEntry(const QString& fileName, const QByteArray& body) {
    QDir().mkpath(Autostart::userFolder());
    QSaveFile file(Autostart::userFolder() + u'/' + fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(body);
    return file.commit();
}

QByteArray applicationEntry() {
    // Just the path is quoted; the login argument follows as a separate word, which
    // wasOpenedAtLogin() looks for.
    const QString exec = platform::quoteExecArgument(QVAppOpener::appPath()) + u' ' + QVAppOpener::OpenedAtLoginArgument;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + platform::Bundle::main().name().toUtf8() + "\n"
           "Exec=" + exec.toUtf8() + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

QByteArray maskEntry(const DesktopEntry& masked) {
    const QString name = masked.value(u"Name"_s);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + (name.isEmpty() ? platform::Bundle::main().name() : name).toUtf8() + "\n"
           "Hidden=true\n";
}

} // namespace

QString QVAppOpener::appPath() {
    return testAppPath.isEmpty() ? QCoreApplication::applicationFilePath() : testAppPath;
}

void QVAppOpener::setAppPathForTesting(const QString& path) {
    testAppPath = path;
}

bool QVAppOpener::entryStartsApplication(const DesktopEntry& entry, const QString& path) {
    const auto arguments = entry.execArguments();
    if (!arguments)
        return false;
    QString program = arguments->first();
    // A bare program name is looked up in the search path, as a launcher would do; one that is not
    // found matches nothing.
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    return !program.isEmpty() && canonical(program) == canonical(path);
}

QList<AutostartEntry> QVAppOpener::sessionLoginItems() {
    return Autostart::effectiveEntries();
}

bool QVAppOpener::isOpenAtLoginEnabled() {
    const auto items = sessionLoginItems();
    return std::any_of(items.begin(), items.end(), isThisApplication);
}

void QVAppOpener::setOpenAtLoginEnabled(bool enabled) {
    if (enabled) {
        // An entry that already starts the application is enough, whatever its file name; a second
        // would start it twice.
        if (!isOpenAtLoginEnabled())
            writeEntry(EntryFileName, applicationEntry());
        return;
    }
    // This has to come before the pass over the session's entries, because deleting a user file
    // can uncover a system entry of the same name.
    for (const AutostartEntry& item : Autostart::userEntries())
        if (isThisApplication(item))
            QFile::remove(item.entry.path);
    // With the user's own entries gone, what still starts the program is the system's.
    for (const AutostartEntry& item : sessionLoginItems())
        if (!item.isUserEntry && isThisApplication(item))
            writeEntry(item.fileName, maskEntry(item.entry));
}

// The first argument is the program itself and is skipped.
bool QVAppOpener::wasOpenedAtLogin() {
    return QCoreApplication::arguments().mid(1).contains(OpenedAtLoginArgument);
}

QString QVAppOpener::helperAppId() {
    const QString identifier = platform::Bundle::main().bundleIdentifier();
    // An identifier that already ends in the suffix is returned unchanged, so it is not doubled.
    return identifier.endsWith(u"Helper"_s) ? identifier : identifier + u"Helper"_s;
}
