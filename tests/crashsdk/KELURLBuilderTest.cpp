// Service URLs and multipart bodies, byte for byte.

#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"
#include "crashsdk/network/KELURLBuilder.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(KELURLBuilder, EscapesValuesByTheLegacyRuleAndCountsParameters) {
    // Space, percent, hash, square brackets and non-ASCII are escaped, é as its two UTF-8 bytes.
    // The characters & = ? / + pass unchanged, so a value holding them is not kept apart from the
    // query's own separators.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {u"a b"_s, u"a%20b"_s},
        {u"é"_s, u"%C3%A9"_s},
        {u"x&y=z?/+"_s, u"x&y=z?/+"_s},
        {u"100%#[]"_s, u"100%25%23%5B%5D"_s},
        {u"!$'()*,-.:;@_~"_s, u"!$'()*,-.:;@_~"_s},
    };
    for (const auto& test : cases)
        EXPECT_EQ(KELURLBuilder::escapeString(test.in), test.out) << test.in.toStdString();

    // Components are joined as they are: "/a/" brings its own slashes, and "b c" is escaped and
    // set directly behind it.
    KELURLBuilder builder = KELURLBuilder::URLWithBase(u"https://h.example"_s);
    builder.appendComponent(u"/a/"_s);
    builder.escapeAndAppendComponent(u"b c"_s);
    // An invalid value adds neither text nor a count. The next parameter is then the first and
    // takes the question mark, and the total is 2.
    builder.appendValueForQueryParam(QVariant(), u"skipped"_s);
    builder.appendValueForQueryParam(u"1 2"_s, u"first"_s);
    builder.appendValueForQueryParam(3, u"second"_s);
    EXPECT_EQ(builder.URLString(), u"https://h.example/a/b%20c?first=1%202&second=3"_s);
    EXPECT_EQ(builder.queryParams(), 2u);
    // The string is escaped already, so making the URL must not escape it again: %20 stays and
    // does not become %2520.
    EXPECT_EQ(builder.URL().toEncoded(), "https://h.example/a/b%20c?first=1%202&second=3");
    EXPECT_TRUE(KELURLBuilder::URLWithBase(u"http://[bad"_s).URL().isEmpty());
}

TEST(KELMultipartMimeStreamEncoder, WritesTheBodyAndCountsEveryByte) {
    QByteArray body;
    // The buffer is handed over unopened; the encoder has to open it before it writes.
    QBuffer stream(&body);
    KELMultipartMimeStreamEncoder encoder(&stream, u"B"_s);
    // The parts appear in the order of the calls, between the MIME-Version line and the closing
    // boundary that encode() writes itself.
    encoder.encode([](KELMultipartMimeStreamEncoder& form) {
        form.addValue(u"x"_s, u"f"_s);
        // With no type given the part is sent as application/octet-stream. The part after it names
        // its type and gains a Content-Transfer-Encoding line as well.
        form.addFileData("\x01\x02", u"a.bin"_s, {}, u"g"_s);
        form.addFileData("PNG", u"i.png"_s, u"image/png"_s, u"h"_s);
    });
    const QByteArray expected = "MIME-Version: 1.0\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n"
                                "Content-Type: text/plain\r\n\r\n"
                                "x\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"g\"; filename=\"a.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n"
                                "\x01\x02\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"h\"; filename=\"i.png\"\r\n"
                                "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                                "PNG\r\n"
                                "--B--\r\n";
    EXPECT_EQ(body, expected);
    // The length covers the opening line and the closing boundary too. As a Content-Length, a
    // value off by one byte would not match the body sent.
    EXPECT_EQ(encoder.length(), quint64(expected.size()));
    EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), QString::number(expected.size()));
    EXPECT_EQ(encoder.contentTypeHTTPHeaderValue(), u"multipart/form-data; boundary=B"_s);
}

TEST(KELMultipartMimeStreamEncoder, SkipsInvalidPartsAndNamesTheirField) {
    crashtest::LogCatcher log;
    QByteArray body;
    QBuffer stream(&body);
    KELMultipartMimeStreamEncoder encoder(&stream, u"B"_s);
    encoder.encode([](KELMultipartMimeStreamEncoder& form) {
        // Three ways for a part to be invalid: no value, a file that cannot be found, and data
        // without a file name.
        form.addValue(QVariant(), u"nothing"_s);
        form.addFile(qvtest::testRoot() + u"/missing.png"_s, u"m.png"_s, u"image/png"_s, u"icon"_s);
        form.addFileData("data", QString(), {}, u"unnamed"_s);
    });
    // A skipped part leaves no trace, not even its boundary line, so the body remains well formed.
    EXPECT_EQ(body, "MIME-Version: 1.0\r\n--B--\r\n");
    EXPECT_TRUE(log.contains(u"[Keel] name (nothing) or value () is invalid"_s));
    // A missing file is reported as data of zero length, under the name of its form field.
    EXPECT_TRUE(log.contains(u"[Keel] Unable to MIME encode data with zero length (icon)"_s));
    EXPECT_TRUE(log.contains(u"[Keel] name (unnamed) or fieldname () is invalid"_s));

    const QString boundary = KELMultipartMimeStreamEncoder::generateBoundary();
    // 32 hexadecimal digits and four hyphens make the 36 characters of a UUID's text form.
    EXPECT_EQ(boundary.size(), 36);
    EXPECT_EQ(boundary, boundary.toUpper());
}
