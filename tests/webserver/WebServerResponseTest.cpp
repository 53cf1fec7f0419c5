/*
 * Exercises web server responses in memory, with no server running: what a file, data, error or
 * redirect response reports about itself, how a response head is turned into bytes, and what a
 * gzip-encoded body contains. The file tests share a fixture that writes a 1000-byte file with a
 * known pattern into a temporary folder, so a body can be compared with a slice of the same
 * pattern. Bodies are mostly drained through readBody, which takes a response from preparation
 * through open and repeated reads to close; gunzip then undoes the encoding where one was asked
 * for.
 */
#include "webserver/_WSInternalWebServerDataResponse.h"
#include "webserver/_WSInternalWebServerErrorResponse.h"
#include "webserver/_WSInternalWebServerFileResponse.h"
#include "webserver/_WSInternalWebServerHTTPMessage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/webserver/WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

// Failures come back as marker text instead of stopping the test, so the caller's comparison with
// the expected bytes fails and shows whether the open or a read went wrong.
QByteArray readBody(_WSInternalWebServerResponse& response) {
    response.prepareForReading();
    std::optional<platform::Error> error;
    if (!response.performOpen(&error))
        return "<open failed>";
    QByteArray body;
    // The bound keeps a response that goes on returning data from hanging the test; after 100000
    // chunks the bytes gathered so far are closed off and returned.
    for (int guard = 0; guard < 100000; ++guard) {
        std::optional<QByteArray> chunk;
        // The chunk is examined right after this call, so the helper suits responses that run the
        // completion before returning. A missing chunk means failure, an empty one the end of the
        // body.
        response.performReadDataWithCompletion(
            [&](std::optional<QByteArray> data, std::optional<platform::Error>) { chunk = std::move(data); });
        if (!chunk)
            return "<read failed>";
        if (chunk->isEmpty())
            break;
        body += *chunk;
    }
    response.performClose();
    return body;
}

QByteArray gunzip(const QByteArray& data) {
    z_stream stream{};
    // 31 is 15, the largest window size, plus 16, which makes zlib accept the gzip format alone; a
    // zlib-wrapped or raw deflate stream ends as "<not gzip>".
    inflateInit2(&stream, 31);
    // One inflate call with Z_FINISH must fit the whole result, so these 8 MiB have to exceed the
    // largest payload tested, 3 MiB. A longer result would not reach Z_STREAM_END.
    QByteArray out(8 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.truncate(result == Z_STREAM_END ? static_cast<qsizetype>(stream.total_out) : 0);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray("<not gzip>");
}

class FileResponse : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern repeats after 251 bytes, which does not divide the round offsets used below:
        // byte 500 holds 249 while byte 0 holds 0, so a body read from the wrong place is noticed.
        for (int i = 0; i < 1000; ++i)
            m_content.append(static_cast<char>(i % 251));
        // The file is a local, closed and flushed when SetUp returns, so the tests find all 1000
        // bytes on disk.
        QFile file(path(u"fixture.bin"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_content);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
    QByteArray m_content;
};

TEST_F(FileResponse, ByteRanges) {
    struct Case {
        _WSInternalWebServerByteRange range;
        bool exists;
        qint64 status;
        quint64 offset, size;
        std::optional<QString> contentRange;
    };
    // A location of kWSMaxLength counts the length back from the end, so 500 of 1000 bytes start
    // at offset 500. A length past the end is cut: 5000 from 0 becomes bytes 0-999. A suffix of
    // zero bytes yields the whole file with 200 and no Content-Range, while a start at or beyond
    // the size, 1000 or 2000, yields no response.
    const Case cases[] = {
        {{kWSMaxLength, 500}, true, 206, 500, 500, u"bytes 500-999/1000"_s},
        {{0, 1}, true, 206, 0, 1, u"bytes 0-0/1000"_s},
        {{990, kWSMaxLength}, true, 206, 990, 10, u"bytes 990-999/1000"_s},
        {{0, 5000}, true, 206, 0, 1000, u"bytes 0-999/1000"_s},
        {{kWSMaxLength, 0}, true, 200, 0, 1000, std::nullopt},
        {{2000, kWSMaxLength}, false, 0, 0, 0, std::nullopt},
        {{1000, 5}, false, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto response = _WSInternalWebServerFileResponse::responseWithFile(path(u"fixture.bin"_s), c.range);
        ASSERT_EQ(response != nullptr, c.exists) << c.range.location << " " << c.range.length;
        if (!response)
            continue;
        EXPECT_EQ(response->statusCode(), c.status);
        EXPECT_EQ(response->contentLength(), c.size);
        EXPECT_EQ(response->additionalHeaders().value(u"Content-Range"_s), c.contentRange);
        EXPECT_EQ(readBody(*response),
                  m_content.mid(static_cast<qsizetype>(c.offset), static_cast<qsizetype>(c.size)));
    }
}

TEST_F(FileResponse, FieldsAndAttachments) {
    // The quotes, the spaces and the é each need different treatment in the header checked below.
    const QString quoted = path(u"say \"hi\" é.txt"_s);
    ASSERT_TRUE(QFile::copy(path(u"fixture.bin"_s), quoted));
    auto response = _WSInternalWebServerFileResponse::responseWithFile(quoted, true);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->contentType(), u"text/plain"_s);
    // The plain filename drops the double quotes, which would end the quoted string early. The
    // filename* form keeps the full name as percent-encoded UTF-8: a quote is %22, a space %20 and
    // é the two bytes %C3%A9.
    EXPECT_EQ(response->additionalHeaders().value(u"Content-Disposition"_s),
              u"attachment; filename=\"say hi é.txt\"; filename*=UTF-8''say%20%22hi%22%20%C3%A9.txt"_s);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(quoted).constData(), &info), 0);
    // The tag joins inode, seconds and nanoseconds of the modification time, so replacing the file
    // or rewriting it at another moment changes the tag.
    EXPECT_EQ(response->eTag(),
              u"%1/%2/%3"_s.arg(QString::number(info.st_ino), QString::number(info.st_mtim.tv_sec),
                                QString::number(info.st_mtim.tv_nsec)));
    EXPECT_TRUE(response->lastModifiedDate());

    QFile empty(path(u"empty"_s));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A file of zero bytes still gets a response, whose first read already reports the end. Its
    // name has no extension, hence the generic type.
    auto emptyResponse = _WSInternalWebServerFileResponse::responseWithFile(path(u"empty"_s));
    ASSERT_TRUE(emptyResponse);
    EXPECT_EQ(emptyResponse->contentType(), u"application/octet-stream"_s);
    EXPECT_EQ(readBody(*emptyResponse), QByteArray());
}

// The link points to a regular file and is refused all the same, so the check has to look at the
// link itself and not at its target.
TEST_F(FileResponse, OnlyRegularFilesGetAResponse) {
    ASSERT_TRUE(QFile::link(path(u"fixture.bin"_s), path(u"link"_s)));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"folder"_s));
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path(u"socket"_s));
    // The structure starts zeroed and the copy leaves out its last byte, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (const QString& name : {u"link"_s, u"folder"_s, u"socket"_s, u"missing"_s})
        EXPECT_FALSE(_WSInternalWebServerFileResponse::responseWithFile(path(name))) << name.toStdString();
    ::close(unixSocket);
}

// What goes on the wire: the status line, the fields in order with CR and LF (and a colon in
// a name) made spaces, UTF-8 values, then the body given with the head.
TEST(WebServerResponse, HeadOnTheWire) {
    _WSInternalWebServerHTTPMessage::ResponseHead head(404);
    head.setValue(u"Server"_s, u"a\r\nInjected: yes"_s);
    head.setValue(u"X-Name"_s, u"café ✓"_s);
    // The colon and the line feed become spaces, and the separator follows: "Bad Name " plus ":
    // v".
    head.setValue(u"Bad:Name\n"_s, u"v"_s);
    // Names are written as Latin-1, unlike values: Ü is the single byte DC, and Ω, which Latin-1
    // lacks, becomes a question mark. An empty value still gets its colon and space.
    head.setValue(u"Ünicode-Ω"_s, u""_s);
    head.setValue(u"SERVER"_s, u"second\r"_s); // replaces the first in place
    const QByteArray expected = "HTTP/1.1 404 Not Found\r\n"
                                "Server: second \r\n"
                                "X-Name: caf\xC3\xA9 \xE2\x9C\x93\r\n"
                                "Bad Name : v\r\n"
                                "\xDCnicode-?: \r\n"
                                "\r\n";
    EXPECT_EQ(head.serialize(), expected);
    EXPECT_EQ(head.serialize("body"), expected + "body");
    // A code without a known phrase gets "Unknown" at 599, but at 799 an empty phrase, with the
    // space after the code kept.
    EXPECT_EQ(_WSInternalWebServerHTTPMessage::ResponseHead(599).serialize(), "HTTP/1.1 599 Unknown\r\n\r\n");
    EXPECT_EQ(_WSInternalWebServerHTTPMessage::ResponseHead(799).serialize(), "HTTP/1.1 799 \r\n\r\n");
}

TEST(WebServerResponse, DataResponsesAndErrorPages) {
    auto data = _WSInternalWebServerDataResponse::responseWithText(u"héllo"_s);
    EXPECT_EQ(data->contentType(), u"text/plain; charset=utf-8"_s);
    // Five characters make six bytes, because é takes two in UTF-8; the length counts bytes.
    EXPECT_EQ(data->contentLength(), 6u);
    data->prepareForReading();
    EXPECT_EQ(data->readData(nullptr), QByteArray("h\xc3\xa9llo"));
    EXPECT_EQ(data->readData(nullptr), QByteArray());
    EXPECT_FALSE(_WSInternalWebServerDataResponse::responseWithData(std::nullopt, u"x/y"_s));

    // The number is the largest unsigned 64-bit value; passing through a double would round it.
    // The keys come out sorted because QVariantMap orders them.
    auto json = _WSInternalWebServerDataResponse::responseWithJSONObject(
        QVariantMap{{u"hash"_s, quint64(18446744073709551615ULL)}, {u"a"_s, QVariantList{true}}});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->contentType(), u"application/json"_s);
    json->prepareForReading();
    EXPECT_EQ(json->readData(nullptr), QByteArray(R"({"a":[true],"hash":18446744073709551615})"));
    EXPECT_FALSE(_WSInternalWebServerDataResponse::responseWithJSONObject(u"text"_s));

    // Both the message and the error's description contain markup, so each has to be escaped
    // before it enters the page.
    auto error = _WSInternalWebServerErrorResponse::responseWithClientError(
        404, platform::Error::withDescription(u"D"_s, 7, u"<b>bad</b>"_s), u"No \"<script>\" & 'x'"_s);
    EXPECT_EQ(error->statusCode(), 404);
    const QString page = QString::fromUtf8(error->data());
    EXPECT_TRUE(page.contains(u"<title>HTTP Error 404</title>"_s));
    EXPECT_TRUE(page.contains(u"<h1>HTTP Error 404: No &quot;&lt;script&gt;&quot; &amp; &#39;x&#39;</h1>"_s));
    EXPECT_TRUE(page.contains(u"<h3>[D] &lt;b&gt;bad&lt;/b&gt; (7)</h3>"_s));
    EXPECT_FALSE(page.contains(u"<script>"_s));
    EXPECT_TRUE(
        QString::fromUtf8(_WSInternalWebServerErrorResponse::responseWithServerError(500, u"m"_s)->data())
            .contains(u"<h3></h3>"_s));

    const auto redirect = _WSInternalWebServerResponse::responseWithRedirect(QUrl(u"http://h/a b"_s), false);
    EXPECT_EQ(redirect->statusCode(), 307);
    EXPECT_EQ(redirect->additionalHeaders().value(u"Location"_s), u"http://h/a%20b"_s);
    EXPECT_EQ(_WSInternalWebServerResponse::responseWithRedirect(QUrl(u"http://h/"_s), true)->statusCode(),
              301);

    // A length without a content type does not count as a body. With a type set, kWSMaxLength
    // stands for an unknown length and selects chunked transfer.
    _WSInternalWebServerResponse typeless;
    typeless.setContentLength(5);
    EXPECT_FALSE(typeless.hasBody());
    typeless.setContentType(u"a/b"_s);
    typeless.setContentLength(kWSMaxLength);
    EXPECT_TRUE(typeless.usesChunkedTransferEncoding());
}

TEST(WebServerResponse, GzipEncoding) {
    // The empty payload must still produce a complete gzip stream, or gunzip returns its marker.
    for (const QByteArray& payload : {QByteArray("0123456789"), QByteArray(), QByteArray(3 << 20, 'q')}) {
        auto response = _WSInternalWebServerDataResponse::responseWithData(payload, u"text/plain"_s);
        response->setGzipContentEncodingEnabled(true);
        const QByteArray body = readBody(*response);
        // The compressed size is not known before the body is read, so the length turns into
        // kWSMaxLength and the body goes out chunked.
        EXPECT_EQ(response->contentLength(), kWSMaxLength);
        EXPECT_TRUE(response->usesChunkedTransferEncoding());
        EXPECT_EQ(response->additionalHeaders().value(u"Content-Encoding"_s), u"gzip"_s);
        EXPECT_EQ(gunzip(body), payload);
    }
}

} // namespace
