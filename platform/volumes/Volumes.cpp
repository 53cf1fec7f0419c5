/*
 * Filters the mount table down to the volumes worth browsing and describes each one.
 * browsableVolumes() first settles which mount is visible at each path, then drops system file
 * systems and places outside the browsable folders, and fills in name, locality and read-only
 * state for the rest. The places it looks come in through VolumeRoots. backingFile() stands apart
 * and is asked for a single mount.
 */
#include "platform/volumes/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSysInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace platform {

VolumeRoots VolumeRoots::current() {
    VolumeRoots roots;
    roots.home = QDir::homePath();
    roots.userName = qEnvironmentVariable("USER");
    roots.hostName = QSysInfo::machineHostName();
    return roots;
}

namespace Volumes {

namespace {

bool isUnder(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    // The closing slash keeps the match to whole components: /media2/x is not under /media. The
    // folder itself does not count as under itself.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix) && path.size() > prefix.size();
}

// A path inside the home folder that no component hides (".cache", ".local", ...).
bool isVisibleHomePath(const QString& path, const QString& home) {
    if (!isUnder(path, home))
        return false;
    // Only the part below the home folder is looked at, so a dot in the home path itself hides
    // nothing.
    const QStringList components = path.mid(home.size()).split(u'/', Qt::SkipEmptyParts);
    return std::none_of(components.begin(), components.end(),
                        [](const QString& component) { return component.startsWith(u'.'); });
}

// udev writes unsafe bytes of a label as \xHH.
QString decodeLabel(const QString& fileName) {
    QByteArray out;
    const QByteArray in = fileName.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape takes four characters: "My\x20Disk" becomes "My Disk". One whose digits are
        // not hexadecimal is copied unchanged.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

} // namespace

bool isSystemType(const QString& fsType) {
    static const QSet<QString> types{
        u"proc"_s,       u"sysfs"_s,     u"tmpfs"_s,      u"devtmpfs"_s,   u"devpts"_s,     u"overlay"_s,
        u"squashfs"_s,   u"cgroup"_s,    u"cgroup2"_s,    u"securityfs"_s, u"debugfs"_s,    u"tracefs"_s,
        u"configfs"_s,   u"fusectl"_s,   u"mqueue"_s,     u"hugetlbfs"_s,  u"pstore"_s,     u"bpf"_s,
        u"autofs"_s,     u"binfmt_misc"_s, u"efivarfs"_s, u"rpc_pipefs"_s, u"nsfs"_s,       u"ramfs"_s,
        u"selinuxfs"_s,  u"fuse.portal"_s, u"fuse.gvfsd-fuse"_s, u"fuse.lxcfs"_s, u"nfsd"_s};
    return types.contains(fsType);
}

bool isNetworkType(const QString& fsType) {
    // Names are matched whole, with their "fuse." prefix; a type missing here is shown as local.
    static const QSet<QString> types{u"nfs"_s,  u"nfs4"_s,     u"cifs"_s,       u"smb3"_s,      u"smbfs"_s,
                                     u"ncpfs"_s, u"afs"_s,     u"9p"_s,         u"ceph"_s,      u"glusterfs"_s,
                                     u"fuse.sshfs"_s, u"fuse.davfs"_s, u"davfs"_s, u"fuse.rclone"_s};
    return types.contains(fsType);
}

bool isReadOnly(const MountEntry& mount) {
    // Whole options are compared, so "errors=remount-ro" does not count. The superblock's options
    // are not consulted.
    return mount.options.split(u',').contains(u"ro"_s);
}

bool isBrowsable(const MountEntry& mount, const VolumeRoots& roots) {
    if (isSystemType(mount.fsType))
        return false;
    const QString& path = mount.mountPoint;
    // Without a user name the /run/media test is skipped, as its prefix would shrink to
    // "/run/media/" and take in every user's mounts.
    return path == u"/"_s || isUnder(path, u"/media"_s) ||
           (!roots.userName.isEmpty() && isUnder(path, u"/run/media/"_s + roots.userName)) ||
           isVisibleHomePath(path, roots.home);
}

QString name(const MountEntry& mount, const VolumeRoots& roots) {
    if (mount.source.startsWith(u'/')) {
        // Both the source and the label links are resolved to real paths before comparing, since
        // either may be a symlink. A path that does not exist resolves to an empty string, and the
        // isEmpty() test keeps that from matching a dangling link.
        const QString device = QFileInfo(mount.source).canonicalFilePath();
        const QDir labels(roots.byLabelFolder);
        for (const QFileInfo& link : labels.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (!device.isEmpty() && link.canonicalFilePath() == device)
                return decodeLabel(link.fileName());
        }
    }
    if (mount.mountPoint == u"/"_s)
        return roots.hostName;
    // "/media/u/Disk" gives "Disk".
    return mount.mountPoint.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

QString backingFile(const MountEntry& mount, const VolumeRoots& roots) {
    // Found by device number: 7:0 is looked up at dev/block/7:0/loop/backing_file under the sysfs
    // root. If that cannot be opened, the answer is empty.
    QFile file(u"%1/dev/block/%2:%3/loop/backing_file"_s.arg(roots.sysfs).arg(mount.major).arg(mount.minor));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

QList<Volume> browsableVolumes(const QList<MountEntry>& table, const VolumeRoots& roots) {
    // A later mount over the same path hides the earlier one, whatever its type.
    QHash<QString, qsizetype> shown;
    // insert() overwrites, so each path ends up with the index of its last mount.
    for (qsizetype i = 0; i < table.size(); ++i)
        shown.insert(table[i].mountPoint, i);
    QList<Volume> volumes;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const MountEntry& mount = table[i];
        // With /media/disk at 3 and again at 8, only 8 passes. If 8 is a tmpfs, neither is listed,
        // because the visibility test does not look at the type.
        if (shown.value(mount.mountPoint) != i || !isBrowsable(mount, roots))
            continue;
        volumes.append({mount.mountPoint, name(mount, roots), !isNetworkType(mount.fsType), isReadOnly(mount), mount});
    }
    return volumes;
}

} // namespace Volumes

} // namespace platform
