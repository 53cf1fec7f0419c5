/*
 * Turns a status code, a message and perhaps an underlying error into a small HTML page, which the
 * base class then serves like other in-memory data. The client and server forms all end in the
 * same constructor and differ in name alone; none checks that the code suits its name.
 */
#include "webserver/_WSInternalWebServerErrorResponse.h"

#include "webserver/_WSInternalWebServerFunctions.h"

using namespace Qt::StringLiterals;

namespace {
// Builds the page before the base constructor runs, since the base takes the finished bytes and
// derives the content length from them.
QByteArray errorPage(qint64 statusCode, const std::optional<platform::Error>& underlyingError,
                     const QString& message) {
    const QString title = u"HTTP Error %1"_s.arg(statusCode);
    QString errorText;
    // Domain and description are escaped because they may hold any text; the code is a plain
    // number. Without an error the text stays empty and the third-level heading is present but
    // blank.
    if (underlyingError)
        errorText =
            u"[%1] %2 (%3)"_s.arg(_WSInternalWebServerEscapeHTML(underlyingError->domain()),
                                  _WSInternalWebServerEscapeHTML(underlyingError->localizedDescription()),
                                  QString::number(underlyingError->code()));
    // All three values go through a single arg call, which fills the places in one pass. A "%2"
    // inside the message thus stays as typed, where chained calls would replace it. The title
    // needs no escaping, being fixed words and a number, such as "HTTP Error 404".
    const QString page =
        u"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title></head>"
        u"<body><h1>%1: %2</h1><h3>%3</h3></body></html>"_s.arg(
            title, _WSInternalWebServerEscapeHTML(message), errorText);
    return page.toUtf8();
}
} // namespace

_WSInternalWebServerErrorResponse::_WSInternalWebServerErrorResponse(
    qint64 statusCode, const std::optional<platform::Error>& underlyingError, const QString& message)
    : _WSInternalWebServerDataResponse(errorPage(statusCode, underlyingError, message),
                                       u"text/html; charset=utf-8"_s) {
    // The base constructor sets type and length but leaves the status code to this class.
    setStatusCode(statusCode);
}

std::shared_ptr<_WSInternalWebServerErrorResponse>
_WSInternalWebServerErrorResponse::responseWithClientError(qint64 statusCode, const QString& message) {
    return std::make_shared<_WSInternalWebServerErrorResponse>(statusCode, std::nullopt, message);
}

std::shared_ptr<_WSInternalWebServerErrorResponse>
_WSInternalWebServerErrorResponse::responseWithServerError(qint64 statusCode, const QString& message) {
    return std::make_shared<_WSInternalWebServerErrorResponse>(statusCode, std::nullopt, message);
}

std::shared_ptr<_WSInternalWebServerErrorResponse> _WSInternalWebServerErrorResponse::responseWithClientError(
    qint64 statusCode, const std::optional<platform::Error>& underlyingError, const QString& message) {
    return std::make_shared<_WSInternalWebServerErrorResponse>(statusCode, underlyingError, message);
}

std::shared_ptr<_WSInternalWebServerErrorResponse> _WSInternalWebServerErrorResponse::responseWithServerError(
    qint64 statusCode, const std::optional<platform::Error>& underlyingError, const QString& message) {
    return std::make_shared<_WSInternalWebServerErrorResponse>(statusCode, underlyingError, message);
}
