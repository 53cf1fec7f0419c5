#include "core/ErrorQV.h"
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using platform::Error;

namespace {

// Points the web site and service addresses of the bundle at known hosts.
class ErrorQVTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle.setInfoValue(ErrorQV::WebSiteURLInfoKey, u"https://site.example.org"_s);
        bundle.setInfoValue(ErrorQV::ServiceURLInfoKey, u"http://svc.example.org:8080/api/v1"_s);
    }
    void TearDown() override { bundle.resetInfoOverrides(); }

    platform::Bundle& bundle = platform::Bundle::main();
};

TEST_F(ErrorQVTest, CodesWithMessagesAndCodesWithout) {
    const std::pair<int, QString> described[] = {
        {0, u"Could not find content URL"_s},
        {1, u"Invalid subtitles format"_s},
        {2, u"Can't find any Quenvo server instances on your network. Please, install it from "
            u"https://site.example.org/server/ to play this content."_s},
        {3, u"This media can't be played."_s},
        {4, u"Invalid HTTP response."_s},
        {5, u"svc.example.org is currently unavailable. Please, try again later."_s},
        {6, u"No BitTorrent search sites configured."_s},
        {7, u"Cancelled"_s},
    };
    for (const auto& [code, message] : described) {
        const Error error = ErrorQV::qvErrorWithCode(code);
        EXPECT_EQ(error.domain(), u"QVErrorDomain"_s);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.userInfo().size(), 1);
        EXPECT_EQ(error.userInfo().value(Error::LocalizedDescriptionKey).toString(), message);
    }
    for (const int code : {8, -1, -99999, 1000}) {
        const Error error = ErrorQV::qvErrorWithCode(code);
        EXPECT_EQ(error.domain(), u"QVErrorDomain"_s);
        EXPECT_EQ(error.code(), code);
        EXPECT_TRUE(error.userInfo().isEmpty()) << code;
    }
}

// Only code 7 of the application's domain is a cancellation; the same code of another
// domain, another code, or no error at all is not.
TEST_F(ErrorQVTest, OnlyCodeSevenOfTheDomainIsACancellation) {
    const struct {
        std::optional<Error> error;
        bool cancelled;
    } rows[] = {
        {ErrorQV::qvErrorWithCode(QVErrorCodeCancelled), true},
        {Error(u"QVErrorDomain"_s, 7), true},
        {ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable), false},
        {Error(u"NSURLErrorDomain"_s, 7), false},
        {std::nullopt, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ErrorQV::isCancelled(row.error), row.cancelled)
            << (row.error ? row.error->domain().toStdString() + " " + std::to_string(row.error->code()) : "none");
}

TEST_F(ErrorQVTest, UnusableAddressesFallBackToCompiledIn) {
    bundle.setInfoValue(ErrorQV::ServiceURLInfoKey, u"not a url"_s);
    bundle.setInfoValue(ErrorQV::WebSiteURLInfoKey, QVariant());
    EXPECT_FALSE(ErrorQV::serviceHost().isEmpty());
    EXPECT_NE(ErrorQV::serviceHost(), u"not a url"_s);
    EXPECT_FALSE(ErrorQV::webSiteURL().host().isEmpty());
}

TEST_F(ErrorQVTest, HttpResponsesOutsideTwoHundredsBecomeCodeFour) {
    const QUrl url(u"https://media.example.com:8443/path?q=1"_s);
    const std::pair<std::optional<int>, bool> cases[] = {
        {std::nullopt, false}, {200, false}, {250, false}, {299, false}, {199, true},
        {300, true},           {404, true},  {503, true},  {0, true},    {-1, true},
    };
    for (const auto& [status, isError] : cases) {
        const std::optional<Error> error = ErrorQV::errorWithURLResponse(url, status);
        SCOPED_TRACE(status.value_or(-1000));
        ASSERT_EQ(error.has_value(), isError);
        if (!error)
            continue;
        EXPECT_EQ(error->domain(), u"QVErrorDomain"_s);
        EXPECT_EQ(error->code(), 4);
        EXPECT_EQ(
            error->localizedDescription(),
            u"Error connecting to media.example.com (invalid response code %1). Please, try again later."_s
                .arg(*status));
    }
}

} // namespace
