/*
 * Turns a finished exchange into a retry decision and an error. handleCompletedResponse brings it
 * together: a transport error is judged first and ends the matter; otherwise the status is sorted
 * into a type, a successful body is checked against what the request accepts, and the type decides
 * the retry flag and the error code. No state is kept, and the block runs before the function
 * returns. The Retry-After wait is read separately and plays no part in that decision.
 */
#include "crashsdk/network/KELNetworkResponseHandler.h"

#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace KELNetworkResponseHandler {

namespace {

// Statuses 400-431: bit n stands for status 400 + n.
constexpr quint32 clientErrorTable = 0x80482C5B;
// Bits 20 and 29 are set: statuses 420 and 429.
constexpr quint32 rateLimitedTable = 0x20100000;

// The range test comes first because shifting a 32-bit value by a negative count, or by 32 or
// more, is undefined. For 404 the shift is 4, and bit 4 of clientErrorTable is set.
bool inTable(quint32 table, int status) {
    return status >= 400 && status <= 431 && (table >> (status - 400)) & 1u;
}

// A status that reaches this point outside 500 to 599, such as 302, 405 or 600, is a plain
// failure.
Classification sortedByRange(int status) {
    if (status >= 500 && status <= 599)
        return {KELNetworkClientResponseType::Retry, status};
    return {KELNetworkClientResponseType::Failure, status};
}

} // namespace

std::optional<QByteArray> headerForResponse(const KELURLResponse& response, const QByteArray& key) {
    if (!response)
        return std::nullopt;
    return response->header(key);
}

double retryValueForResponse(const KELURLResponse& response) {
    const std::optional<QByteArray> header = headerForResponse(response, "Retry-After");
    if (!header)
        return 2.0;
    // Read as the number the text begins with, as a plain string's double value is.
    const QByteArray text = header->trimmed();
    const double value = std::strtod(text.constData(), nullptr);
    // "1.5 s" gives 1.5, while "-5" and "inf" fall back to 2.0. Text with no number at its start
    // reads as 0, and 0 is returned.
    if (!std::isfinite(value) || value < 0)
        return 2.0;
    return value;
}

std::optional<QByteArray> requestIdForResponse(const KELURLResponse& response) {
    return headerForResponse(response, "X-Request-Id");
}

// Without an Accept header any body will do; with one, a response lacking Content-Type does not
// match. The charset is compared only when both sides name one.
bool contentTypeForResponseMatchesRequest(const KELURLResponse& response, const KELURLRequest& request) {
    const std::optional<QByteArray> accept = request.value("Accept");
    if (!accept)
        return true;
    const std::optional<QByteArray> contentType = headerForResponse(response, "Content-Type");
    if (!contentType)
        return false;
    // Split at the literal "; charset=" only.
    const qsizetype at = contentType->indexOf("; charset=");
    const QByteArray type = at < 0 ? *contentType : contentType->left(at);
    if (QString::fromUtf8(type).compare(QString::fromUtf8(*accept), Qt::CaseInsensitive) != 0)
        return false;
    const std::optional<QByteArray> charset = request.value("Accept-Charset");
    if (!charset || at < 0)
        return true;
    // sizeof counts the terminating zero, hence the minus one: in "application/json;
    // charset=utf-8" the mark is at 16 and the charset starts at 26.
    const QByteArray given = contentType->mid(at + qsizetype(sizeof("; charset=") - 1));
    return QString::fromUtf8(given).compare(QString::fromUtf8(*charset), Qt::CaseInsensitive) == 0;
}

KELError errorForCode(qint64 code, const QVariantMap& userInfo) {
    return KELError{KELNetworkError::domain, code, userInfo};
}

// Retry and rate-limited share one code, so the "type" entry is what tells them apart. A missing
// header, or no response at all, puts an empty string in the map.
KELOptionalError errorForResponse(const KELURLResponse& response, KELNetworkClientResponseType type, int status) {
    qint64 code = 0;
    switch (type) {
    case KELNetworkClientResponseType::Success:
        return std::nullopt;
    case KELNetworkClientResponseType::Failure:
        code = KELNetworkError::failure;
        break;
    case KELNetworkClientResponseType::ClientError:
        code = KELNetworkError::clientError;
        break;
    case KELNetworkClientResponseType::Retry:
    case KELNetworkClientResponseType::RateLimited:
        code = KELNetworkError::retry;
        break;
    }
    return errorForCode(code, {
                                  {u"type"_s, int(type)},
                                  {u"status_code"_s, status},
                                  {u"request_id"_s, QString::fromUtf8(requestIdForResponse(response).value_or(""))},
                                  {u"content_type"_s,
                                   QString::fromUtf8(headerForResponse(response, "Content-Type").value_or(""))},
                              });
}

Classification clientResponseType(const KELURLResponse& response) {
    if (!response)
        return {KELNetworkClientResponseType::Failure, 0};
    const int status = response->statusCode;
    if (status <= 303) {
        if (status == 200 || status == 201 || status == 202 || status == 204)
            return {KELNetworkClientResponseType::Success, status};
        return sortedByRange(status);
    }
    if (status <= 399)
        return status == 304 ? Classification{KELNetworkClientResponseType::Success, status} : sortedByRange(status);
    if (status <= 431) {
        if (inTable(clientErrorTable, status))
            return {KELNetworkClientResponseType::ClientError, status};
        if (inTable(rateLimitedTable, status))
            return {KELNetworkClientResponseType::RateLimited, status};
        // 408 has no bit in either table, so it gets its own test.
        if (status == 408)
            return {KELNetworkClientResponseType::Retry, 408};
    }
    return sortedByRange(status);
}

void handleCompletedResponse(const KELURLResponse& response, const KELURLRequest& originalRequest,
                             const KELOptionalError& transportError,
                             const std::function<void(bool, const KELOptionalError&)>& block) {
    // A transport error wins over any response, and only a time-out is retried.
    if (transportError)
        return block(transportError->is(KELURLError::domain, KELURLError::timedOut), transportError);
    const auto [type, status] = clientResponseType(response);
    switch (type) {
    case KELNetworkClientResponseType::Success:
        // A body of the wrong type turns success into a failure without retry, yet "status_code"
        // keeps the real status, such as 200.
        if (!contentTypeForResponseMatchesRequest(response, originalRequest))
            return block(false, errorForResponse(response, KELNetworkClientResponseType::Failure, status));
        return block(false, std::nullopt);
    case KELNetworkClientResponseType::Failure:
    case KELNetworkClientResponseType::ClientError:
        return block(false, errorForResponse(response, type, status));
    case KELNetworkClientResponseType::Retry:
    case KELNetworkClientResponseType::RateLimited:
        return block(true, errorForResponse(response, type, status));
    }
}

} // namespace KELNetworkResponseHandler
