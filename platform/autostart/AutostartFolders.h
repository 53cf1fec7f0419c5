#pragma once
// The XDG autostart folders: the user's ($XDG_CONFIG_HOME/autostart) and the system's
// ($XDG_CONFIG_DIRS, each with /autostart). A user file hides every system file of the
// same name, which is how a user turns a system entry off.
// Reads the environment at each call; any thread.

#include "platform/autostart/DesktopEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

struct AutostartEntry {
    QString fileName;
    bool isUserEntry = false;
    DesktopEntry entry;
};

namespace AutostartFolders {

QString userFolder();
QStringList systemFolders();

// The entries the session starts from: each file name once, the user's file first,
// then the system folders in order. Files that do not parse are left out.
QList<AutostartEntry> effectiveEntries();
// Every entry of the user's folder that parses.
QList<AutostartEntry> userEntries();

} // namespace AutostartFolders

} // namespace platform
