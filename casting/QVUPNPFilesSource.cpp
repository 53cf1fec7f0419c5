/*
 * Turns a media server's folder tree into a flat list of video files. Creation resolves the folder
 * to scan on a global queue, then returns to the main queue for the icon. A scan takes that
 * folder's ID and descends through walk(), which lists each container by joining Browse pages, and
 * scanFiles() then filters the collected objects. Errors come back through optional values, and
 * the mutex is held only while a property is copied or stored, not during a Browse call.
 */
#include "casting/QVUPNPFilesSource.h"

#include "Netvane/UPNPError.h"
#include "core/QVLog.h"
#include "core/kd/KDImageStore.h"
#include "libraries/QVFilesSource.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace Qt::StringLiterals;

QVUPNPFilesSource::QVUPNPFilesSource(std::shared_ptr<UPNPMediaServerDevice> device) : m_device(std::move(device)) {}

void QVUPNPFilesSource::UPNPFilesSourceWithDevice(const std::shared_ptr<UPNPMediaServerDevice>& device,
                                                  SourceCompletion completion) {
    platform::DispatchQueue::global(platform::DispatchPriority::Default)->async([device, completion] {
        // Shared ownership is needed from the start, because filesWithCompletion() calls
        // shared_from_this().
        auto source = std::make_shared<QVUPNPFilesSource>(device);
        const QString root = source->objectIDAtPath(u"/Videos/All Videos"_s);
        // When the path is not found the ID keeps its initial "0", so scans begin at the server's
        // root.
        if (!root.isEmpty())
            source->setRootIDForScanning(root);
        platform::DispatchQueue::main()->async([source, completion] {
            const QUrl icon = source->device() ? source->device()->iconURL() : QUrl();
            if (icon.isEmpty()) {
                if (completion)
                    completion(source);
                return;
            }
            KDImageStore::sharedStore()->requestImageWithURL(
                icon, [source, completion](const QImage& image, const QUrl&, const std::optional<platform::Error>&) {
                    // The error argument is ignored: the source is handed over whether or not the
                    // icon loaded, so a caller must accept a null image.
                    source->setImage(image);
                    if (completion)
                        completion(source);
                });
        });
    });
}

QString QVUPNPFilesSource::rootIDForScanning() const {
    QMutexLocker lock(&m_mutex);
    return m_rootIDForScanning;
}

void QVUPNPFilesSource::setRootIDForScanning(const QString& objectID) {
    QMutexLocker lock(&m_mutex);
    m_rootIDForScanning = objectID;
}

std::optional<QStringList> QVUPNPFilesSource::sortCapabilities() const {
    // Empty until supportsSortCapability() has had an answer from the server.
    QMutexLocker lock(&m_mutex);
    return m_sortCapabilities;
}

QImage QVUPNPFilesSource::image() const {
    QMutexLocker lock(&m_mutex);
    return m_image;
}

void QVUPNPFilesSource::setImage(const QImage& image) {
    QMutexLocker lock(&m_mutex);
    m_image = image;
}

QString QVUPNPFilesSource::sourceId() const {
    // The ID is built from the device's USN; without a device it is just the prefix.
    return u"upnp:"_s + (m_device ? m_device->USN() : QString());
}

QString QVUPNPFilesSource::libraryTitle() const {
    return m_device ? m_device->friendlyName() : QString();
}

void QVUPNPFilesSource::filesWithCompletion(const FilesCompletion& completion) {
    // The captured pointer keeps the source alive until the scan ends, even if the caller lets go
    // of it meanwhile.
    auto self = shared_from_this();
    platform::DispatchQueue::global(platform::DispatchPriority::High)->async([self, completion] {
        const FileList files = self->scanFiles();
        platform::DispatchQueue::main()->async([files, completion] {
            if (completion)
                completion(files);
        });
    });
}

QVFilesSourceProtocol::FileList QVUPNPFilesSource::scanFiles() {
    ObjectList objects;
    // A failure is logged, not returned. Objects collected before it stay in the list, so the
    // library may receive a partial result.
    if (const auto error = filesDescendingFromObjectID(rootIDForScanning(), true, objects))
        QVInfoLog(u"upnp", u"error scanning UPNP device %1: %2"_s, m_device ? m_device->USN() : QString(), *error);

    // A server lists one video in several views (all videos, folders, recently added); the
    // library wants it once, as first met.
    QSet<QString> seenURIs;
    FileList files;
    for (const auto& object : objects) {
        const auto item = std::dynamic_pointer_cast<UPNPMediaServerItem>(object);
        // The walk collects containers as well as items; containers fail the cast and drop out
        // here.
        if (!item || item->itemType() != UPNPMediaServerItem::Video)
            continue;
        const auto primary = item->primaryResource();
        // Disc images are recognised by the primary resource, not by the video resource that
        // supplies the file's URL.
        if (primary && QVUPNPFile::pathExtensionOfURI(primary->URI()) == u"iso"_s)
            continue;
        if (QVFilesSource::shouldIgnoreFileWithBaseName(item->title()))
            continue;
        // The duplicate test comes after the other filters, so a skipped entry does not claim its
        // URI and a later entry for the same video can still be kept. An item without a video URI
        // cannot be compared and is kept each time.
        if (const auto video = item->videoResource(); video && !video->URI().isEmpty()) {
            if (seenURIs.contains(video->URI()))
                continue;
            seenURIs.insert(video->URI());
        }
        files.append(std::make_shared<QVUPNPFile>(item, m_device));
    }
    return files;
}

QString QVUPNPFilesSource::objectIDAtPath(const QString& path) {
    // "/Videos/All Videos" splits into "", "Videos" and "All Videos"; the empty component is
    // skipped below. The empty starting ID stands for the root.
    return objectIDAtPathWithComponents(path.split(u'/'), QString());
}

QString QVUPNPFilesSource::objectIDAtPathWithComponents(const QStringList& components, const QString& objectID) {
    QString current = objectID;
    for (const QString& component : components) {
        if (component.isEmpty())
            continue;
        // A failed listing is treated as an empty folder, so the caller sees a Browse error as a
        // path that was not found.
        const ObjectList children = allDirectChildrenOfObjectWithID(current, nullptr).value_or(ObjectList());
        QString next;
        for (const auto& child : children) {
            // Titles must match exactly, case included, and the first match wins when several
            // children share a title.
            if (child->title() == component) {
                next = child->objectID();
                break;
            }
        }
        if (next.isEmpty())
            return {};
        current = next;
    }
    return current;
}

bool QVUPNPFilesSource::supportsSortCapability(const QString& name) {
    // Works on a copy so that the lock is free during the blocking query. Two threads may
    // therefore both ask the server, and each stores its answer.
    auto capabilities = sortCapabilities();
    if (!capabilities) {
        const auto directory = m_device ? m_device->contentDirectoryService() : nullptr;
        QString caps;
        // Only a successful answer is cached, even an empty one; after a failure the next call
        // asks again.
        if (directory && directory->sortCapabilitiesWithSortCaps(&caps, nullptr)) {
            capabilities = caps.split(u',');
            QMutexLocker lock(&m_mutex);
            m_sortCapabilities = capabilities;
        }
    }
    return capabilities && capabilities->contains(name);
}

std::optional<platform::Error> QVUPNPFilesSource::filesDescendingFromObjectID(const QString& objectID, bool recursive,
                                                                              ObjectList& objects) {
    // The set lives for one call, so a later scan visits every container afresh.
    QSet<QString> visited;
    return walk(objectID, recursive, 0, visited, objects);
}

std::optional<platform::Error> QVUPNPFilesSource::walk(const QString& objectID, bool recursive, int depth,
                                                       QSet<QString>& visited, ObjectList& objects) {
    // A server whose containers list an ancestor (or themselves) would keep a naive walk
    // going for ever: each container is listed once, and never deeper than the limit.
    visited.insert(objectID.isEmpty() ? u"0"_s : objectID);
    std::optional<platform::Error> error;
    const auto children = allDirectChildrenOfObjectWithID(objectID, &error);
    if (!children)
        return error;
    // Children are added before any of them is entered, so a folder's own entries come ahead of
    // those in its subfolders. This order decides which duplicate scanFiles() meets first.
    objects.append(*children);
    // The starting container has depth 0, so with a limit of 32 the containers at depth 31 are
    // still listed but not entered further. Reaching the limit is not an error.
    if (!recursive || depth + 1 >= MaximumWalkDepth)
        return std::nullopt;
    for (const auto& child : *children) {
        // An empty ID must be skipped because directChildrenOfObjectWithID() would read it as the
        // root.
        if (!child->isContainer() || child->objectID().isEmpty() || visited.contains(child->objectID()))
            continue;
        // The first failure ends the whole walk, and the remaining siblings are not visited.
        if (auto failure = walk(child->objectID(), true, depth + 1, visited, objects))
            return failure;
    }
    return std::nullopt;
}

std::optional<QVUPNPFilesSource::ObjectList>
QVUPNPFilesSource::allDirectChildrenOfObjectWithID(const QString& objectID, std::optional<platform::Error>* error) {
    ObjectList all;
    QString continuation;
    for (;;) {
        QString next;
        const auto page = directChildrenOfObjectWithID(objectID, continuation, &next, error);
        // Pages already gathered for this container are discarded when a later one fails.
        if (!page)
            return std::nullopt;
        all.append(*page);
        // A server that counts more matches than it hands out would be asked for the same
        // page for ever: an empty page, or one that does not move on, ends the listing.
        if (next.isEmpty() || page->isEmpty() || next.toULongLong() <= continuation.toULongLong())
            return all;
        // With 250 matches in pages of up to 200, the first call returns "200" as the next index;
        // the second returns 50 objects and an empty index, which ends the loop.
        continuation = next;
    }
}

std::optional<QVUPNPFilesSource::ObjectList>
QVUPNPFilesSource::directChildrenOfObjectWithID(const QString& objectID, const QString& continuation,
                                                QString* nextContinuation, std::optional<platform::Error>* error) {
    // Cleared first, so an early return cannot leave the caller with an index from a previous
    // page.
    if (nextContinuation)
        nextContinuation->clear();
    const quint32 startingIndex = continuation.toUInt();
    const QString id = objectID.isEmpty() ? u"0"_s : objectID;
    // A server may reject a sort criterion it does not support, so sorting by title is requested
    // only when it is listed among the capabilities.
    const QString sortCriteria = supportsSortCapability(u"dc:title"_s) ? u"+dc:title"_s : QString();
    const auto directory = m_device ? m_device->contentDirectoryService() : nullptr;
    if (!directory) {
        UPNPSetError(error, UPNPMakeError(-1, u"The device has no ContentDirectory service."_s));
        return std::nullopt;
    }
    QString result;
    quint32 numberReturned = 0;
    quint32 totalMatches = 0;
    // A requested count of 0 asks for all remaining entries, yet a server may return fewer. The
    // returned and total counts therefore decide whether another page follows.
    if (!directory->browseWithObjectID(id, u"BrowseDirectChildren"_s, u"*"_s, startingIndex, 0, sortCriteria, &result,
                                       &numberReturned, &totalMatches, nullptr, error))
        return std::nullopt;
    auto objects = UPNPMediaServerObjectParser::parseString(result, error);
    if (!objects)
        return std::nullopt;
    if (nextContinuation && startingIndex + numberReturned < totalMatches)
        *nextContinuation = QString::number(startingIndex + numberReturned);
    return objects;
}
