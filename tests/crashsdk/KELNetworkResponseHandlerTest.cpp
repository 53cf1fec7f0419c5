// How a finished exchange is read: response types and errors by status, the body-type
// check, Retry-After and the back-off it gives, and the retry decision.

#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using Type = KELNetworkClientResponseType;

namespace {

// Wraps the HTTP answer in the optional response type the handler takes; std::nullopt in its place
// means that no answer arrived.
KELURLResponse response(int status, QList<KELHeader> headers = {}) {
    return KELHTTPURLResponse{QUrl(u"http://127.0.0.1/"_s), status, std::move(headers)};
}

} // namespace

TEST(KELNetworkResponseHandler, SortsStatusesIntoTypesAndErrorCodes) {
    struct Case {
        int status;
        Type type;
        std::optional<qint64> code;
        bool retry;
    };
    // Success is a short list, not the whole 2xx range: 203 and 205 fail while 304 passes.
    // Likewise only some 4xx codes are client errors, and others such as 402 and 409 are plain
    // failures. The server range ends at 599, so 600 fails without a retry. Both Retry and
    // RateLimited report -1.
    const Case cases[] = {
        {200, Type::Success, std::nullopt, false},     {201, Type::Success, std::nullopt, false},
        {202, Type::Success, std::nullopt, false},     {204, Type::Success, std::nullopt, false},
        {304, Type::Success, std::nullopt, false},     {203, Type::Failure, -4, false},
        {205, Type::Failure, -4, false},               {301, Type::Failure, -4, false},
        {199, Type::Failure, -4, false},               {402, Type::Failure, -4, false},
        {405, Type::Failure, -4, false},               {409, Type::Failure, -4, false},
        {412, Type::Failure, -4, false},               {432, Type::Failure, -4, false},
        {600, Type::Failure, -4, false},               {400, Type::ClientError, -5, false},
        {401, Type::ClientError, -5, false},           {404, Type::ClientError, -5, false},
        {419, Type::ClientError, -5, false},           {431, Type::ClientError, -5, false},
        {408, Type::Retry, -1, true},                  {500, Type::Retry, -1, true},
        {599, Type::Retry, -1, true},                  {420, Type::RateLimited, -1, true},
        {429, Type::RateLimited, -1, true},
    };
    const KELURLRequest request; // no Accept: any body type passes
    for (const Case& test : cases) {
        SCOPED_TRACE(test.status);
        const auto classification = KELNetworkResponseHandler::clientResponseType(response(test.status));
        EXPECT_EQ(classification.type, test.type);
        EXPECT_EQ(classification.status, test.status);
        // The callback has to run before handleCompletedResponse returns, since both variables are
        // checked straight after the call.
        bool retried = false;
        KELOptionalError reported;
        KELNetworkResponseHandler::handleCompletedResponse(
            response(test.status, {{"X-Request-Id", "r-1"}}), request, std::nullopt,
            [&](bool retry, const KELOptionalError& error) {
                retried = retry;
                reported = error;
            });
        EXPECT_EQ(retried, test.retry);
        // A success reports no error at all. This asserts, so a mismatch ends the whole test and
        // the trace names the status that caused it.
        ASSERT_EQ(reported.has_value(), test.code.has_value());
        if (reported) {
            EXPECT_EQ(reported->domain, u"KELNetworkError"_s);
            EXPECT_EQ(reported->code, *test.code);
            // The error carries the status and the X-Request-Id header of the answer, so a reader
            // of the error can still tell which exchange failed.
            EXPECT_EQ(reported->userInfo.value(u"status_code"_s).toInt(), test.status);
            EXPECT_EQ(reported->userInfo.value(u"request_id"_s).toString(), u"r-1"_s);
        }
    }
    // Without an answer there is no status to sort, and the type falls back to Failure.
    EXPECT_EQ(KELNetworkResponseHandler::clientResponseType(std::nullopt).type, Type::Failure);
}

TEST(KELNetworkResponseHandler, BodyTypeMustMatchTheAcceptedOne) {
    struct Case {
        std::optional<QByteArray> accept;
        std::optional<QByteArray> acceptCharset;
        std::optional<QByteArray> contentType;
        bool matches;
    };
    // Letter case is ignored, but spacing is not: with a charset asked for, the header must read
    // like "application/json; charset=utf-8" or be the bare type. With no charset asked for, a
    // parameter in the answer does no harm. An Accept list is not split at its commas, so
    // "application/json, text/plain" does not match either of its parts. With no Accept, even a
    // missing Content-Type passes.
    const Case cases[] = {
        {"application/json", "utf-8", "application/json; charset=UTF-8", true},
        {"application/json", "iso-8859-1", "application/json; charset=UTF-8", false},
        {"application/json", std::nullopt, "application/json; charset=UTF-8", true},
        {"application/json", "utf-8", "APPLICATION/JSON", true},
        {"application/json", "utf-8", "application/json;charset=utf-8", false}, // compared whole
        {"application/json", std::nullopt, std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, true},
        {"application/json, text/plain", std::nullopt, "application/json", false},
    };
    for (const Case& test : cases) {
        KELURLRequest request;
        if (test.accept)
            request.setValue("Accept", *test.accept);
        if (test.acceptCharset)
            request.setValue("Accept-Charset", *test.acceptCharset);
        // Left empty for the rows without a content type, so that the header is truly absent and
        // not present with an empty value.
        QList<KELHeader> headers;
        if (test.contentType)
            headers.append({"Content-Type", *test.contentType});
        EXPECT_EQ(KELNetworkResponseHandler::contentTypeForResponseMatchesRequest(response(200, headers), request),
                  test.matches)
            << test.contentType.value_or("(none)").constData();
    }
    // A 200 of the wrong type is a failure of type 1, not a success.
    KELURLRequest request;
    request.setValue("Accept", "application/json");
    // By status alone this answer would succeed, so the failure comes from the body type. Asking
    // again would not change it, hence no retry, and it shares code -4 with failures by status;
    // the type entry tells the two apart.
    KELNetworkResponseHandler::handleCompletedResponse(response(200, {{"Content-Type", "text/html"}}), request,
                                                       std::nullopt, [](bool retry, const KELOptionalError& error) {
                                                           EXPECT_FALSE(retry);
                                                           ASSERT_TRUE(error);
                                                           EXPECT_EQ(error->code, -4);
                                                           EXPECT_EQ(error->userInfo.value(u"type"_s).toInt(), 1);
                                                       });
}

// With the jitter's unit fixed at 0.5 the factor is 1.0, so each delay is base^exponent.
TEST(KELNetworkClient, RetryDelaysFollowRetryAfterAndAreCappedAtAnHour) {
    struct Case {
        std::optional<QByteArray> retryAfter;
        unsigned tries;
        double seconds;
    };
    // The base is Retry-After, or 2 when the header is absent, unreadable, not finite or below 2.
    // The exponent is the number of tries but at least 1, so tries 0 and 1 wait equally long. For
    // example, "10" after 2 tries gives 10^2 = 100 seconds, and "abc" after 2 tries gives 2^2 = 4.
    // Both 1e12 and 30^10 are cut to 3600.
    const Case cases[] = {
        {std::nullopt, 0, 2.0}, {std::nullopt, 1, 2.0}, {std::nullopt, 2, 4.0},  {std::nullopt, 3, 8.0},
        {"-5", 0, 2.0},         {"1", 0, 2.0},          {"10", 0, 10.0},         {"10", 1, 10.0},
        {"10", 2, 100.0},       {"nan", 0, 2.0},        {"inf", 0, 2.0},         {"1e12", 0, 3600.0},
        {"30", 10, 3600.0},     {"abc", 2, 4.0},
    };
    for (const Case& test : cases) {
        QList<KELHeader> headers;
        if (test.retryAfter)
            headers.append({"Retry-After", *test.retryAfter});
        // The random unit is passed in as a function, which makes the result repeatable.
        const double delay = KELNetworkClient::computeDelayForResponse(response(503, headers), test.tries, [] { return 0.5; });
        EXPECT_NEAR(delay, test.seconds, 1e-6) << test.retryAfter.value_or("(none)").constData() << " " << test.tries;
    }
    // The jitter stays within its bounds.
    EXPECT_NEAR(KELNetworkClient::computeDelayForResponse(std::nullopt, 0, [] { return 0.0; }), 2 * 0.8999999761581421, 1e-9);
    // The factor runs from about 0.9 at unit 0 to about 1.1 as the unit nears 1, so a base delay
    // of 2 seconds stays between roughly 1.8 and 2.2. The long decimals are 0.9 and 1.1 in single
    // precision, widened to double.
    EXPECT_LT(KELNetworkClient::computeDelayForResponse(std::nullopt, 0, [] { return 0.999999; }), 2 * 1.100000023841858);
}

TEST(KELNetworkResponseHandler, OnlyATimeOutIsRetriedAmongTransportErrors) {
    const KELURLRequest request;
    // A refused connection and a cancelled request both end at once; retrying the latter would
    // send again what the caller had stopped.
    for (const auto& [code, retried] : {std::pair{KELURLError::timedOut, true}, std::pair{KELURLError::cannotConnectToHost, false},
                                        std::pair{KELURLError::cancelled, false}}) {
        // The two bindings are copied into the closure under their own names, because a lambda
        // could not capture structured bindings directly before C++20.
        KELNetworkResponseHandler::handleCompletedResponse(
            std::nullopt, request, KELError{KELURLError::domain, code, {}},
            [&, code = code, retried = retried](bool retry, const KELOptionalError& error) {
                EXPECT_EQ(retry, retried);
                // The error is handed over even when a retry is advised, so the caller has it at
                // hand whichever way it goes on.
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code, code); // the transport's own error
            });
    }
}
