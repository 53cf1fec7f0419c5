#pragma once
// A request whose body is an "application/x-www-form-urlencoded" form, parsed when the body
// is complete. Same threading as the base request.

#include "webserver/_WSInternalWebServerDataRequest.h"

class _WSInternalWebServerURLEncodedFormRequest : public _WSInternalWebServerDataRequest {
public:
    static QString mimeType();
    static std::shared_ptr<_WSInternalWebServerURLEncodedFormRequest>
    create(const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query);

    // Name -> value; a later occurrence of a name replaces an earlier one. Empty when the
    // body is not valid text in its charset.
    const _WSInternalWebServerFormFields& arguments() const { return m_arguments; }

    bool close(std::optional<platform::Error>* error) override;
    QString description() const override;

protected:
    friend class _WSInternalWebServerRequest;
    _WSInternalWebServerURLEncodedFormRequest() = default;

private:
    _WSInternalWebServerFormFields m_arguments;
};
