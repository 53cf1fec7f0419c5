// The streaming step of a torrent item: "torrent-stream" and its series of replies.

#include "torrents/QVTorrentItem.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"

using namespace Qt::StringLiterals;

namespace {

// "Loading %@ (%d%%)...", filled in one pass so that a name holding "%d" stays as it is.
QString progressText(const QString& basename, int percentage) {
    const QString format = QVLocalizedText::localized(u"Loading %@ (%d%%)..."_s);
    QString text;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QStringView next = QStringView(format).mid(i, 2);
        if (next == u"%@") {
            text += basename;
            ++i;
        } else if (next == u"%d") {
            text += QString::number(percentage);
            ++i;
        } else if (next == u"%%") {
            text += u'%';
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

} // namespace

void QVTorrentItem::streamFile(const std::weak_ptr<QVTorrentItem>& weakItem, const std::weak_ptr<QVPlayer>& player,
                               const std::shared_ptr<QVTorrentFile>& file, const FileCompletion& completion) {
    std::shared_ptr<QVServerConnection> connection;
    QString torrentID;
    {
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
        const auto map = DictionaryQV::dictValue(reply);
        if (!map) {
            // Not a stream state: the player gets a failure rather than nothing at all.
            completion(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
            return;
        }
        const auto ready = DictionaryQV::numberForKey(*map, u"stream_ready"_s);
        if (ready && ready->boolValue())
            break;
        const auto self = weakItem.lock();
        if (!self)
            return;
        if (const auto percentage = DictionaryQV::numberForKey(*map, u"stream_percentage_ready"_s)) {
            updateProgressWithPlayer(player, progressText(basename, percentage->intValue()));
        }
        if (self->finishWithCancellation(completion))
            return;
    }
    updateProgressWithPlayer(player, std::nullopt);
    completion(file, std::nullopt);
}
