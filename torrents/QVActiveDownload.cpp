/*
 * Keeps the record of one running or finished download and turns it into display text and into
 * archived data. The setters and the transfer fields feed progress() and progressText(), which
 * choose what to show from the error, the completion flag and the byte counts. For storage,
 * listData() wraps the records in an archive, and listFromData() registers the class and rebuilds
 * them through decode(). encode() and decode() must agree on their keys. The live task, the linked
 * QVDownload and the speed are not archived, so a restored record lacks them until they are set
 * again.
 */
#include "torrents/QVActiveDownload.h"

#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "core/QVFormatter.h"
#include "platform/urlsession/URLSessionDownloadTask.h"
#include "torrents/QVDownload.h"

#include <QFileInfo>

#include <mutex>

using namespace Qt::StringLiterals;

const QString QVActiveDownload::ArchiveClassName = u"QVActiveDownload"_s;

namespace {

// A null string is stored as an invalid variant and reads back as null, while an empty but
// non-null string is stored as such.
QVariant archivedString(const QString& text) {
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant archivedURL(const QUrl& url) {
    return url.isEmpty() ? QVariant() : QVariant(url);
}

// An error keeps what the views and the callers look at: its domain, code and text.
QVariant archivedError(const std::optional<platform::Error>& error) {
    // The invalid variant stands for "no error"; errorFromArchive() turns it back into an empty
    // optional.
    if (!error)
        return {};
    return QVariantMap{{u"domain"_s, error->domain()},
                       {u"code"_s, error->code()},
                       {u"description"_s, error->localizedDescription()}};
}

// Anything but a map, a missing entry included, means no error. Entries missing inside the map
// fall back to empty text and code 0.
std::optional<platform::Error> errorFromArchive(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    return platform::Error::withDescription(map.value(u"domain"_s).toString(), map.value(u"code"_s).toInt(),
                                            map.value(u"description"_s).toString());
}

} // namespace

// Makes a record that has no task yet, with the torrent's address as both URLs. With a download
// that has title info and an episode, the name joins the two, so "Show" and "Pilot" give "Show
// Pilot"; a null or incomplete download falls back to the torrent's own title.
std::shared_ptr<QVActiveDownload> QVActiveDownload::placeholderTorrentDownload(
    const QUrl& torrentURL, const QString& torrentTitle, const std::shared_ptr<QVDownload>& download) {
    auto placeholder = std::make_shared<QVActiveDownload>();
    placeholder->m_url = torrentURL;
    placeholder->m_torrentURL = torrentURL;
    placeholder->m_download = download;
    if (download && download->titleInfo() && download->episode())
        placeholder->m_outputFilename = download->titleInfo()->title() + u' ' + download->episode()->name();
    else
        placeholder->m_outputFilename = torrentTitle;
    return placeholder;
}

void QVActiveDownload::setTask(std::shared_ptr<platform::URLSessionDownloadTask> task) {
    // Read before the move below, which leaves `task` null. The identifier is kept apart from the
    // task because it is archived and the task is not; -1 means no task.
    m_taskIdentifier = task ? task->taskIdentifier() : -1;
    m_task = std::move(task);
}

float QVActiveDownload::progress() const {
    // An unknown total may be 0 or negative, and -1 then tells the caller that there is no
    // fraction to show. Otherwise 50 of 200 bytes gives 0.25; the casts keep the division from
    // being a whole-number one.
    if (m_totalBytesExpectedToWrite < 1)
        return -1;
    return float(double(m_totalBytesWritten) / double(m_totalBytesExpectedToWrite));
}

QString QVActiveDownload::formattedWrittenBytes() const {
    return QVFormatter::stringFromByteCount(m_totalBytesWritten);
}

QString QVActiveDownload::formattedTotalBytes() const {
    // Once there is an output path, the size on disk counts rather than the announced one.
    // QFileInfo reports 0 for a file that does not exist.
    if (!m_outputPath.isEmpty())
        return QVFormatter::stringFromByteCount(QFileInfo(m_outputPath).size());
    return QVFormatter::stringFromByteCount(m_totalBytesExpectedToWrite);
}

QString QVActiveDownload::progressText() const {
    // The order of the checks is the priority: an error hides everything else, and completion
    // hides the transfer counts.
    if (m_error)
        return m_error->localizedDescription();
    if (m_complete)
        return formattedTotalBytes();
    if (m_totalBytesExpectedToWrite > 0) {
        QString text = u"%1 of %2"_s.arg(formattedWrittenBytes(), formattedTotalBytes());
        const qint64 remaining = m_totalBytesExpectedToWrite - m_totalBytesWritten;
        // A speed below 1 would mean dividing by zero or a meaningless wait. With 1000 bytes left
        // at 250 per second, the phrase is made for 4 seconds.
        if (m_bytesPerSecond >= 1 && remaining > 0) {
            const QString phrase = QVFormatter::stringFromRemainingTimeInterval(double(remaining / m_bytesPerSecond));
            if (!phrase.isEmpty())
                text += u" \u2014 "_s + phrase;
        }
        return text;
    }
    if (m_totalBytesWritten == 0)
        return u"Loading..."_s;
    // Bytes are arriving but the total is unknown, so only the amount so far can be shown.
    return formattedWrittenBytes();
}

QString QVActiveDownload::basename() const {
    // Gives "c.mkv" for "a/b/c.mkv", the whole name when there is no slash, and an empty string
    // after a trailing slash.
    return m_outputFilename.section(u'/', -1);
}

// The keys are the stored format: decode() reads a key it cannot find as a default, so renaming
// one here alone would lose that value without any error.
QVariantMap QVActiveDownload::encode() const {
    return {{u"URL"_s, archivedURL(m_url)},
            {u"outputFilename"_s, archivedString(m_outputFilename)},
            {u"outputPath"_s, archivedString(m_outputPath)},
            {u"totalBytesWritten"_s, m_totalBytesWritten},
            {u"totalBytesExpectedToWrite"_s, m_totalBytesExpectedToWrite},
            {u"complete"_s, m_complete},
            {u"error"_s, archivedError(m_error)},
            {u"taskIdentifier"_s, m_taskIdentifier},
            {u"torrentURL"_s, archivedURL(m_torrentURL)}};
}

std::shared_ptr<QVActiveDownload> QVActiveDownload::decode(const QVariantMap& archive) {
    auto record = std::make_shared<QVActiveDownload>();
    record->m_url = archive.value(u"URL"_s).toUrl();
    record->m_outputFilename = archive.value(u"outputFilename"_s).toString();
    record->m_outputPath = archive.value(u"outputPath"_s).toString();
    record->m_totalBytesWritten = archive.value(u"totalBytesWritten"_s).toLongLong();
    record->m_totalBytesExpectedToWrite = archive.value(u"totalBytesExpectedToWrite"_s).toLongLong();
    record->m_complete = archive.value(u"complete"_s).toBool();
    record->m_error = errorFromArchive(archive.value(u"error"_s));
    // A missing key would read as 0, which could pass for a real identifier, so the record keeps
    // its initial value instead.
    if (archive.contains(u"taskIdentifier"_s))
        record->m_taskIdentifier = archive.value(u"taskIdentifier"_s).toLongLong();
    if (archive.contains(u"torrentURL"_s))
        record->m_torrentURL = archive.value(u"torrentURL"_s).toUrl();
    return record;
}

void QVActiveDownload::registerArchiveClass() {
    static std::once_flag once;
    // listFromData() comes here on every call, possibly from several threads; the flag lets the
    // registration happen once.
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& archive) {
            return std::static_pointer_cast<platform::Archivable>(decode(archive));
        });
    });
}

QByteArray QVActiveDownload::listData(const QList<std::shared_ptr<QVActiveDownload>>& records) {
    QVariantList list;
    for (const auto& record : records)
        list.append(platform::KeyedArchiver::wrap(record));
    return platform::KeyedArchiver::archivedData(list);
}

QList<std::shared_ptr<QVActiveDownload>> QVActiveDownload::listFromData(const QByteArray& data) {
    // Must come before unarchiving, so that the archiver knows how to rebuild this class.
    registerArchiveClass();
    QList<std::shared_ptr<QVActiveDownload>> records;
    const std::optional<QVariant> root = platform::KeyedArchiver::unarchive(data);
    // Unreadable data and a root that is not a list both give an empty result, which callers
    // cannot tell from an archived empty list.
    if (!root || root->typeId() != QMetaType::QVariantList)
        return records;
    for (const QVariant& value : root->toList()) {
        // An entry that yields no record is skipped, and the others keep their order.
        if (auto record = platform::KeyedArchiver::objectFrom<QVActiveDownload>(value))
            records.append(record);
    }
    return records;
}
