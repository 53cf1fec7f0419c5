#pragma once
// The kernel's mount table as /proc/self/mountinfo writes it, one entry a line.
// Plain values and free functions; any thread.

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    QString root;         // the part of the file system mounted here
    QString mountPoint;   // escapes (\040 for a space, ...) decoded
    QString options;      // per-mount options ("ro,nosuid,...")
    QString fsType;       // "ext4", "nfs4", "fuse.sshfs", ...
    QString source;       // "/dev/sdb1", "server:/export", ...
    QString superOptions; // per-superblock options
};

namespace MountTable {

// Every well-formed line, in the kernel's order; a broken line is skipped.
QList<MountEntry> parse(const QByteArray& mountinfo);
// A field with the kernel's octal escapes (\040 space, \011 tab, \012 newline, \134 backslash).
QString decodeField(const QByteArray& field);
// The table of this process (empty when it cannot be read).
QList<MountEntry> readCurrent(const QString& path = QStringLiteral("/proc/self/mountinfo"));

} // namespace MountTable

} // namespace platform
