#pragma once
// A request whose body is kept in memory, with text and JSON views of it. The body may not
// grow past maximumBodySize() (the connection answers 413). Same threading as the base.

#include "webserver/_WSInternalWebServerRequest.h"

class _WSInternalWebServerDataRequest : public _WSInternalWebServerRequest {
public:
    static std::shared_ptr<_WSInternalWebServerDataRequest>
    create(const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query);

    const QByteArray& data() const { return m_data; }
    // The body decoded with the charset of a "text/" content type; nothing otherwise.
    std::optional<QString> text();
    // The body parsed as JSON (an object or array) for the JSON content types; nothing otherwise.
    std::optional<QVariant> jsonObject();

    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;
    bool keepsBodyInMemory() const override { return true; }
    QString description() const override;

protected:
    friend class _WSInternalWebServerRequest;
    _WSInternalWebServerDataRequest() = default;

private:
    QByteArray m_data;
    bool m_dataCreated = false;
    std::optional<std::optional<QString>> m_text;
    std::optional<std::optional<QVariant>> m_jsonObject;
};
