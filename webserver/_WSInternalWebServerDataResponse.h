#pragma once
// A response whose body is one block of bytes, with text, HTML, HTML-template and JSON
// constructors. Same threading as the base response.

#include "webserver/_WSInternalWebServerResponse.h"

#include <QVariant>

class _WSInternalWebServerDataResponse : public _WSInternalWebServerResponse {
public:
    _WSInternalWebServerDataResponse(const QByteArray& data, const QString& contentType);

    // Each returns nothing when the body cannot be made (as the Failure notes of each say).
    static std::shared_ptr<_WSInternalWebServerDataResponse>
    responseWithData(const std::optional<QByteArray>& data, const QString& contentType);
    static std::shared_ptr<_WSInternalWebServerDataResponse> responseWithText(const QString& text);
    static std::shared_ptr<_WSInternalWebServerDataResponse> responseWithHTML(const QString& html);
    // Replaces every %NAME% of the UTF-8 file at `path` by its value; nothing when unreadable.
    static std::shared_ptr<_WSInternalWebServerDataResponse>
    responseWithHTMLTemplate(const QString& path, const QMap<QString, QString>& variables);
    static std::shared_ptr<_WSInternalWebServerDataResponse> responseWithJSONObject(const QVariant& object);
    static std::shared_ptr<_WSInternalWebServerDataResponse>
    responseWithJSONObject(const QVariant& object, const QString& contentType);

    const QByteArray& data() const { return m_data; }
    std::optional<QByteArray> readData(std::optional<platform::Error>* error) override;
    QString description() const override;

private:
    QByteArray m_data;
    bool m_done = false;
};
