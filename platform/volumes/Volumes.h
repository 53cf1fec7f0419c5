#pragma once
// Which mounted volumes a person would browse for videos, and what the desktop tells of
// them: name, local or network, read-only, and the disk image behind a loop device.
// Facts come from the mount table and sysfs only, never from the mounted file system
// itself, so that a hung network mount cannot stall the caller.
// Free functions over plain values; any thread.

#include "platform/volumes/MountTable.h"

#include <QList>
#include <QString>

namespace platform {

// Where the rules look; tests point them at fixtures.
struct VolumeRoots {
    QString home;                               // the user's home folder
    QString userName;                           // for /run/media/USER
    QString hostName;                           // the name of "/"
    QString byLabelFolder = QStringLiteral("/dev/disk/by-label");
    QString sysfs = QStringLiteral("/sys");

    static VolumeRoots current();
};

struct Volume {
    QString path;
    QString name;
    bool isLocal = true; // false for a network file system
    bool isReadOnly = false;
    MountEntry mount;
};

namespace Volumes {

// Kernel and virtual file systems that never hold a person's videos.
bool isSystemType(const QString& fsType);
bool isNetworkType(const QString& fsType);
bool isReadOnly(const MountEntry& mount);
// "/", or a mount under /media/, /run/media/USER/ or a visible folder of the home folder,
// of a file system that is not a system one.
bool isBrowsable(const MountEntry& mount, const VolumeRoots& roots);
// The file system's label from /dev/disk/by-label, else the mount point's last
// component; "/" is the host's name.
QString name(const MountEntry& mount, const VolumeRoots& roots);
// The file behind a loop device (the disk image), or empty.
QString backingFile(const MountEntry& mount, const VolumeRoots& roots);

// The browsable volumes, one per mount point: where mounts are stacked, the last one
// (the one the path shows) stands.
QList<Volume> browsableVolumes(const QList<MountEntry>& table, const VolumeRoots& roots);

} // namespace Volumes

} // namespace platform
