/*
 * Checks which libraries a mounted volume brings and takes away. The start-up library over the
 * video folders stays registered whatever is unmounted, a volume with something to offer gets a
 * library of its own, and one laid out as an application installer gets none. Helpers build small
 * ext4 images, which the last test loop-mounts under /media; it then polls the registry's titles
 * against those noted before the first mount. Order matters there: the private /media is in place
 * before the volumes object exists, and each unmount waits for the file walks to end.
 */
#include "app/QVVolumeLibraries.h"

#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLocalFilesSource.h"
#include "platform/foundation/Bundle.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// True only for a normal exit with code 0 within 30 seconds; a program that cannot start also
// gives false. `error` is written on failure alone, and merging the channels puts the tool's
// stderr into it.
bool run(const QString& program, const QStringList& arguments, QString* error = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (!ok && error)
        *error = program + u": "_s + QString::fromUtf8(process.readAll());
    return ok;
}

// An ext4 image holding `entries` at its top level (names ending in "/" are folders),
// without the lost+found folder mke2fs adds.
QString makeImage(const QString& name, const QStringList& entries) {
    const QString content = qvtest::testRoot() + u"/content-"_s + name;
    // Made even when `entries` is empty, because mke2fs -d needs an existing folder to copy from.
    QDir().mkpath(content);
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/'))
            QDir().mkpath(content + u'/' + entry);
        else
            QFile(content + u'/' + entry).open(QIODevice::WriteOnly);
    }
    const QString image = qvtest::testRoot() + u'/' + name;
    QString error;
    // mke2fs fills the image from the folder itself, so building one needs no mount. EXPECT is
    // used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(run(u"mke2fs"_s, {u"-q"_s, u"-t"_s, u"ext4"_s, u"-d"_s, content, image, u"4M"_s}, &error))
        << error.toStdString();
    EXPECT_TRUE(run(u"debugfs"_s, {u"-w"_s, u"-R"_s, u"rmdir lost+found"_s, image}, &error)) << error.toStdString();
    return image;
}

// Libraries without a local files source are passed over, and so are sources with no folders to
// search: they have no walk to wait for. An empty registry therefore counts as ended.
bool walksEnded(const QVLibrariesRegistry& registry) {
    for (const QVLibraryPtr& library : registry.libraries()) {
        const auto files = std::dynamic_pointer_cast<QVFilesLibrary>(library);
        const auto source = files ? std::dynamic_pointer_cast<QVLocalFilesSource>(files->source()) : nullptr;
        if (source && !source->searchScopes().isEmpty() && !source->hasFinishedGathering())
            return false;
    }
    return true;
}

// Keeps the registry's order, which the mount test relies on when it cuts off the titles that were
// there before.
QStringList titles(const QVLibrariesRegistry& registry) {
    QStringList result;
    for (const QVLibraryPtr& library : registry.libraries())
        result << library->libraryTitle();
    return result;
}

} // namespace

TEST(VolumeLibrariesTest, TheStartUpLibraryNeverBelongsToAVolume) {
    auto registry = QVLibrariesRegistry::create({});
    QVVolumeLibraries volumes(registry, {.startSources = false});
    // Listens before the libraries are initialized, so a notification posted during that call is
    // counted too.
    qvtest::NotificationRecorder recorder{{QString(QVFilesSourceDidChangeFilesNotification)}};
    volumes.initializeLocalLibraries();
    ASSERT_TRUE(volumes.localFilesLibrary());
    // Its source starts at most once, on the video folders (none here, so not at all):
    // never a walk of the whole of "/".
    const auto* startUp = static_cast<const QVFilesSourceProtocol*>(volumes.localFilesSource().get());
    int starts = 0;
    for (const auto& notification : recorder.all())
        starts += notification.sender == startUp;
    EXPECT_LE(starts, 1);
    EXPECT_EQ(volumes.localFilesSource()->searchScopes(), QVVolumeLibraries::localFilesSourceScopes());
    // The hardest case: the start-up library searches exactly the folder asked about, and must
    // still be neither matched to that volume nor removed with it.
    volumes.setLocalFilesSourceScopes({u"/media/Films"_s});
    EXPECT_FALSE(volumes.libraryIsFromVolumeAtURL(volumes.localFilesLibrary(), QUrl::fromLocalFile(u"/media/Films"_s)));
    EXPECT_FALSE(volumes.removeLocalFilesLibraryIfNeeded(QUrl::fromLocalFile(u"/media/Films"_s)));
    EXPECT_TRUE(registry->libraries().contains(volumes.localFilesLibrary()));
    EXPECT_FALSE(volumes.libraryIsFromVolumeAtURL(volumes.localFilesLibrary(), QUrl()));
}

TEST(VolumeLibrariesTest, InstallerImagesAreTellingApartByTheirTopLevel) {
    const QString root = qvtest::testRoot() + u"/top"_s;
    const QStringList playable{u"mkv"_s, u"mp4"_s};
    struct Case {
        QStringList entries;
        bool installer;
    };
    // An application bundle alone does not make an installer, as the third row shows. The second
    // row has the bundle and background of the first, but its film makes it no installer; the
    // upper-case "MKV" must match the playable "mkv".
    const Case cases[] = {
        {{u"App.app/"_s, u".background/"_s, u".DS_Store"_s}, true},
        {{u"App.app/"_s, u".background/"_s, u"film.MKV"_s}, false},
        {{u"App.app/"_s, u"Extras/"_s}, false},
        {{u"README.txt"_s}, false},
        {{}, false},
    };
    // Gives each case a fresh folder, top0 to top4, so that no entry of one case shows in the
    // next.
    int index = 0;
    for (const Case& c : cases) {
        const QString folder = root + QString::number(index++);
        QDir().mkpath(folder);
        // Both arms are cast to void to give the conditional one type; the temporary QFile leaves
        // an empty file, as only names matter here.
        for (const QString& entry : c.entries)
            entry.endsWith(u'/') ? (void)QDir().mkpath(folder + u'/' + entry)
                                 : (void)QFile(folder + u'/' + entry).open(QIODevice::WriteOnly);
        EXPECT_EQ(QVVolumeLibraries::looksLikeInstaller(folder, playable), c.installer) << c.entries.join(u',').toStdString();
    }
}

TEST(VolumeLibrariesTest, MountedImagesOpenAndCloseTheirLibraries) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    for (const QString& tool : {u"mke2fs"_s, u"debugfs"_s, u"mount"_s})
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(u"/usr/sbin/"_s + tool))
            GTEST_SKIP() << tool.toStdString() << " is not installed";
    // The application's video types decide what is playable on an image.
    platform::Bundle::main().setInfoValue(
        u"CFBundleDocumentTypes"_s,
        QVariantList{QVariantMap{{u"CFBundleTypeName"_s, u"Video"_s},
                                 {u"CFBundleTypeExtensions"_s, QStringList{u"mkv"_s, u"mp4"_s}}}});
    // A private /media, so that nothing of the machine's shows.
    QString error;
    ASSERT_TRUE(run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"qv-media"_s, u"/media"_s}, &error)) << error.toStdString();
    const QString installer = makeImage(u"Installer.dmg"_s, {u"App.app/"_s, u".background/"_s});
    const QString movie = makeImage(u"Movie.dmg"_s, {u"App.app/"_s, u".background/"_s, u"film.mkv"_s});
    const QString tools = makeImage(u"Tools.img"_s, {u"App.app/"_s});

    auto registry = QVLibrariesRegistry::create({});
    QVVolumeLibraries volumes(registry, {.startSources = false});
    volumes.initializeLibraries();
    // Libraries present without any volume; later checks count and slice from this size.
    const QStringList before = titles(*registry);
    // An ASSERT in here leaves only the lambda, so after a failed mount the test goes on to the
    // wait below.
    const auto mountImage = [&](const QString& image, const QString& name) {
        QDir().mkpath(u"/media/"_s + name);
        ASSERT_TRUE(run(u"mount"_s, {u"-o"_s, u"ro,loop"_s, image, u"/media/"_s + name}, &error)) << error.toStdString();
    };
    // Three mounts must add two titles. If the installer wrongly got a library, its title would
    // break the exact comparison below even when the count passes through +2.
    mountImage(installer, u"Installer"_s);
    mountImage(movie, u"Movie"_s);
    mountImage(tools, u"Tools"_s);
    // The kernel's mark on the table reaches the monitor through the event loop.
    ASSERT_TRUE(qvtest::waitUntil([&] { return titles(*registry).size() == before.size() + 2; }, 10s))
        << titles(*registry).join(u", "_s).toStdString();
    EXPECT_EQ(titles(*registry).mid(before.size()), (QStringList{u"Movie"_s, u"Tools"_s}));
    // The expected path has its symbolic links resolved, so a test root reached through a link
    // still compares equal.
    EXPECT_EQ(volumes.mountedImageAtURL(QUrl::fromLocalFile(u"/media/Movie"_s)), QFileInfo(movie).canonicalFilePath());
    // A volume's first walk holds its folders open: an unmount meanwhile is refused as busy.
    ASSERT_TRUE(qvtest::waitUntil([&] { return walksEnded(*registry); }, 10s));

    ASSERT_TRUE(run(u"umount"_s, {u"/media/Tools"_s}, &error)) << error.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return titles(*registry).size() == before.size() + 1; }, 10s));
    EXPECT_EQ(titles(*registry).mid(before.size()), QStringList{u"Movie"_s});

    // "video-folders" naming exactly the volume: its unmount takes the volume's library only.
    volumes.setLocalFilesSourceScopes({u"/media/Movie"_s});
    // The start-up source now has a folder on the volume, so walksEnded counts it beside the
    // volume's own source; both must be done before the unmount.
    ASSERT_TRUE(qvtest::waitUntil([&] { return walksEnded(*registry); }, 10s));
    ASSERT_TRUE(run(u"umount"_s, {u"/media/Movie"_s}, &error)) << error.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return titles(*registry).size() == before.size(); }, 10s));
    // The count alone could hide the wrong library leaving, so the start-up one is looked up
    // itself.
    EXPECT_TRUE(registry->libraries().contains(volumes.localFilesLibrary()));
}
