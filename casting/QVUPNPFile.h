#pragma once
// One video of a media server as a file: the files library reads its name, the players
// controller plays its URL and loads its subtitles. Made by QVUPNPFilesSource over a parsed
// DIDL-Lite object, which it never changes: immutable, safe on any thread.

#include "Netvane/UPNPMediaServerObject.h"
#include "Netvane/standard/UPNPStandardDevices.h"
#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVSubtitledItem.h"

#include <memory>

class QVUPNPFile : public QVFileProtocol, public QVSubtitledItem {
public:
    QVUPNPFile(UPNPMediaServerObjectPtr object, std::shared_ptr<UPNPMediaServerDevice> device);

    const UPNPMediaServerObjectPtr& object() const { return m_object; }
    const std::shared_ptr<UPNPMediaServerDevice>& device() const { return m_device; }

    qint64 fileType() const override;
    // The title, given the video's extension and its series title when they are missing.
    QString basename() const override;
    // The video resource's URI; empty for a container, an item without video, or a URI that
    // is not http or https (a server must not make the player open a local file).
    QUrl URL() const override;
    // The video resource's "size" attribute, -1 without one.
    qint64 fileSize() const override;
    // The lower-cased extension of the video resource's URI path; empty for a container.
    QString pathExtension() const;

    // The subtitle file the server offers beside the video, empty when there is none.
    QString subtitlesURLString() const;
    // Always answers, with the one subtitle URL or none, and never an error.
    bool subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) override;

    // The lower-cased extension of the last path component of a URI ("" without one).
    static QString pathExtensionOfURI(const QString& uri);

private:
    std::shared_ptr<UPNPMediaServerItem> item() const;
    UPNPMediaServerResourcePtr videoResource() const;

    const UPNPMediaServerObjectPtr m_object;
    const std::shared_ptr<UPNPMediaServerDevice> m_device;
};
