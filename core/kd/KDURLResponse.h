#pragma once
// The metadata of a URL load (final URL, HTTP status, version and header fields)
// and a cached response (that metadata with its body). Both are plain values, safe
// to copy between threads. A response archives itself with the keyed archiver, so
// that the URL cache can keep it next to the body.

#include "platform/foundation/KeyedArchiver.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QNetworkReply;

class KDURLResponse final : public platform::Archivable {
public:
    KDURLResponse() = default;
    // `statusCode` is empty for a response that did not come over HTTP (a file or
    // data URL); such a response has no version and no header fields either.
    KDURLResponse(QUrl url, std::optional<int> statusCode, QString httpVersion = {},
                  QVariantMap headerFields = {});
    // An HTTP response with status 200, version "HTTP/1.1" and `headerFields`.
    [[nodiscard]] static KDURLResponse okResponse(const QUrl& url, const QVariantMap& headerFields = {});
    // The response a finished or redirected reply carries; header fields that repeat
    // are joined with ", ".
    [[nodiscard]] static KDURLResponse fromReply(const QNetworkReply& reply);

    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] std::optional<int> statusCode() const { return m_statusCode; }
    [[nodiscard]] bool isHTTPResponse() const { return m_statusCode.has_value(); }
    [[nodiscard]] const QString& httpVersion() const { return m_httpVersion; }
    // Field names as received, mapped to their values (normally QString).
    [[nodiscard]] const QVariantMap& allHeaderFields() const { return m_headerFields; }
    // The value of a field found without regard to the case of its name; empty
    // when the field is absent. Values stored as something other than text are
    // returned as they are, so a caller can tell them apart.
    [[nodiscard]] QVariant valueForHTTPHeaderField(const QString& name) const;

    // The keyed archive of this response, and the response read back from one
    // (empty when the bytes are not such an archive).
    [[nodiscard]] QByteArray archivedData() const;
    [[nodiscard]] static std::optional<KDURLResponse> unarchived(const QByteArray& data);

    QString archiveClassName() const override;
    QVariantMap encode() const override;

    bool operator==(const KDURLResponse& other) const;

private:
    QUrl m_url;
    std::optional<int> m_statusCode;
    QString m_httpVersion;
    QVariantMap m_headerFields;
};

// A response with its body, as the URL cache stores and returns it.
struct KDCachedURLResponse {
    KDURLResponse response;
    QByteArray data;
};
