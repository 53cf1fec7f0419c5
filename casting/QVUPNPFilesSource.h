#pragma once
// The videos of a UPnP/DLNA media server as a files source: it finds a scan root by a path
// of folder titles and walks the server's ContentDirectory with Browse, page by page, one
// QVUPNPFile per video item. Held by std::shared_ptr. Browse calls block their thread, so
// creation and scans run on global queues and complete on the main queue; the properties
// are guarded by a lock and may be read from any thread.

#include "casting/QVUPNPFile.h"
#include "libraries/QVFilesSourceProtocol.h"

#include <QMutex>
#include <QSet>
#include <QStringList>

#include <optional>

class QVUPNPFilesSource : public QVFilesSourceProtocol, public std::enable_shared_from_this<QVUPNPFilesSource> {
public:
    using SourceCompletion = std::function<void(const std::shared_ptr<QVUPNPFilesSource>& source)>;
    using ObjectList = QList<UPNPMediaServerObjectPtr>;

    // A walk stops descending below this many containers, whatever the server claims.
    static constexpr int MaximumWalkDepth = 32;

    explicit QVUPNPFilesSource(std::shared_ptr<UPNPMediaServerDevice> device);

    // Builds a source for the server: scan root "/Videos/All Videos" when the server has one,
    // image from the device's icon. `completion` runs once, on the main queue, with the source.
    static void UPNPFilesSourceWithDevice(const std::shared_ptr<UPNPMediaServerDevice>& device,
                                          SourceCompletion completion);

    const std::shared_ptr<UPNPMediaServerDevice>& device() const { return m_device; }
    QString rootIDForScanning() const;
    void setRootIDForScanning(const QString& objectID);
    std::optional<QStringList> sortCapabilities() const;
    QImage image() const;
    void setImage(const QImage& image);

    // QVFilesSourceProtocol (any thread; the files arrive on the main queue).
    QString sourceId() const override;
    QString libraryTitle() const override;
    qint64 libraryType() const override { return 3; }
    QImage libraryImage() const override { return image(); }
    void filesWithCompletion(const FilesCompletion& completion) override;
    bool sourceIsRemote() const override { return true; }

    // The blocking steps (any thread but the main one).
    // The scan itself: the kept video files, each video once.
    FileList scanFiles();
    // The ID reached by following titles from the root, exactly as written; empty when a
    // component is missing.
    QString objectIDAtPath(const QString& path);
    QString objectIDAtPathWithComponents(const QStringList& components, const QString& objectID);
    bool supportsSortCapability(const QString& name);
    // Appends every object below `objectID` (recursively when asked) to `objects`; what was
    // appended before an error stays.
    std::optional<platform::Error> filesDescendingFromObjectID(const QString& objectID, bool recursive,
                                                               ObjectList& objects);
    std::optional<ObjectList> allDirectChildrenOfObjectWithID(const QString& objectID,
                                                              std::optional<platform::Error>* error);
    // One Browse page from `continuation` (a decimal starting index, empty for 0);
    // `nextContinuation` receives the next page's, or an empty string after the last page.
    std::optional<ObjectList> directChildrenOfObjectWithID(const QString& objectID, const QString& continuation,
                                                           QString* nextContinuation,
                                                           std::optional<platform::Error>* error);

private:
    std::optional<platform::Error> walk(const QString& objectID, bool recursive, int depth, QSet<QString>& visited,
                                        ObjectList& objects);

    const std::shared_ptr<UPNPMediaServerDevice> m_device;
    mutable QMutex m_mutex; // guards the three members below
    QString m_rootIDForScanning = QStringLiteral("0");
    std::optional<QStringList> m_sortCapabilities;
    QImage m_image;
};
