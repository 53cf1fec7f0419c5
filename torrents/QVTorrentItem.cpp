/*
 * Takes a torrent from its URL to a chosen file through a chain of completions: connect, add the
 * torrent to learn its id, list its files, choose one, hand it to the streaming step. Requests run
 * on the global queue, while list results return to the main queue, where the cached list and its
 * waiters are used without a lock. The connection and the id cross threads, so m_mutex covers
 * them. The order is fixed, because listing needs the id that adding returns. The destructor
 * undoes the add and counts its drop, so that an exiting program can wait for it.
 */
#include "torrents/QVTorrentItem.h"

#include "torrents/QVServerManager.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "playback/QVPlayer.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

platform::DispatchQueuePtr stepQueue() {
    return platform::DispatchQueue::global(platform::DispatchPriority::Default);
}

// Gives 260 when the file does not exist and 256 otherwise, the same split addArgument() makes
// from errno.
platform::Error fileError(const QFile& file, const QString& description) {
    return platform::Error::withDescription(u"NSCocoaErrorDomain"_s, file.exists() ? 256 : 260, description);
}

// Drops still being written, for waitForPendingDrops().
std::mutex dropsMutex;
// Signalled when pendingDrops falls to zero. The count is read and changed under dropsMutex, so a
// waiter cannot miss the last drop.
std::condition_variable dropsDone;
int pendingDrops = 0;

} // namespace

std::shared_ptr<QVTorrentItem> QVTorrentItem::torrentItemWithURL(const QUrl& url,
                                                                 std::shared_ptr<QVServerManager> manager) {
    if (!supportsURL(url))
        return nullptr;
    return std::make_shared<QVTorrentItem>(unwrappedURL(url), std::move(manager));
}

bool QVTorrentItem::waitForPendingDrops(double timeout) {
    std::unique_lock lock(dropsMutex);
    // The predicate is tested before waiting, so this returns true at once when nothing is
    // pending, and a spurious wake-up does not end the wait early.
    return dropsDone.wait_for(lock, std::chrono::duration<double>(timeout), [] { return pendingDrops == 0; });
}

QVTorrentItem::QVTorrentItem(QUrl torrentURL, std::shared_ptr<QVServerManager> manager)
    : m_torrentURL(std::move(torrentURL))
    , m_manager(std::move(manager)) {}

QVTorrentItem::~QVTorrentItem() {
    std::lock_guard lock(m_mutex);
    // Without an id the program has nothing of this item to drop.
    if (m_torrentID.isEmpty())
        return;
    {
        std::lock_guard drops(dropsMutex);
        // Counted here and not in the task, so that waitForPendingDrops() called right after the
        // release already sees this drop.
        ++pendingDrops;
    }
    // The task holds the connection, which closes when the request is out and the program
    // has closed its side (so that a program exiting now still sends the request whole).
    const auto drop = [torrentID = m_torrentID](const std::shared_ptr<QVServerConnection>& connection) {
        if (connection && connection->sendCommandWithArgument(u"torrent-drop"_s, torrentID))
            connection->closeAfterPeer(2);
        if (connection)
            connection->close();
        // Reached on every path: a null connection or a failed send must lower the count too, or
        // waitForPendingDrops() would run to its time-out.
        std::lock_guard drops(dropsMutex);
        if (--pendingDrops == 0)
            dropsDone.notify_all();
    };
    if (m_conn) {
        // The task gets copies of the connection and the id, because the item no longer exists
        // when it runs.
        platform::DispatchQueue::global(platform::DispatchPriority::Background)
            ->async([connection = m_conn, drop] { drop(connection); });
        return;
    }
    // The connection was given up after a cancelled stream: drop over a new one.
    const auto manager = m_manager ? m_manager : QVServerManager::sharedManager();
    // This completion can arrive on the main thread, so the drop, which may wait for the program
    // to close its side, moves to a background worker.
    manager->openConnection([drop](const std::shared_ptr<QVServerConnection>& connection, const auto&) {
        platform::DispatchQueue::global(platform::DispatchPriority::Background)
            ->async([connection, drop] { drop(connection); });
    });
}

void QVTorrentItem::abandonConnection(const std::shared_ptr<QVServerConnection>& connection) {
    {
        std::lock_guard lock(m_mutex);
        // Forgets the connection only if it is still the current one; a newer one opened meanwhile
        // stays in use. Closing happens after the lock is released.
        if (m_conn == connection)
            m_conn.reset();
    }
    connection->close();
}

QString QVTorrentItem::torrentID() const {
    std::lock_guard lock(m_mutex);
    return m_torrentID;
}

std::shared_ptr<QVServerConnection> QVTorrentItem::connection() const {
    std::lock_guard lock(m_mutex);
    return m_conn;
}

void QVTorrentItem::connectToServerWithCompletion(const ErrorCompletion& completion) {
    if (connection()) {
        // With a connection at hand the completion runs before this method returns, on the
        // caller's thread.
        completion(std::nullopt);
        return;
    }
    const auto manager = m_manager ? m_manager : QVServerManager::sharedManager();
    manager->openConnection([self = shared_from_this(), completion](
                                  const std::shared_ptr<QVServerConnection>& connection,
                                  const std::optional<platform::Error>& error) {
        {
            std::lock_guard lock(self->m_mutex);
            // Connects can overlap, since listing and fileWithPlayer() each start one. The first
            // connection to arrive is kept, and later steps read it through connection().
            if (!self->m_conn)
                self->m_conn = connection;
        }
        completion(error);
    });
}

// Builds what "torrent-add" is given: the encoded URL for a magnet, or the contents of a local
// .torrent file as a data URI, so the program needs no access to the file. `error` must not be
// null; it is set whenever nothing is returned.
std::optional<QString> QVTorrentItem::addArgument(std::optional<platform::Error>* error) const {
    if (!m_torrentURL.isLocalFile())
        return m_torrentURL.toString(QUrl::FullyEncoded);
    // Opened by its path's bytes: a name that is not UTF-8 has no QString that QFile
    // would turn back into it.
    QFile file;
    const int fd = ::open(platform::FileURL::pathOf(m_torrentURL).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int failure = errno;
        *error = platform::Error::withDescription(u"NSCocoaErrorDomain"_s, failure == ENOENT ? 260 : 256,
                                                  QString::fromLocal8Bit(std::strerror(failure)));
        return std::nullopt;
    }
    // AutoCloseHandle gives the descriptor to QFile once the open succeeds; after a failure it is
    // still ours and is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = fileError(file, file.errorString());
        return std::nullopt;
    }
    if (file.size() > MaximumTorrentFileSize) {
        *error = fileError(file, u"The file \u201c%1\u201d is too large to be a torrent file."_s.arg(
                                     m_torrentURL.fileName()));
        return std::nullopt;
    }
    // Asks for one byte above the limit (67108865 for 64 MiB), so a file that grew after the size
    // check, or whose size was not known then, is still caught below.
    const QByteArray bytes = file.read(MaximumTorrentFileSize + 1);
    if (bytes.size() > MaximumTorrentFileSize || file.error() != QFileDevice::NoError) {
        *error = fileError(file, file.errorString());
        return std::nullopt;
    }
    // Base64 turns 3 bytes into 4 characters, so a 300-byte file becomes 400 characters and one at
    // the limit about 85 MiB of text.
    return u"data:application/x-bittorrent;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

void QVTorrentItem::resolveTorrentIDWithCompletion(const ErrorCompletion& completion) {
    // A known id means the torrent is already added, so a second "torrent-add" is not sent.
    if (!torrentID().isEmpty()) {
        completion(std::nullopt);
        return;
    }
    stepQueue()->async([self = shared_from_this(), completion] {
        std::optional<platform::Error> error;
        const std::optional<QString> argument = self->addArgument(&error);
        const auto connection = self->connection();
        QVariant reply;
        // A failed addArgument() has already set the error, and the short circuit then keeps
        // anything from being sent.
        if (argument && connection && connection->sendCommandWithArgument(u"torrent-add"_s, argument, &error))
            reply = connection->readValueWithError(&error);
        if (error) {
            completion(error);
            return;
        }
        // A reply without "torrent_id", or no connection, leaves the id empty. That is reported as
        // unplayable media, and the destructor then sends no drop.
        const QString torrentID =
            DictionaryQV::stringForKey(reply.toMap(), u"torrent_id"_s).value_or(QString());
        {
            std::lock_guard lock(self->m_mutex);
            self->m_torrentID = torrentID;
        }
        completion(torrentID.isEmpty() ? std::optional(ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia))
                                       : std::nullopt);
    });
}

void QVTorrentItem::filesWithCompletion(const FilesCompletion& completion) {
    if (!completion)
        return;
    // A failure is kept like a list is: later calls get the same error and no new request is made.
    if (m_files || m_filesError) {
        completion(m_files.value_or(TorrentFiles()), m_filesError);
        return;
    }
    // An engaged list of waiters means a listing is under way, so this caller joins it and shares
    // its one result.
    if (m_filesCompletions) {
        m_filesCompletions->append(completion);
        return;
    }
    m_filesCompletions = QList<FilesCompletion>{completion};
    listFiles();
}

void QVTorrentItem::listFiles() {
    // Both outcomes pass through here to reach the main queue, where the cached list may be
    // touched. The weak pointer keeps a queued result from prolonging the item's life.
    auto finish = [weak = weak_from_this()](const TorrentFiles& files, const std::optional<platform::Error>& error) {
        platform::dispatchAsyncMain([weak, files, error] {
            if (auto self = weak.lock())
                self->finishResolvingFiles(files, error);
        });
    };
    connectToServerWithCompletion([self = shared_from_this(), finish](const std::optional<platform::Error>& error) {
        if (error) {
            finish({}, error);
            return;
        }
        self->resolveTorrentIDWithCompletion([weak = self->weak_from_this(), finish](
                                                 const std::optional<platform::Error>& error) {
            if (error) {
                finish({}, error);
                return;
            }
            stepQueue()->async([weak, finish] {
                const auto self = weak.lock();
                const auto connection = self ? self->connection() : nullptr;
                if (!connection)
                    return;
                const QString torrentID = self->torrentID();
                std::optional<platform::Error> failure;
                QVariant reply;
                if (connection->sendCommandWithArgument(u"torrent-files"_s, torrentID, &failure))
                    reply = connection->readValueWithError(&failure);
                if (failure) {
                    finish({}, failure);
                    return;
                }
                // The host of the connection that answered is used, so the file URLs point to the
                // copy of the program that holds the torrent.
                const auto files = QVTorrentFile::filesWithArray(reply, connection->hostname());
                // An empty list counts as a failure, so a result without an error has at least one
                // file.
                if (!files || files->isEmpty())
                    finish({}, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
                else
                    finish(*files, std::nullopt);
            });
        });
    });
}

void QVTorrentItem::finishResolvingFiles(const TorrentFiles& files, const std::optional<platform::Error>& error) {
    if (error)
        m_filesError = error;
    else
        m_files = files;
    // The waiters are taken out before they are called: a completion that asks for the files again
    // is answered from the stored result and does not change the list being walked.
    const QList<FilesCompletion> waiting = m_filesCompletions.value_or(QList<FilesCompletion>());
    m_filesCompletions.reset();
    for (const FilesCompletion& completion : waiting)
        completion(m_files.value_or(TorrentFiles()), m_filesError);
}

// When this returns true the completion has already been called, so the caller must stop without
// calling it again.
bool QVTorrentItem::finishWithCancellation(const FileCompletion& completion) const {
    if (!isCancelled())
        return false;
    completion(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
    return true;
}

void QVTorrentItem::updateProgressWithPlayer(const std::weak_ptr<QVPlayer>& player,
                                             const std::optional<QString>& text) {
    platform::dispatchAsyncMain([player, text] {
        if (auto strong = player.lock())
            strong->setCornerText(text);
    });
}

void QVTorrentItem::fileWithPlayer(const std::shared_ptr<QVPlayer>& player, const FileCompletion& completion) {
    // Clears a cancel from an earlier attempt, so the same item can be opened again.
    m_cancelled = false;
    connectToServerWithCompletion([self = shared_from_this(), player, completion](
                                      const std::optional<platform::Error>& error) {
        if (error) {
            completion(nullptr, error);
            return;
        }
        if (self->finishWithCancellation(completion))
            return;
        // The connect completion may be on a worker, while filesWithCompletion() belongs to the
        // main thread.
        platform::dispatchAsyncMain([self, player, completion] {
            updateProgressWithPlayer(player, QVLocalizedText::localized(u"Fetching file list..."_s));
            self->filesWithCompletion(
                [self, player, completion](const TorrentFiles& files, const std::optional<platform::Error>& error) {
                    // A listing error is passed on as it is, even when the item was cancelled
                    // meanwhile.
                    if (error)
                        completion(nullptr, error);
                    else if (!self->finishWithCancellation(completion))
                        self->continueWithFiles(player, files, completion);
                });
        });
    });
}

void QVTorrentItem::continueWithFiles(const std::shared_ptr<QVPlayer>& player, const TorrentFiles& files,
                                      const FileCompletion& completion) {
    // The item and the player are held weakly here, so a chooser left open does not keep either
    // alive through this callback.
    chooseFileWithPlayer(player, files,
                         [weak = weak_from_this(), player = std::weak_ptr<QVPlayer>(player),
                          completion](const std::shared_ptr<QVTorrentFile>& file) {
                             if (!file) {
                                 // No file means that the choice matched none or that there was no
                                 // player to ask; both end as a cancellation.
                                 completion(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
                                 return;
                             }
                             stepQueue()->async(
                                 [weak, player, file, completion] { streamFile(weak, player, file, completion); });
                         });
}

void QVTorrentItem::chooseFileWithPlayer(
    const std::shared_ptr<QVPlayer>& player, const TorrentFiles& files,
    const std::function<void(const std::shared_ptr<QVTorrentFile>&)>& completion) {
    if (files.size() == 1) {
        completion(files.first());
        return;
    }
    if (!player) {
        completion(nullptr);
        return;
    }
    QVariantList items;
    // Stored as the base pointer type, because the choice is read back from the QVariant as
    // exactly that type.
    for (const auto& file : files)
        items.append(QVariant::fromValue(std::static_pointer_cast<QVFileProtocol>(file)));
    player->showChooserWithItems(items, [files, completion](const QVariant& choice) {
        const auto chosen = choice.value<std::shared_ptr<QVFileProtocol>>();
        for (const auto& file : files) {
            // Matching by address recovers the QVTorrentFile without a downcast. An empty choice,
            // or an object not in this list, falls through to null.
            if (chosen && file.get() == chosen.get()) {
                completion(file);
                return;
            }
        }
        completion(nullptr);
    });
}
