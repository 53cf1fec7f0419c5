#pragma once
// The files libraries of the computer's volumes: one for the start-up volume, searched
// in the folders the user chose ("video-folders"), and one for every other browsable
// volume, searched whole. It follows mounts and unmounts; a read-only disk image that
// only carries an installer (applications and nothing playable) gets no library.
// The libraries are held by the registry; this class keeps the start-up volume's.
//
// Main thread only.

#include "libraries/QVLibraryProtocol.h"
#include "platform/volumes/VolumeMonitor.h"

#include <QStringList>
#include <QUrl>

#include <optional>

#include <functional>
#include <memory>

class QVFilesLibrary;
class QVLibrariesRegistry;
class QVLocalFilesSource;

class QVVolumeLibraries {
public:
    struct Options {
        platform::VolumeRoots roots = platform::VolumeRoots::current();
        QString mountTable = QStringLiteral("/proc/self/mountinfo");
        // Whether the start-up source starts gathering at once (tests of the rules alone do not).
        bool startSources = true;
        // Told of each installer image that got no library.
        std::function<void(const QString& mountPoint)> installerSkipped{};
    };

    explicit QVVolumeLibraries(std::shared_ptr<QVLibrariesRegistry> registry);
    QVVolumeLibraries(std::shared_ptr<QVLibrariesRegistry> registry, Options options);
    ~QVVolumeLibraries();

    void initializeLibraries();
    void initializeLocalLibraries();
    void registerForVolumesChangedNotifications();

    void workspaceDidMountVolume(const QUrl& volumeURL) { addLocalFilesLibraryIfNeeded(volumeURL); }
    void workspaceWillUnmountVolume(const QUrl& volumeURL) { removeLocalFilesLibraryIfNeeded(volumeURL); }

    // A source for the volume at `volumeURL`, searching the volume itself or, when
    // given, `scopes`. Setting scopes starts a source's walk, so they are set once.
    [[nodiscard]] std::shared_ptr<QVLocalFilesSource>
    localFilesSourceWithFileURL(const QUrl& volumeURL, std::optional<QStringList> scopes = std::nullopt) const;
    bool addLocalFilesLibraryIfNeeded(const QUrl& volumeURL);
    bool removeLocalFilesLibraryIfNeeded(const QUrl& volumeURL);
    // Whether `library` is the one opened for the volume (never the start-up volume's).
    [[nodiscard]] bool libraryIsFromVolumeAtURL(const QVLibraryPtr& library, const QUrl& volumeURL) const;
    [[nodiscard]] QString mountedImageAtURL(const QUrl& volumeURL) const;
    [[nodiscard]] QString volumeNameWithPath(const QString& path) const;
    [[nodiscard]] static QStringList localFilesSourceScopes();

    // "video-folders" changed: the start-up source searches the new folders.
    void setLocalFilesSourceScopes(const QStringList& scopes);

    const std::shared_ptr<QVLocalFilesSource>& localFilesSource() const { return m_localFilesSource; }
    const std::shared_ptr<QVFilesLibrary>& localFilesLibrary() const { return m_localFilesLibrary; }
    platform::VolumeMonitor& monitor() { return *m_monitor; }

    // What an installer image holds at its top level: applications and no other folder,
    // and no playable file.
    [[nodiscard]] static bool looksLikeInstaller(const QString& volumePath, const QStringList& playableExtensions);

private:
    [[nodiscard]] std::optional<platform::Volume> volumeAt(const QString& path) const;

    std::shared_ptr<QVLibrariesRegistry> m_registry;
    Options m_options;
    std::unique_ptr<platform::VolumeMonitor> m_monitor;
    std::shared_ptr<QVLocalFilesSource> m_localFilesSource;
    std::shared_ptr<QVFilesLibrary> m_localFilesLibrary;
};
