/*
 * Builds response metadata from a network reply or from an archive, and writes it back to an
 * archive. encode() and decode() are two halves of one format and share the key constants below,
 * so a change to one needs the matching change in the other. Reading goes through unarchived(),
 * which registers decode() with the keyed archiver before the archiver needs it. A missing status
 * code marks a response that is not HTTP, and that absence survives the round trip.
 */
#include "core/kd/KDURLResponse.h"

#include <QNetworkReply>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// These strings are stored in archives. Renaming the URL key makes decode() refuse existing
// archives, and renaming the status key makes it read their HTTP responses as non-HTTP ones.
const QString ClassName = u"KDURLResponse"_s;
const QString URLKey = u"URL"_s;
const QString StatusKey = u"statusCode"_s;
const QString VersionKey = u"HTTPVersion"_s;
const QString HeadersKey = u"headerFields"_s;

std::shared_ptr<platform::Archivable> decode(const QVariantMap& map) {
    const QVariant url = map.value(URLKey);
    if (url.typeId() != QMetaType::QUrl)
        return nullptr;
    std::optional<int> status;
    // A missing or null status is valid and means a non-HTTP response; a status that is present
    // but unusable rejects the whole archive.
    if (const QVariant value = map.value(StatusKey); value.isValid() && !value.isNull()) {
        bool ok = false;
        // Read as 64 bits so that the range check sees the real number: 4294967496 cut to 32 bits
        // would pass as 200.
        const qlonglong number = value.toLongLong(&ok);
        if (!ok || number < 0 || number > 999)
            return nullptr;
        status = int(number);
    }
    return std::make_shared<KDURLResponse>(url.toUrl(), status, map.value(VersionKey).toString(),
                                           map.value(HeadersKey).toMap());
}

void registerDecoder() {
    static std::once_flag once;
    // The decoder is registered once per process, even when several threads unarchive at the same
    // time.
    std::call_once(once, [] { platform::KeyedArchiver::registerClass(ClassName, decode); });
}

} // namespace

KDURLResponse::KDURLResponse(QUrl url, std::optional<int> statusCode, QString httpVersion,
                             QVariantMap headerFields)
    : m_url(std::move(url))
    , m_statusCode(statusCode)
    , m_httpVersion(std::move(httpVersion))
    , m_headerFields(std::move(headerFields)) {}

KDURLResponse KDURLResponse::okResponse(const QUrl& url, const QVariantMap& headerFields) {
    return KDURLResponse(url, 200, u"HTTP/1.1"_s, headerFields);
}

KDURLResponse KDURLResponse::fromReply(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return KDURLResponse(reply.url(), std::nullopt);
    QVariantMap headers;
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        // Latin-1 maps each byte to one character, so no header byte is rejected or lost in the
        // conversion.
        const QString key = QString::fromLatin1(name);
        const QString text = QString::fromLatin1(value);
        const auto existing = headers.constFind(key);
        headers.insert(key, existing == headers.constEnd() ? text : existing->toString() + u", "_s + text);
    }
    const bool http2 = reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    return KDURLResponse(reply.url(), status.toInt(), http2 ? u"HTTP/2"_s : u"HTTP/1.1"_s, headers);
}

QVariant KDURLResponse::valueForHTTPHeaderField(const QString& name) const {
    // The map is sorted by exact name, so a lookup that ignores case has to scan it. If two names
    // differ only in case, the first in key order wins: "Content-Type" before "content-type".
    for (auto it = m_headerFields.constBegin(); it != m_headerFields.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return {};
}

QByteArray KDURLResponse::archivedData() const {
    return platform::KeyedArchiver::archivedData(*this);
}

std::optional<KDURLResponse> KDURLResponse::unarchived(const QByteArray& data) {
    registerDecoder();
    const auto object = platform::KeyedArchiver::unarchiveObject(data);
    // The cast gives null both when nothing could be read and when the archive holds an object of
    // another class.
    if (const auto response = std::dynamic_pointer_cast<KDURLResponse>(object))
        return *response;
    return std::nullopt;
}

QString KDURLResponse::archiveClassName() const {
    return ClassName;
}

QVariantMap KDURLResponse::encode() const {
    QVariantMap map{{URLKey, m_url}, {VersionKey, m_httpVersion}, {HeadersKey, m_headerFields}};
    if (m_statusCode)
        map.insert(StatusKey, *m_statusCode);
    return map;
}

bool KDURLResponse::operator==(const KDURLResponse& other) const {
    return m_url == other.m_url && m_statusCode == other.m_statusCode &&
           m_httpVersion == other.m_httpVersion && m_headerFields == other.m_headerFields;
}
