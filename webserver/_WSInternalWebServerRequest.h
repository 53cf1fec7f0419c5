#pragma once
// One parsed HTTP request: the request line, the header fields, what they say about the
// body and about conditional and partial retrieval, handler attributes, and the chain of
// body writers that receives the body. A request belongs to one connection, which calls
// it from one queue at a time; it takes no locks.

#include "webserver/_WSInternalWebServerTypes.h"

#include <QDateTime>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Receives a request body: open, then each chunk in order, then close.
class _WSInternalWebServerBodyWriter {
public:
    virtual ~_WSInternalWebServerBodyWriter() = default;
    [[nodiscard]] virtual bool open(std::optional<platform::Error>* error) = 0;
    [[nodiscard]] virtual bool writeData(const QByteArray& data, std::optional<platform::Error>* error) = 0;
    [[nodiscard]] virtual bool close(std::optional<platform::Error>* error) = 0;
};

class _WSInternalWebServerRequest;
using _WSInternalWebServerRequestPtr = std::shared_ptr<_WSInternalWebServerRequest>;

// Makes a request of one class from a request line and its headers, or nothing.
using _WSInternalWebServerRequestClass = std::function<_WSInternalWebServerRequestPtr(
    const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
    const QString& path, const _WSInternalWebServerFormFields& query)>;

class _WSInternalWebServerRequest : public _WSInternalWebServerBodyWriter,
                                    public std::enable_shared_from_this<_WSInternalWebServerRequest> {
public:
    ~_WSInternalWebServerRequest() override;

    // The designated initialiser: nothing for a negative Content-Length, for Content-Length
    // together with chunked transfer encoding, or for a Content-Type without either.
    static std::shared_ptr<_WSInternalWebServerRequest>
    create(const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query);

    // The factory of `T`, for the handler builders.
    template <typename T> static _WSInternalWebServerRequestClass requestClass() {
        return [](const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
                  const QString& path,
                  const _WSInternalWebServerFormFields& query) -> _WSInternalWebServerRequestPtr {
            return T::template make<T>(method, url, headers, path, query);
        };
    }

    const QString& method() const { return m_method; }
    const QUrl& URL() const { return m_url; }
    const _WSInternalWebServerHeaderFields& headers() const { return m_headers; }
    const QString& path() const { return m_path; }
    const _WSInternalWebServerFormFields& query() const { return m_query; }
    const std::optional<QString>& contentType() const { return m_type; }
    quint64 contentLength() const { return m_length; }
    const std::optional<QDateTime>& ifModifiedSince() const { return m_modifiedSince; }
    const std::optional<QString>& ifNoneMatch() const { return m_noneMatch; }
    _WSInternalWebServerByteRange byteRange() const { return m_range; }
    bool acceptsGzipContentEncoding() const { return m_gzipAccepted; }
    bool usesChunkedTransferEncoding() const { return m_chunked; }

    bool hasBody() const { return m_type.has_value(); }
    bool hasByteRange() const { return !(m_range == _WSInternalWebServerByteRange()); }

    QVariant attributeForKey(const QString& key) const { return m_attributes.value(key); }
    // A null value removes the key.
    void setAttribute(const QVariant& value, const QString& key);

    // The body writer of a plain request reads and drops the body.
    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;

    // Builds the writer chain (a gzip decoder in front when the body is gzip-encoded).
    void prepareForWriting();
    [[nodiscard]] bool performOpen(std::optional<platform::Error>* error);
    [[nodiscard]] bool performWriteData(const QByteArray& data, std::optional<platform::Error>* error);
    [[nodiscard]] bool performClose(std::optional<platform::Error>* error);

    // The most body bytes this request keeps in memory, and so the most a gzip body may
    // expand to; set by the connection from the server's option before the body is read.
    quint64 maximumBodySize() const { return m_maximumBodySize; }
    void setMaximumBodySize(quint64 size) { m_maximumBodySize = size; }
    // Whether the body is held in memory (bounded by maximumBodySize()).
    virtual bool keepsBodyInMemory() const { return false; }

    virtual QString description() const;

    // Two-step construction shared by every request class.
    template <typename T>
    static std::shared_ptr<T> make(const QString& method, const QUrl& url,
                                   const _WSInternalWebServerHeaderFields& headers, const QString& path,
                                   const _WSInternalWebServerFormFields& query) {
        std::shared_ptr<T> request(new T());
        if (!request->initWithMethod(method, url, headers, path, query))
            return nullptr;
        return request;
    }

protected:
    _WSInternalWebServerRequest() = default;
    // Subclasses that override call this first and fail when it fails.
    virtual bool initWithMethod(const QString& method, const QUrl& url,
                                const _WSInternalWebServerHeaderFields& headers, const QString& path,
                                const _WSInternalWebServerFormFields& query);

private:
    void parseRange();

    QString m_method;
    QUrl m_url;
    _WSInternalWebServerHeaderFields m_headers;
    QString m_path;
    _WSInternalWebServerFormFields m_query;
    std::optional<QString> m_type;
    bool m_chunked = false;
    quint64 m_length = kWSMaxLength;
    std::optional<QDateTime> m_modifiedSince;
    std::optional<QString> m_noneMatch;
    _WSInternalWebServerByteRange m_range;
    bool m_gzipAccepted = false;
    bool m_opened = false;
    quint64 m_maximumBodySize = kWSMaxLength;
    std::vector<std::unique_ptr<_WSInternalWebServerBodyWriter>> m_decoders;
    QVariantMap m_attributes;
    _WSInternalWebServerBodyWriter* m_writer = this;
};

// Reads a header number as the server always has: leading white space, an optional sign,
// the leading run of digits; no digits gives 0. Values beyond 64 bits saturate.
qint64 _WSInternalWebServerLenientInteger(const QString& text);
