#pragma once
// What a handler answers: status, entity fields, extra headers, and a chain of body
// readers that yields the body in chunks. A response belongs to one connection, which calls
// it one operation at a time; it takes no locks.

#include "webserver/_WSInternalWebServerTypes.h"

#include <QDateTime>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Yields a response body: open, then chunks until an empty one (the end), then close.
class _WSInternalWebServerBodyReader {
public:
    // Bytes, an empty chunk at the end, or nothing and an error on failure.
    using ReadCompletion =
        std::function<void(std::optional<QByteArray> data, std::optional<platform::Error> error)>;

    virtual ~_WSInternalWebServerBodyReader() = default;
    [[nodiscard]] virtual bool open(std::optional<platform::Error>* error) = 0;
    // The next chunk; empty at the end; nothing on failure.
    virtual std::optional<QByteArray> readData(std::optional<platform::Error>* error) = 0;
    virtual void close() = 0;
    // The asynchronous form; a reader that offers it calls `completion` exactly once and
    // returns true. The default returns false: the reader is read with readData().
    virtual bool asyncReadDataWithCompletion(const ReadCompletion& completion) {
        (void)completion;
        return false;
    }
};

class _WSInternalWebServerResponse;
using _WSInternalWebServerResponsePtr = std::shared_ptr<_WSInternalWebServerResponse>;

class _WSInternalWebServerResponse : public _WSInternalWebServerBodyReader {
public:
    _WSInternalWebServerResponse() = default;
    explicit _WSInternalWebServerResponse(qint64 statusCode);
    _WSInternalWebServerResponse(const QUrl& location, bool permanent);
    ~_WSInternalWebServerResponse() override;

    static _WSInternalWebServerResponsePtr response();
    static _WSInternalWebServerResponsePtr responseWithStatusCode(qint64 statusCode);
    static _WSInternalWebServerResponsePtr responseWithRedirect(const QUrl& location, bool permanent);

    const std::optional<QString>& contentType() const { return m_type; }
    void setContentType(const std::optional<QString>& type) { m_type = type; }
    quint64 contentLength() const { return m_length; }
    void setContentLength(quint64 length) { m_length = length; }
    qint64 statusCode() const { return m_status; }
    void setStatusCode(qint64 status) { m_status = status; }
    quint64 cacheControlMaxAge() const { return m_maxAge; }
    void setCacheControlMaxAge(quint64 seconds) { m_maxAge = seconds; }
    const std::optional<QDateTime>& lastModifiedDate() const { return m_lastModified; }
    void setLastModifiedDate(const std::optional<QDateTime>& date) { m_lastModified = date; }
    const std::optional<QString>& eTag() const { return m_eTag; }
    void setETag(const std::optional<QString>& tag) { m_eTag = tag; }
    const _WSInternalWebServerHeaderFields& additionalHeaders() const { return m_headers; }
    // Nothing removes the header.
    void setValue(const std::optional<QString>& value, const QString& additionalHeader);
    bool isGZipContentEncodingEnabled() const { return m_gzipped; }
    void setGzipContentEncodingEnabled(bool enabled) { m_gzipped = enabled; }

    bool hasBody() const { return m_type.has_value(); }
    bool usesChunkedTransferEncoding() const { return m_type.has_value() && m_length == kWSMaxLength; }

    bool open(std::optional<platform::Error>* error) override;
    std::optional<QByteArray> readData(std::optional<platform::Error>* error) override;
    void close() override;

    // Builds the reader chain (a gzip encoder in front when enabled).
    void prepareForReading();
    [[nodiscard]] bool performOpen(std::optional<platform::Error>* error);
    void performReadDataWithCompletion(const ReadCompletion& completion);
    void performClose();

    virtual QString description() const;

private:
    std::optional<QString> m_type;
    quint64 m_length = kWSMaxLength;
    qint64 m_status = 200;
    quint64 m_maxAge = 0;
    std::optional<QDateTime> m_lastModified;
    std::optional<QString> m_eTag;
    _WSInternalWebServerHeaderFields m_headers;
    bool m_gzipped = false;
    bool m_opened = false;
    std::vector<std::unique_ptr<_WSInternalWebServerBodyReader>> m_encoders;
    _WSInternalWebServerBodyReader* m_reader = this;
};
