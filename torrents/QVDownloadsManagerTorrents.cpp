// The downloads manager's torrents: a placeholder while the companion program lists
// a torrent's files, one record per file, and files re-attached after a launch from
// the program's new URLs.

#include "torrents/QVDownloadsManager.h"

#include "platform/urlsession/URLBackgroundSession.h"
#include "torrents/QVServerManager.h"
#include "torrents/QVTorrentFile.h"
#include "torrents/QVTorrentItem.h"

namespace {

// The text after the path's last slash, without any query: "/1/show.mkv?x=2" gives "show.mkv". A
// path ending in a slash gives an empty string.
QString lastComponent(const QUrl& url) {
    return url.path().section(QLatin1Char('/'), -1);
}

} // namespace

// Works in two stages: the listing runs behind a placeholder, then each listed file becomes a
// record of its own. The list is saved before the completion hears of the records.
void QVDownloadsManager::addTorrent(const std::shared_ptr<QVDownload>& download, const QUrl& url,
                                    AddCompletion completion) {
    auto item = QVTorrentItem::torrentItemWithURL(url, m_configuration.serverManager);
    if (!item) {
        if (completion)
            completion({}, platform::Error::withDescription(QStringLiteral("QVErrorDomain"), 0,
                                                            QStringLiteral("The torrent can't be opened.")));
        return;
    }
    filesWithTorrentItem(item, download, [this, weak = weak_from_this(), item, download, completion](
                                             const TorrentFiles& files, const std::optional<platform::Error>& error) {
        if (!weak.lock())
            return;
        // A listing whose placeholder was cancelled also ends here, with no files and no error, so
        // a caller must check for empty records as well as for an error.
        if (error || files.isEmpty()) {
            if (completion)
                completion({}, error);
            return;
        }
        Records records;
        for (const auto& file : files) {
            auto record = downloadWithURL(file->URL(), file->filename());
            record->setDownload(download);
            record->setTorrent(item);
            // After a launch, reattach and recoverOrphans tell torrent files from plain downloads
            // by this URL. Were it empty, they would carry on with the file's old URL instead of
            // listing the torrent again.
            record->setTorrentURL(item->torrentURL());
            records.append(record);
        }
        addActiveDownloads(records);
        saveDownloads();
        if (completion)
            completion(records, std::nullopt);
    });
}

void QVDownloadsManager::filesWithTorrentItem(const std::shared_ptr<QVTorrentItem>& item,
                                              const std::shared_ptr<QVDownload>& download,
                                              FilesCompletion completion) {
    // Overlapping listings of one torrent share a placeholder. The first to succeed cancels it,
    // and a later one then reports no files and no error.
    auto record = activeDownloadWithURL(item->torrentURL());
    if (!record) {
        record = QVActiveDownload::placeholderTorrentDownload(item->torrentURL(), item->title(), download);
        record->setTorrent(item);
        addActiveDownload(record);
    }
    // The listing ends on another thread, when the manager may be gone.
    item->filesWithCompletion([weak = weak_from_this(), record, completion](
                                  const TorrentFiles& files, const std::optional<platform::Error>& error) {
        postToMain(weak, [record, completion, files, error](QVDownloadsManager& manager) {
            // Cancelled meanwhile, by the user or by an earlier listing of the torrent.
            if (record->error() && record->error()->code() == -999) {
                if (completion)
                    completion({}, std::nullopt);
                return;
            }
            // The placeholder is closed before the completion adds the file records. A failed
            // listing leaves its error on it; a successful one no longer needs it.
            if (error)
                manager.completeDownload(record, error);
            else
                manager.cancelDownload(record);
            if (completion)
                completion(files, error);
        });
    });
}

// Takes both suspended tasks from reattach and null tasks from recoverOrphans, whose transfers the
// session no longer knows.
void QVDownloadsManager::reattachTorrent(const QUrl& torrentURL, const TorrentTasks& tasks) {
    auto item = QVTorrentItem::torrentItemWithURL(torrentURL, m_configuration.serverManager);
    if (!item) {
        for (const auto& [record, task] : tasks)
            cancelDownload(record);
        return;
    }
    filesWithTorrentItem(item, nullptr, [this, weak = weak_from_this(), item, tasks](
                                            const TorrentFiles& files, const std::optional<platform::Error>& error) {
        if (!weak.lock())
            return;
        for (const auto& [record, task] : tasks) {
            if (error) {
                completeDownload(record, error);
                continue;
            }
            // The program's URL of a file changes between its runs; its last component
            // names the file.
            std::shared_ptr<QVTorrentFile> match;
            // The last match wins: "/1/show.mkv" from the old run pairs with "/2/show.mkv" from
            // the new one. An empty listing matches nothing, so every record is cancelled.
            for (const auto& file : files) {
                if (lastComponent(file->URL()) == lastComponent(task ? task->originalURL() : record->url()))
                    match = file;
            }
            if (!match) {
                cancelDownload(record);
                continue;
            }
            if (task)
                task->cancel(); // its partial bytes came from an earlier run of the program
            // Without a task, the next launch has only this URL to match the file by, so it must
            // follow the new listing.
            record->setURL(match->URL());
            record->setTask(m_session->downloadTaskWithURL(match->URL()));
            record->setTorrent(item);
            record->task()->resume();
        }
        // One save after the loop puts the new URLs and task identifiers on disk; with the old
        // identifiers, the next launch could not pair these records with their tasks.
        saveDownloads();
    });
}
