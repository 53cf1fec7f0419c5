/*
 * Keeps the registry's files libraries in step with the mounted volumes. Start-up first adds the
 * library of "/" with the chosen folders, then one for each other volume the monitor lists, and
 * only then connects the monitor's signals. A mount takes the same path as a volume found at
 * start-up: look it up, pass over installer images, make a source and a library, register it. An
 * unmount finds the library again by its source's search scopes, since no table from volume to
 * library is kept.
 */
#include "app/QVVolumeLibraries.h"

#include "core/QVSettingsManager.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLocalFilesSource.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>

using namespace Qt::StringLiterals;

namespace {

// What the desktop shows for a local disk and for a network share.
QImage volumeImage(bool isLocal) {
    const QIcon icon = QIcon::fromTheme(isLocal ? u"drive-harddisk"_s : u"folder-remote"_s);
    return icon.isNull() ? QImage() : icon.pixmap(64, 64).toImage();
}

} // namespace

// The monitor is built from m_options, not from the parameter, which has been moved from by then.
// This relies on m_options being declared before m_monitor.
QVVolumeLibraries::QVVolumeLibraries(std::shared_ptr<QVLibrariesRegistry> registry, Options options)
    : m_registry(std::move(registry)), m_options(std::move(options)),
      m_monitor(std::make_unique<platform::VolumeMonitor>(m_options.roots, m_options.mountTable)) {}

QVVolumeLibraries::QVVolumeLibraries(std::shared_ptr<QVLibrariesRegistry> registry)
    : QVVolumeLibraries(std::move(registry), Options()) {}

QVVolumeLibraries::~QVVolumeLibraries() = default;

void QVVolumeLibraries::initializeLibraries() {
    initializeLocalLibraries();
    registerForVolumesChangedNotifications();
}

void QVVolumeLibraries::initializeLocalLibraries() {
    // The start-up volume's library searches the video folders, never the whole of "/".
    m_localFilesSource = localFilesSourceWithFileURL(QUrl::fromLocalFile(u"/"_s), localFilesSourceScopes());
    m_localFilesSource->setSourceId(u"/"_s);
    m_localFilesLibrary = QVFilesLibrary::create(m_localFilesSource, m_registry->newFilesParser());
    if (m_options.startSources)
        m_localFilesSource->start();
    m_registry->addLibrary(m_localFilesLibrary);
    // The monitor lists each mount point once, so a "/" stacked twice is one volume.
    for (const platform::Volume& volume : m_monitor->volumes())
        if (volume.path != u"/"_s)
            addLocalFilesLibraryIfNeeded(QUrl::fromLocalFile(volume.path));
    m_registry->reopenLibraries();
}

void QVVolumeLibraries::registerForVolumesChangedNotifications() {
    // The monitor is both sender and context, and this object owns it, so the connections that
    // capture this end with the monitor.
    QObject::connect(m_monitor.get(), &platform::VolumeMonitor::volumeMounted, m_monitor.get(),
                     [this](const platform::Volume& volume) { workspaceDidMountVolume(QUrl::fromLocalFile(volume.path)); });
    QObject::connect(m_monitor.get(), &platform::VolumeMonitor::volumeUnmounted, m_monitor.get(),
                     [this](const platform::Volume& volume) { workspaceWillUnmountVolume(QUrl::fromLocalFile(volume.path)); });
}

std::optional<platform::Volume> QVVolumeLibraries::volumeAt(const QString& path) const {
    // Cleaning drops a trailing slash, so "/media/disk/" finds the volume listed as "/media/disk".
    const QString clean = QDir::cleanPath(path);
    for (const platform::Volume& volume : m_monitor->volumes())
        if (volume.path == clean)
            return volume;
    return std::nullopt;
}

std::shared_ptr<QVLocalFilesSource> QVVolumeLibraries::localFilesSourceWithFileURL(const QUrl& volumeURL,
                                                                                 std::optional<QStringList> scopes) const {
    const QString path = QDir::cleanPath(volumeURL.toLocalFile());
    const auto volume = volumeAt(path);
    auto source = std::make_shared<QVLocalFilesSource>();
    source->setLibraryTitle(volumeNameWithPath(path));
    // A path the monitor does not list counts as local and gets type 1; only a listed volume that
    // is not local gets type 2.
    const bool isLocal = !volume || volume->isLocal;
    source->setLibraryType(isLocal ? 1 : 2);
    source->setLibraryImage(volumeImage(isLocal));
    // Without scopes the cleaned mount point is the single scope. libraryIsFromVolumeAtURL
    // recognises the library by exactly this list, so the two must change together.
    source->setSearchScopes(scopes.value_or(QStringList{path}));
    return source;
}

// Judges the top level only, in one pass. A volume holding the folder "Player.app", a hidden
// ".background" and "readme.txt" is an installer as long as "txt" is not among the playable
// extensions; one more folder, "Extras", makes it an ordinary volume. An empty volume is not an
// installer, as it has no application.
bool QVVolumeLibraries::looksLikeInstaller(const QString& volumePath, const QStringList& playableExtensions) {
    bool hasApplication = false;
    bool hasOtherFolder = false;
    bool hasPlayable = false;
    // QDir::System also lists broken links, which isDir() reports as no folder: they are judged by
    // their suffix, like files.
    const QFileInfoList entries = QDir(volumePath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.'))
            continue;
        // Lower-cased, so "Film.MKV" is looked up as "mkv"; the extensions passed in must be lower
        // case too.
        const QString extension = entry.suffix().toLower();
        const bool isApplication = extension == u"app"_s;
        hasApplication = hasApplication || isApplication;
        if (entry.isDir())
            hasOtherFolder = hasOtherFolder || !isApplication;
        else
            hasPlayable = hasPlayable || playableExtensions.contains(extension);
    }
    return hasApplication && !hasOtherFolder && !hasPlayable;
}

bool QVVolumeLibraries::addLocalFilesLibraryIfNeeded(const QUrl& volumeURL) {
    const QString path = QDir::cleanPath(volumeURL.toLocalFile());
    const auto volume = volumeAt(path);
    if (!volume)
        return false;
    // Ordered from cheap to costly: the backing file is looked up only for a read-only volume, and
    // the folder is listed only when that file is a "dmg".
    if (volume->isReadOnly && QFileInfo(mountedImageAtURL(volumeURL)).suffix().toLower() == u"dmg"_s &&
        looksLikeInstaller(path, QVLocalFilesSource::supportedExtensions())) {
        if (m_options.installerSkipped)
            m_options.installerSkipped(path);
        return false;
    }
    auto source = localFilesSourceWithFileURL(volumeURL);
    auto library = QVFilesLibrary::create(source, m_registry->newFilesParser());
    if (m_options.startSources)
        source->start();
    m_registry->addLibrary(library);
    return true;
}

// Ends at the first match, so the list is not walked further once a library has been removed from
// it.
bool QVVolumeLibraries::removeLocalFilesLibraryIfNeeded(const QUrl& volumeURL) {
    for (const QVLibraryPtr& library : m_registry->libraries()) {
        if (libraryIsFromVolumeAtURL(library, volumeURL)) {
            m_registry->removeLibrary(library);
            return true;
        }
    }
    return false;
}

// Compares paths alone and never asks the monitor, so it still works when the unmounted volume is
// no longer listed.
bool QVVolumeLibraries::libraryIsFromVolumeAtURL(const QVLibraryPtr& library, const QUrl& volumeURL) const {
    if (volumeURL.isEmpty() || !library)
        return false;
    // "video-folders" may name exactly one volume's mount point: the start-up volume's
    // library still never belongs to that volume, or an unmount would take it away.
    if (library == m_localFilesLibrary)
        return false;
    const auto files = std::dynamic_pointer_cast<QVFilesLibrary>(library);
    const auto source = files ? std::dynamic_pointer_cast<QVLocalFilesSource>(files->source()) : nullptr;
    // The whole list must match: a source searching "/media/disk" and another folder does not
    // belong to the volume at "/media/disk".
    return source && source->searchScopes() == QStringList{QDir::cleanPath(volumeURL.toLocalFile())};
}

QString QVVolumeLibraries::mountedImageAtURL(const QUrl& volumeURL) const {
    const auto volume = volumeAt(volumeURL.toLocalFile());
    return volume ? platform::Volumes::backingFile(volume->mount, m_options.roots) : QString();
}

QString QVVolumeLibraries::volumeNameWithPath(const QString& path) const {
    const auto volume = volumeAt(path);
    if (volume)
        return volume->name;
    // Only "/" has a name without being listed, the host's; another unlisted path gets an empty
    // one.
    return QDir::cleanPath(path) == u"/"_s ? m_options.roots.hostName : QString();
}

QStringList QVVolumeLibraries::localFilesSourceScopes() {
    return QVSettingsManager::sharedManager().valueForSetting(QVSettingsKey::VideoFolders).toStringList();
}

void QVVolumeLibraries::setLocalFilesSourceScopes(const QStringList& scopes) {
    // Before initializeLocalLibraries there is no source and the call does nothing; that method
    // reads the setting itself.
    if (m_localFilesSource)
        m_localFilesSource->setSearchScopes(scopes);
}
