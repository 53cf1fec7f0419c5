#pragma once
// An HTML error page for a status code, with a message and an optional underlying error.
// Every text on the page is HTML-escaped. Same threading as the base response.

#include "webserver/_WSInternalWebServerDataResponse.h"

class _WSInternalWebServerErrorResponse : public _WSInternalWebServerDataResponse {
public:
    _WSInternalWebServerErrorResponse(qint64 statusCode,
                                      const std::optional<platform::Error>& underlyingError,
                                      const QString& message);

    // 4xx codes are meant for the client forms and 5xx for the server forms; both pass the code unchanged.
    static std::shared_ptr<_WSInternalWebServerErrorResponse> responseWithClientError(qint64 statusCode,
                                                                                      const QString& message);
    static std::shared_ptr<_WSInternalWebServerErrorResponse> responseWithServerError(qint64 statusCode,
                                                                                      const QString& message);
    static std::shared_ptr<_WSInternalWebServerErrorResponse>
    responseWithClientError(qint64 statusCode, const std::optional<platform::Error>& underlyingError,
                            const QString& message);
    static std::shared_ptr<_WSInternalWebServerErrorResponse>
    responseWithServerError(qint64 statusCode, const std::optional<platform::Error>& underlyingError,
                            const QString& message);
};
