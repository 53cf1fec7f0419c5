/*
 * Checks mount-table parsing, the choice and naming of browsable volumes, the file behind a loop
 * device, and change reports, all on made-up data. One table feeds three of the tests: they parse
 * it and refer to its entries by index, so adding or moving a line there shifts what they look at.
 * Paths that would lead into the real system are redirected to a folder under the test root, where
 * the helpers below write the files a test needs.
 */
#include "platform/volumes/VolumeMonitor.h"
#include "platform/volumes/Volumes.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace platform;

namespace {

// A table as the kernel writes it: system file systems, a USB disk under /media, a share
// in the home folder, a hidden home mount, "/" mounted twice and a broken line.
const QByteArray Table =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "28 27 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 27 8:17 / /media/USB\\040Disk rw,nosuid shared:5 - ext4 /dev/sdb1 rw\n"
    "41 27 0:50 / /home/ann/Shares/films ro,relatime - nfs4 nas:/films ro\n"
    "42 27 0:51 / /home/ann/.cache/fuse rw - fuse.sshfs host:/ rw\n"
    "43 27 0:52 / /media/ram rw - tmpfs tmpfs rw\n"
    "44 27 7:0 / /run/media/ann/Installer ro - ext4 /dev/loop0 ro\n"
    "45 27 7:1 / /run/media/bob/Other ro - ext4 /dev/loop1 ro\n"
    "this line is broken\n"
    "46 27 x:y / /media/bad rw - ext4 /dev/sdc1 rw\n";

// Only the label and sysfs folders move under `root`; nothing is created there, so a test that
// needs a file in them writes it first.
VolumeRoots fixtureRoots(const QString& root) {
    VolumeRoots roots;
    roots.home = u"/home/ann"_s;
    roots.userName = u"ann"_s;
    roots.hostName = u"ann-laptop"_s;
    roots.byLabelFolder = root + u"/by-label"_s;
    roots.sysfs = root + u"/sys"_s;
    return roots;
}

// Creates missing parent folders and replaces earlier contents, which the monitor test uses to
// swap its table. The ASSERT needs a void function and leaves only this helper when it fails: the
// calling test goes on.
void write(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

} // namespace

TEST(VolumesTest, TheTableReadsAsTheKernelWritesIt) {
    const auto table = MountTable::parse(Table);
    ASSERT_EQ(table.size(), 10) << "the two broken lines are skipped";
    const MountEntry& usb = table[4];
    EXPECT_EQ(usb.mountPoint, u"/media/USB Disk"_s);
    EXPECT_EQ(usb.major, 8u);
    EXPECT_EQ(usb.minor, 17u);
    EXPECT_EQ(usb.fsType, u"ext4"_s);
    EXPECT_EQ(usb.source, u"/dev/sdb1"_s);
    // Three octal digits after a backslash make one character: 011 is a tab, 134 a backslash. The
    // final \04 has only two digits and stays as written.
    EXPECT_EQ(MountTable::decodeField("a\\011b\\134c\\04"), u"a\tb\\c\\04"_s);
}

// Of the ten parsed entries four remain, in table order. "/" appears once although it is mounted
// twice, and the tmpfs under /media, the hidden home mount and bob's mount drop out.
TEST(VolumesTest, BrowsableVolumesTheirKindsAndNames) {
    const QString root = qvtest::testRoot() + u"/volumes"_s;
    // udev's label link for the USB disk points at its device node.
    write(root + u"/dev/sdb1"_s, {});
    QDir().mkpath(root + u"/by-label"_s);
    ASSERT_TRUE(QFile::link(root + u"/dev/sdb1"_s, root + u"/by-label/Holiday\\x20Films"_s));
    const VolumeRoots roots = fixtureRoots(root);
    auto table = MountTable::parse(Table);
    // The label is found through the link's target, so the entry's source must be the fixture's
    // device file rather than /dev/sdb1.
    table[4].source = root + u"/dev/sdb1"_s;

    struct Row {
        QString path;
        QString name;
        bool isLocal;
        bool isReadOnly;
    };
    // The names come from three places: the host name for "/", the label link with \x20 decoded to
    // a space, and otherwise the last part of the mount path.
    const Row expected[] = {
        {u"/"_s, u"ann-laptop"_s, true, false},
        {u"/media/USB Disk"_s, u"Holiday Films"_s, true, false},
        {u"/home/ann/Shares/films"_s, u"films"_s, false, true},
        {u"/run/media/ann/Installer"_s, u"Installer"_s, true, true},
    };
    const auto volumes = Volumes::browsableVolumes(table, roots);
    // Stops here on a wrong count, so that the loop below can't index past the end.
    ASSERT_EQ(volumes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(volumes[i].path, expected[i].path);
        EXPECT_EQ(volumes[i].name, expected[i].name) << expected[i].path.toStdString();
        EXPECT_EQ(volumes[i].isLocal, expected[i].isLocal) << expected[i].path.toStdString();
        EXPECT_EQ(volumes[i].isReadOnly, expected[i].isReadOnly) << expected[i].path.toStdString();
    }
}

// The tmpfs on top isn't browsable, and the ext4 disk beneath it must not show in its place.
TEST(VolumesTest, ALaterMountOverAPathHidesTheEarlierOne) {
    const auto table = MountTable::parse("30 1 8:2 / /media/disk rw - ext4 /dev/sdb2 rw\n"
                                         "31 30 0:60 / /media/disk rw - tmpfs tmpfs rw\n");
    EXPECT_TRUE(Volumes::browsableVolumes(table, fixtureRoots(qvtest::testRoot())).isEmpty());
}

TEST(VolumesTest, TheImageBehindALoopDeviceComesFromSysfs) {
    const QString root = qvtest::testRoot() + u"/images"_s;
    // The folder is named by the entry's device numbers, 7:0 for table[8]; the newline at the end
    // must not reach the result.
    write(root + u"/sys/dev/block/7:0/loop/backing_file"_s, "/home/ann/Downloads/Installer.dmg\n");
    const auto table = MountTable::parse(Table);
    const VolumeRoots roots = fixtureRoots(root);
    EXPECT_EQ(Volumes::backingFile(table[8], roots), u"/home/ann/Downloads/Installer.dmg"_s);
    // The USB disk, 8:17, has no such file, which gives an empty string.
    EXPECT_EQ(Volumes::backingFile(table[4], roots), QString());
}

TEST(VolumesTest, TheMonitorReportsWhatCameAndWent) {
    const QString path = qvtest::testRoot() + u"/mountinfo"_s;
    write(path, "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 27 8:17 / /media/a rw - ext4 /dev/sdb1 rw\n");
    VolumeMonitor monitor(fixtureRoots(qvtest::testRoot()), path);
    // The volumes are already read at construction, before anything is connected, so these two are
    // never heard as mounted.
    ASSERT_EQ(monitor.volumes().size(), 2);
    QStringList heard;
    QObject::connect(&monitor, &VolumeMonitor::volumeMounted, [&](const Volume& v) { heard << u"+"_s + v.path; });
    QObject::connect(&monitor, &VolumeMonitor::volumeUnmounted, [&](const Volume& v) { heard << u"-"_s + v.path; });
    write(path, "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n41 27 8:33 / /media/b rw - ext4 /dev/sdc1 rw\n");
    monitor.refresh();
    // "/" is in both tables and goes unreported. The order counts too: what went is told before
    // what came, and both by the time refresh() returns.
    EXPECT_EQ(heard, (QStringList{u"-/media/a"_s, u"+/media/b"_s}));
}
