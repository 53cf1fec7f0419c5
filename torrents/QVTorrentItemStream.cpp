// The streaming step of a torrent item: "torrent-stream" and its series of replies.

#include "torrents/QVTorrentItem.h"
#include "torrents/QVTorrentStreamReply.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"

using namespace Qt::StringLiterals;

// Sends the command once, then reads reply after reply until one says ready. A failed send, a read
// error, a reply that is no object, a cancellation or the ready state ends it; if the item or its
// connection is gone, it returns without calling the completion.
void QVTorrentItem::streamFile(const std::weak_ptr<QVTorrentItem>& weakItem, const std::weak_ptr<QVPlayer>& player,
                               const std::shared_ptr<QVTorrentFile>& file, const FileCompletion& completion) {
    std::shared_ptr<QVServerConnection> connection;
    QString torrentID;
    {
        // The strong reference lives only for this block, so the wait below does not keep the item
        // alive; the rest works with the copied connection and ID.
        const auto self = weakItem.lock();
        if (!self)
            return;
        connection = self->connection();
        torrentID = self->torrentID();
    }
    if (!connection)
        return;
    const QString basename = file->basename();
    updateProgressWithPlayer(player, QVLocalizedText::withObject(u"Loading %@..."_s, basename));
    std::optional<platform::Error> error;
    if (!connection->sendCommandWithArguments(u"torrent-stream"_s, {torrentID, file->fileId()}, &error)) {
        completion(nullptr, error);
        return;
    }
    for (;;) {
        const QVariant reply = connection->readValueWithError(&error);
        if (error) {
            completion(nullptr, error);
            return;
        }
        const QVTorrentStreamReply state = QVTorrentStreamReply::fromValue(reply);
        if (!state.isObject) {
            // Not a stream state: the player gets a failure rather than nothing at all.
            completion(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
            return;
        }
        // Tested before the percentage and the cancellation, so a ready reply ends in success
        // without another percentage text.
        if (state.ready)
            break;
        // Locked again for each unfinished reply, since the item may have gone during the read.
        const auto self = weakItem.lock();
        if (!self)
            return;
        if (state.percentage)
            updateProgressWithPlayer(player, QVTorrentStreamReply::progressText(basename, *state.percentage));
        if (self->finishWithCancellation(completion)) {
            self->abandonConnection(connection);
            return;
        }
    }
    updateProgressWithPlayer(player, std::nullopt);
    completion(file, std::nullopt);
}
