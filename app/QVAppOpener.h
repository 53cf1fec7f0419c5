#pragma once
// Open at login: the application's entry in the XDG autostart folders. An entry counts
// as this application when its Exec program resolves to this executable; turning the
// choice off removes every such entry of the user and masks the system's with a user
// file of the same name holding "Hidden=true". Entries of other programs, and files
// that do not parse, are left alone.
// Main thread (it reads and writes files the session reads at login).

#include "platform/autostart/AutostartFolders.h"

#include <QList>
#include <QString>

class QVAppOpener {
public:
    // The argument a login start carries, so that the program can tell it apart.
    static const QString OpenedAtLoginArgument; // "--opened-at-login"
    // The file name the application's own entry takes.
    static const QString EntryFileName; // "com.quenvo.Quenvo.desktop"

    static QString appPath();
    // The autostart entries the session starts from.
    static QList<platform::AutostartEntry> sessionLoginItems();
    static bool isOpenAtLoginEnabled();
    static void setOpenAtLoginEnabled(bool enabled);
    static bool wasOpenedAtLogin();
    static QString helperAppId();

    // Whether an entry starts the program at `path` (tests pass their own).
    static bool entryStartsApplication(const platform::DesktopEntry& entry, const QString& path);
    // Tests point the checks at another executable; empty restores this one.
    static void setAppPathForTesting(const QString& path);
};
