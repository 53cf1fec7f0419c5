#pragma once
// One file of a torrent as the companion program serves it over HTTP. Immutable once
// made, so safe to read from any thread. Held by std::shared_ptr.

#include "catalogue/QVFileProtocol.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class QVTorrentFile : public QVFileProtocol {
public:
    // A file from one entry of a "torrent-files" reply, or nothing when the entry is not
    // an object or lacks an id, a file name or a "url" that keeps the program's host.
    static std::shared_ptr<QVTorrentFile> fileWithDictionary(const QVariant& dictionary, const QString& hostname);
    // The files of an array of entries, in order, without the entries that make none;
    // nothing when the value is not an array.
    static std::optional<QList<std::shared_ptr<QVTorrentFile>>> filesWithArray(const QVariant& value,
                                                                               const QString& hostname);

    QVTorrentFile(QString fileId, QString filename, QUrl url, qint64 fileSize);

    const QString& fileId() const { return m_fileId; }
    const QString& filename() const { return m_filename; }

    QString basename() const override;
    QUrl URL() const override { return m_url; }
    qint64 fileType() const override { return TypePlayable; }
    qint64 fileSize() const override { return m_fileSize; }

private:
    QString m_fileId;
    QString m_filename;
    QUrl m_url;
    qint64 m_fileSize;
};
