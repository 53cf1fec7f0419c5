/*
 * Turns the entries of the program's reply into file objects that carry a complete HTTP URL.
 * filesWithArray() hands each entry to fileWithDictionary(), which reads the fields and has
 * joinedURL() build and check the address. An entry that fails a step yields null and is left out,
 * so one bad entry does not spoil the rest.
 */
#include "torrents/QVTorrentFile.h"

#include "core/DictionaryQV.h"

using namespace Qt::StringLiterals;

namespace {

// "url" is everything after the host name (":port/path"). A value that would move the
// URL to another host ("@other/..." turns the program's host into user info) or scheme
// is refused: a network copy of the program is not trusted to point elsewhere.
QUrl joinedURL(const QString& hostname, const QString& path) {
    const QUrl url(u"http://"_s + hostname + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http"_s || !url.userInfo().isEmpty())
        return {};
    // Catches text that lengthens the host: "localhost" with ".example/x" parses as host
    // "localhost.example". QUrl lower-cases hosts, hence the case-insensitive comparison.
    if (url.host().compare(hostname, Qt::CaseInsensitive) != 0)
        return {};
    return url;
}

} // namespace

QVTorrentFile::QVTorrentFile(QString fileId, QString filename, QUrl url, qint64 fileSize)
    : m_fileId(std::move(fileId))
    , m_filename(std::move(filename))
    , m_url(std::move(url))
    , m_fileSize(fileSize) {}

std::shared_ptr<QVTorrentFile> QVTorrentFile::fileWithDictionary(const QVariant& dictionary,
                                                                 const QString& hostname) {
    const auto map = DictionaryQV::dictValue(dictionary);
    if (!map)
        return nullptr;
    const QString fileId = DictionaryQV::stringForKey(*map, u"id"_s).value_or(QString());
    const QString filename = DictionaryQV::stringForKey(*map, u"filename"_s).value_or(QString());
    const QString path = DictionaryQV::stringForKey(*map, u"url"_s).value_or(QString());
    // Stays -1 when the length is missing, zero or negative; such an entry is still accepted.
    qint64 size = -1;
    if (const auto length = DictionaryQV::numberForKey(*map, u"length"_s); length && length->longLongValue() > 0)
        size = length->longLongValue();
    if (fileId.isEmpty() || filename.isEmpty() || path.isEmpty())
        return nullptr;
    const QUrl url = joinedURL(hostname, path);
    if (url.isEmpty())
        return nullptr;
    return std::make_shared<QVTorrentFile>(fileId, filename, url, size);
}

std::optional<QList<std::shared_ptr<QVTorrentFile>>> QVTorrentFile::filesWithArray(const QVariant& value,
                                                                                    const QString& hostname) {
    const auto array = DictionaryQV::arrayValue(value);
    if (!array)
        return std::nullopt;
    QList<std::shared_ptr<QVTorrentFile>> files;
    for (const QVariant& entry : *array) {
        if (auto file = fileWithDictionary(entry, hostname))
            files.append(std::move(file));
    }
    return files;
}

QString QVTorrentFile::basename() const {
    // "a/b/c.mkv" gives "c.mkv"; a name without a slash is returned whole.
    return m_filename.section(u'/', -1);
}
