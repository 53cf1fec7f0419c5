#pragma once
// One entry of the downloads list: a file being fetched, a finished or failed one,
// or the placeholder of a torrent whose files are being listed. It carries the
// texts the downloads views show and archives itself for the list file; as a file
// it can be played once finished.
//
// Threads: main thread only (the downloads manager keeps its list and records there).

#include "catalogue/QVFileProtocol.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QVDownload;
class QVTorrentItem;
namespace platform {
class URLSessionDownloadTask;
}

class QVActiveDownload : public QVFileProtocol, public platform::Archivable {
public:
    static const QString ArchiveClassName; // "QVActiveDownload"

    QVActiveDownload() = default;

    // The placeholder of a torrent at `torrentURL`: named "<series> <episode name>"
    // when the offer has both, else `torrentTitle` (the torrent's display name).
    static std::shared_ptr<QVActiveDownload> placeholderTorrentDownload(const QUrl& torrentURL,
                                                                        const QString& torrentTitle,
                                                                        const std::shared_ptr<QVDownload>& download);

    const QUrl& url() const { return m_url; }
    void setURL(QUrl url) { m_url = std::move(url); }
    const QString& outputFilename() const { return m_outputFilename; }
    void setOutputFilename(QString name) { m_outputFilename = std::move(name); }
    const QString& outputPath() const { return m_outputPath; }
    void setOutputPath(QString path) { m_outputPath = std::move(path); }
    qint64 totalBytesWritten() const { return m_totalBytesWritten; }
    void setTotalBytesWritten(qint64 bytes) { m_totalBytesWritten = bytes; }
    qint64 totalBytesExpectedToWrite() const { return m_totalBytesExpectedToWrite; }
    void setTotalBytesExpectedToWrite(qint64 bytes) { m_totalBytesExpectedToWrite = bytes; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    void setBytesPerSecond(qint64 rate) { m_bytesPerSecond = rate; }
    bool isComplete() const { return m_complete; }
    void setComplete(bool complete) { m_complete = complete; }
    const std::optional<platform::Error>& error() const { return m_error; }
    void setError(std::optional<platform::Error> error) { m_error = std::move(error); }
    const std::shared_ptr<platform::URLSessionDownloadTask>& task() const { return m_task; }
    // Also sets taskIdentifier (-1 for none).
    void setTask(std::shared_ptr<platform::URLSessionDownloadTask> task);
    qint64 taskIdentifier() const { return m_taskIdentifier; }
    const std::shared_ptr<QVDownload>& download() const { return m_download; }
    void setDownload(std::shared_ptr<QVDownload> download) { m_download = std::move(download); }
    // The torrent the file belongs to (not archived); callers set torrentURL with it.
    const std::shared_ptr<QVTorrentItem>& torrent() const { return m_torrent; }
    void setTorrent(std::shared_ptr<QVTorrentItem> torrent) { m_torrent = std::move(torrent); }
    const QUrl& torrentURL() const { return m_torrentURL; }
    void setTorrentURL(QUrl url) { m_torrentURL = std::move(url); }

    bool isTorrentPlaceholder() const { return !m_url.isEmpty() && m_url == m_torrentURL; }
    // written / expected when the size is known, else -1.
    float progress() const;
    QString formattedWrittenBytes() const;
    // The size of the finished file on disk, else the expected size.
    QString formattedTotalBytes() const;
    QString progressText() const;

    // QVFileProtocol
    QString basename() const override;
    QUrl URL() const override { return m_url; }
    qint64 fileType() const override { return TypePlayable; }
    qint64 fileSize() const override { return m_totalBytesExpectedToWrite >= 1 ? m_totalBytesExpectedToWrite : -1; }

    // Archivable
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    static std::shared_ptr<QVActiveDownload> decode(const QVariantMap& archive);
    static void registerArchiveClass();

    // The downloads list file's content: a keyed archive whose root is the list of
    // records. Reading gives an empty list for anything that is not a non-empty
    // list of records (entries that are not records are skipped).
    static QByteArray listData(const QList<std::shared_ptr<QVActiveDownload>>& records);
    static QList<std::shared_ptr<QVActiveDownload>> listFromData(const QByteArray& data);

private:
    QUrl m_url;
    QString m_outputFilename;
    QString m_outputPath;
    qint64 m_totalBytesWritten = 0;
    qint64 m_totalBytesExpectedToWrite = 0;
    qint64 m_bytesPerSecond = 0;
    bool m_complete = false;
    std::optional<platform::Error> m_error;
    std::shared_ptr<platform::URLSessionDownloadTask> m_task;
    qint64 m_taskIdentifier = -1;
    std::shared_ptr<QVDownload> m_download;
    std::shared_ptr<QVTorrentItem> m_torrent;
    QUrl m_torrentURL;
};
