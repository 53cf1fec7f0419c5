#pragma once
// A magnet link or a .torrent file resolved through the companion program into a file
// it streams over HTTP: the torrent is added, its files listed, one chosen (the player
// shows a chooser when there are several), streamed once the program has enough of it,
// and dropped from the program when the item is released.
//
// Threads: made and driven from the main thread. The file list and its waiters live on
// the main thread; adding, listing and streaming run on the default-priority global
// queue, one request at a time on the item's connection. The listing and streaming
// steps hold the item weakly. fileWithPlayer() completes on the queue of the step that
// ends it (a worker or the main queue). torrentURL(), torrentID(), title() and cancel()
// are safe from any thread. Held by std::shared_ptr.

#include "torrents/QVServerConnection.h"
#include "torrents/QVTorrentFile.h"

#include "catalogue/QVPlayableItem.h"
#include "libraries/QVAsyncFile.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVPlayer;
class QVServerManager;

class QVTorrentItem : public QVAsyncFile,
                      public QVPlayableItem,
                      public std::enable_shared_from_this<QVTorrentItem> {
public:
    using TorrentFiles = QList<std::shared_ptr<QVTorrentFile>>;
    using FilesCompletion =
        std::function<void(const TorrentFiles& files, const std::optional<platform::Error>& error)>;
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;

    // The largest .torrent file read: no real one comes near it, and a wrong file is
    // refused before it is loaded whole.
    static constexpr qint64 MaximumTorrentFileSize = 64 * 1024 * 1024;

    // A magnet URI (any case), "playback://magnet..." or a path ending in ".torrent".
    static bool supportsURL(const QUrl& url);
    // Nothing for an unsupported URL. The item talks to `manager`, by default the shared one.
    static std::shared_ptr<QVTorrentItem> torrentItemWithURL(const QUrl& url,
                                                             std::shared_ptr<QVServerManager> manager = {});
    // The magnet's "dn", else its info hash, else the URL's text.
    static QString displayNameForURL(const QUrl& url);
    // The URL an item is made with: the text after "playback://" with the magnet colon
    // restored ("magnet?xt" becomes "magnet:?xt"), or the URL itself.
    static QUrl unwrappedURL(const QUrl& url);

    QVTorrentItem(QUrl torrentURL, std::shared_ptr<QVServerManager> manager);
    ~QVTorrentItem() override;

    QUrl torrentURL() const { return m_torrentURL; }
    QString torrentID() const;
    QString title() const { return displayNameForURL(m_torrentURL); }
    bool isCancelled() const { return m_cancelled.load(); }

    // QVAsyncFile
    QUrl fileURL() const override { return m_torrentURL; }
    void fileWithPlayer(const std::shared_ptr<QVPlayer>& player, const FileCompletion& completion) override;
    // Takes effect at the next checkpoint: after connecting, after listing, after each
    // stream reply that is not ready.
    void cancel() override { m_cancelled = true; }

    // Waits until every "torrent-drop" of released items has been written, for at most
    // `timeout` seconds; false when some were still going. For programs about to exit.
    static bool waitForPendingDrops(double timeout);

    // Main thread. The list and its error are kept for the item's life; an empty
    // completion does nothing.
    void filesWithCompletion(const FilesCompletion& completion);

private:
    std::shared_ptr<QVServerConnection> connection() const;
    void connectToServerWithCompletion(const ErrorCompletion& completion);
    void resolveTorrentIDWithCompletion(const ErrorCompletion& completion);
    std::optional<QString> addArgument(std::optional<platform::Error>* error) const;
    void listFiles();
    void finishResolvingFiles(const TorrentFiles& files, const std::optional<platform::Error>& error);
    void continueWithFiles(const std::shared_ptr<QVPlayer>& player, const TorrentFiles& files,
                           const FileCompletion& completion);
    void chooseFileWithPlayer(const std::shared_ptr<QVPlayer>& player, const TorrentFiles& files,
                              const std::function<void(const std::shared_ptr<QVTorrentFile>&)>& completion);
    static void streamFile(const std::weak_ptr<QVTorrentItem>& weakItem, const std::weak_ptr<QVPlayer>& player,
                           const std::shared_ptr<QVTorrentFile>& file, const FileCompletion& completion);
    bool finishWithCancellation(const FileCompletion& completion) const;
    // A stream left before its end keeps sending replies on its connection: the item
    // closes it and opens another for its next request (the torrent stays added).
    void abandonConnection(const std::shared_ptr<QVServerConnection>& connection);
    static void updateProgressWithPlayer(const std::weak_ptr<QVPlayer>& player, const std::optional<QString>& text);

    const QUrl m_torrentURL;
    const std::shared_ptr<QVServerManager> m_manager; // empty: the shared one, looked up when needed
    std::atomic<bool> m_cancelled{false};

    mutable std::mutex m_mutex; // guards the connection and the torrent id
    std::shared_ptr<QVServerConnection> m_conn;
    QString m_torrentID;

    // Main thread only.
    std::optional<TorrentFiles> m_files;
    std::optional<platform::Error> m_filesError;
    std::optional<QList<FilesCompletion>> m_filesCompletions;
};
