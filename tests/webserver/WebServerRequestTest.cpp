/*
 * Tests how requests read their headers and how a body travels through them. Requests are made
 * from a header table, and creation itself can fail; a body is then passed through prepare, open,
 * write and close in pieces of a chosen size. The tests compare the parsed header values, the
 * decoded text, JSON and form views, and the errors for oversized or corrupt bodies. Compressed
 * input is produced with zlib, and file uploads are checked through real pipes, devices and
 * temporary files.
 */
#include "webserver/_WSInternalWebServerDataRequest.h"
#include "webserver/_WSInternalWebServerFileRequest.h"
#include "webserver/_WSInternalWebServerLog.h"
#include "webserver/_WSInternalWebServerURLEncodedFormRequest.h"

#include <QFile>
#include <QRandomGenerator>

#include "tests/webserver/WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

// Returns null when the request refuses its headers, which the tests rely on. The word "template"
// in the body is required because make is a member template of a type that depends on T.
template <typename T = _WSInternalWebServerRequest>
std::shared_ptr<T> makeRequest(_WSInternalWebServerHeaderFields headers, const QString& method = u"POST"_s) {
    return T::template make<T>(method, QUrl(u"/x"_s), headers, u"/x"_s, {});
}

QByteArray gzip(const QByteArray& data) {
    z_stream stream{};
    // Window bits of 31 are 15, the largest window, plus 16, which asks zlib for a gzip header and
    // trailer instead of its own format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single deflate call below can finish without
    // running out of room.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is the real compressed length; the unused rest of the buffer must not reach the
    // decoder as trailing bytes.
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Feeds a body through the request's writer chain in pieces of `piece` bytes.
bool feed(_WSInternalWebServerRequest& request, const QByteArray& body, qsizetype piece,
          std::optional<platform::Error>* error = nullptr) {
    request.prepareForWriting();
    if (!request.performOpen(error))
        return false;
    // Needs a positive piece size to advance. The last piece may be shorter, because mid stops at
    // the end, and an empty body goes straight from open to close.
    for (qsizetype i = 0; i < body.size(); i += piece) {
        if (!request.performWriteData(body.mid(i, piece), error))
            return false;
    }
    return request.performClose(error);
}

TEST(WebServerRequest, RangeHeaders) {
    struct Case {
        QString header;
        _WSInternalWebServerByteRange expected;
    };
    // A range is an offset and a length: "0-499" becomes {0, 500} because both ends are included.
    // An open end gives the maximum length, and the last 500 bytes are marked by the maximum
    // offset. "9-5" ends before it starts and is read as open-ended. Several ranges, a suffix of
    // zero, other units and text without numbers give the default value.
    const Case cases[] = {
        {u"bytes=0-499"_s, {0, 500}},
        {u"bytes=500-"_s, {500, kWSMaxLength}},
        {u"bytes=-500"_s, {kWSMaxLength, 500}},
        {u"bytes=0-0"_s, {0, 1}},
        {u"bytes=9-5"_s, {9, kWSMaxLength}},
        {u"Bytes=1-2"_s, {1, 2}},
        {u"bytes=0-1,5-6"_s, {}},
        {u"bytes=-0"_s, {}},
        {u"items=0-5"_s, {}},
        {u"bytes=abc"_s, {}},
    };
    for (const Case& c : cases) {
        int warnings = 0;
        _WSInternalWebServerSetLogHook([&](int level, const QString& message) {
            // The comparison adds 1 for a matching warning and 0 otherwise, so unrelated log
            // messages do not disturb the count.
            warnings +=
                level == kWSLogLevel_Warning && message.startsWith(u"Failed to parse 'Range' header"_s);
        });
        const auto request = makeRequest({{u"Range"_s, c.header}}, u"GET"_s);
        // Headers are parsed during creation, so the hook is needed just for that call. It is
        // cleared before the assertion, which could leave the test while the hook still refers to
        // the local counter.
        _WSInternalWebServerSetLogHook(nullptr);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->byteRange(), c.expected) << c.header.toStdString();
        EXPECT_EQ(request->hasByteRange(), !(c.expected == _WSInternalWebServerByteRange()));
        EXPECT_EQ(warnings, request->hasByteRange() ? 0 : 1) << c.header.toStdString();
    }
}

TEST(WebServerRequest, BodyAndValidatorHeaders) {
    struct Case {
        _WSInternalWebServerHeaderFields headers;
        bool created;
        std::optional<QString> type;
        quint64 length;
        bool chunked;
    };
    // A length or exact chunked coding means there is a body, with a binary type by default;
    // without either the type is absent and the length is the maximum. A type without a body, a
    // negative length, or a length together with chunked coding makes creation fail. " 12abc" is
    // read as 12.
    const Case cases[] = {
        {{{u"Content-Length"_s, u"0"_s}}, true, u"application/octet-stream"_s, 0, false},
        {{}, true, std::nullopt, kWSMaxLength, false},
        {{{u"transfer-encoding"_s, u"Chunked"_s}}, true, u"application/octet-stream"_s, kWSMaxLength, true},
        {{{u"Transfer-Encoding"_s, u"chunked, gzip"_s}}, true, std::nullopt, kWSMaxLength, false},
        {{{u"Content-Type"_s, u"text/plain"_s}}, false, {}, 0, false},
        {{{u"Content-Length"_s, u"-1"_s}}, false, {}, 0, false},
        {{{u"Content-Length"_s, u"5"_s}, {u"Transfer-Encoding"_s, u"chunked"_s}}, false, {}, 0, false},
        {{{u"Content-Length"_s, u" 12abc"_s}, {u"Content-Type"_s, u"Text/Plain; A=B"_s}},
         true,
         u"text/plain; A=B"_s,
         12,
         false},
    };
    for (const Case& c : cases) {
        const auto request = makeRequest(c.headers);
        // In the rows that expect a refusal the remaining columns are mere fillers; the loop moves
        // on before using them.
        ASSERT_EQ(request != nullptr, c.created);
        if (!request)
            continue;
        EXPECT_EQ(request->contentType(), c.type);
        EXPECT_EQ(request->hasBody(), c.type.has_value());
        EXPECT_EQ(request->contentLength(), c.length);
        EXPECT_EQ(request->usesChunkedTransferEncoding(), c.chunked);
    }

    // A missing Accept-Encoding header counts as accepting gzip. When the header is present, the
    // name must appear in it in lower case.
    EXPECT_TRUE(makeRequest({})->acceptsGzipContentEncoding());
    EXPECT_FALSE(makeRequest({{u"Accept-Encoding"_s, u"identity"_s}})->acceptsGzipContentEncoding());
    EXPECT_FALSE(makeRequest({{u"Accept-Encoding"_s, u"GZIP"_s}})->acceptsGzipContentEncoding());
    EXPECT_TRUE(makeRequest({{u"Accept-Encoding"_s, u"deflate, gzip"_s}})->acceptsGzipContentEncoding());

    const auto conditional = makeRequest(
        {{u"If-Modified-Since"_s, u"Sun, 06 Nov 1994 08:49:37 GMT"_s}, {u"If-None-Match"_s, u"\"abc\""_s}});
    EXPECT_EQ(conditional->ifModifiedSince(), QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
    EXPECT_EQ(conditional->ifNoneMatch(), u"\"abc\""_s);
    // A date that cannot be parsed is treated as if the header were absent; the request is still
    // created.
    EXPECT_FALSE(makeRequest({{u"If-Modified-Since"_s, u"yesterday"_s}})->ifModifiedSince());
}

TEST(WebServerRequest, DataRequestViews) {
    auto latin1 = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Type"_s, u"text/plain; charset=iso-8859-1"_s}, {u"Content-Length"_s, u"4"_s}});
    ASSERT_TRUE(feed(*latin1, "caf\xe9", 2));
    EXPECT_EQ(latin1->text(), u"café"_s);

    auto json = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Type"_s, u"application/json; charset=utf-8"_s}, {u"Content-Length"_s, u"9"_s}});
    ASSERT_TRUE(feed(*json, R"({"a":[1]})", 100));
    // JSON is not offered as text, even though its type names a charset.
    EXPECT_FALSE(json->text());
    ASSERT_TRUE(json->jsonObject());
    EXPECT_EQ(json->jsonObject()->toMap().value(u"a"_s).toList(), QVariantList{1});

    // 64-bit numbers come through exactly; a scalar top level is no document.
    const QByteArray big = R"({"hash":18446744073709551615})";
    auto exact = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Type"_s, u"text/json"_s}, {u"Content-Length"_s, QString::number(big.size())}});
    ASSERT_TRUE(feed(*exact, big, 7));
    ASSERT_TRUE(exact->jsonObject());
    // The value is 2^64 - 1. A double has 53 bits of precision and would round it, so the number
    // must not pass through one.
    EXPECT_EQ(exact->jsonObject()->toMap().value(u"hash"_s).toULongLong(), 18446744073709551615ULL);
    auto scalar = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Type"_s, u"application/json"_s}, {u"Content-Length"_s, u"2"_s}});
    ASSERT_TRUE(feed(*scalar, "42", 2));
    EXPECT_FALSE(scalar->jsonObject());

    auto form = makeRequest<_WSInternalWebServerURLEncodedFormRequest>(
        {{u"Content-Type"_s, _WSInternalWebServerURLEncodedFormRequest::mimeType()},
         {u"Content-Length"_s, u"13"_s}});
    // Pieces of 5 bytes cut the 13-byte body into "a=1&b", "=x+y&" and "a=2", so a key is
    // separated from its value. The later a=2 replaces a=1.
    ASSERT_TRUE(feed(*form, "a=1&b=x+y&a=2", 5));
    EXPECT_EQ(form->arguments(), (_WSInternalWebServerFormFields{{u"a"_s, u"2"_s}, {u"b"_s, u"x y"_s}}));
}

TEST(WebServerRequest, DataRequestBodyIsBounded) {
    // A declared length beyond the bound fails at open, and so does a body that grows past it.
    auto declared = makeRequest<_WSInternalWebServerDataRequest>({{u"Content-Length"_s, u"1000000000000"_s}});
    // The bound has to be set before open, because that is where the declared length is compared
    // with it.
    declared->setMaximumBodySize(1024);
    std::optional<platform::Error> error;
    EXPECT_FALSE(feed(*declared, {}, 1, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kWSErrorCodeBodyTooLarge);

    auto chunked = makeRequest<_WSInternalWebServerDataRequest>({{u"Transfer-Encoding"_s, u"chunked"_s}});
    chunked->setMaximumBodySize(1024);
    error.reset();
    // Ten pieces bring 1000 bytes, within the bound of 1024; the eleventh adds 25 and makes 1025,
    // one byte too many.
    EXPECT_FALSE(feed(*chunked, QByteArray(1025, 'x'), 100, &error));
    EXPECT_EQ(error->code(), kWSErrorCodeBodyTooLarge);
}

TEST(WebServerRequest, GzipBodiesDecode) {
    QByteArray payload;
    // Four random letters carry about 2 bits each, so the compressed body stays near 50,000 bytes
    // and still needs many writes at 4096 bytes apiece.
    for (int i = 0; i < 200000; ++i)
        payload.append(static_cast<char>(QRandomGenerator::global()->bounded(4) + 'a'));
    const QByteArray compressed = gzip(payload);
    // Single bytes split even the gzip header and trailer, while the last size delivers everything
    // in one write.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), compressed.size()}) {
        auto request = makeRequest<_WSInternalWebServerDataRequest>(
            {{u"Content-Length"_s, QString::number(compressed.size())}, {u"Content-Encoding"_s, u"GZIP"_s}});
        ASSERT_TRUE(feed(*request, compressed, piece)) << piece;
        EXPECT_EQ(request->data(), payload);
        // The content length stays the number of bytes sent over the connection, not the decoded
        // size.
        EXPECT_EQ(request->contentLength(), static_cast<quint64>(compressed.size()));
    }
    // A body that decodes to exactly the decoder's first buffer ends without a spurious error.
    const QByteArray exact(262144, 'z');
    auto boundary = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Encoding"_s, u"gzip"_s}, {u"Transfer-Encoding"_s, u"chunked"_s}});
    ASSERT_TRUE(feed(*boundary, gzip(exact), 1 << 20));
    EXPECT_EQ(boundary->data(), exact);
    // A parameter after gzip means no decoder.
    auto withParameter = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Length"_s, u"3"_s}, {u"Content-Encoding"_s, u"gzip; x=1"_s}});
    ASSERT_TRUE(feed(*withParameter, "abc", 3));
    EXPECT_EQ(withParameter->data(), "abc");
}

TEST(WebServerRequest, BadAndHugeGzipBodiesFail) {
    auto plain = makeRequest<_WSInternalWebServerDataRequest>(
        {{u"Content-Length"_s, u"11"_s}, {u"Content-Encoding"_s, u"gzip"_s}});
    std::optional<platform::Error> error;
    // The text lacks a gzip header, so the failure comes from zlib and carries its error domain
    // instead of the server's own.
    EXPECT_FALSE(feed(*plain, "hello world", 11, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), _WSInternalWebServerZlibErrorDomain);

    // 64 MiB of zeros compress to about 64 KiB; the decoder stops at the request's bound.
    const QByteArray bomb = gzip(QByteArray(64 << 20, '\0'));
    // One request stores its body and the other is the plain base type, so the bound must hold
    // while decoding and not depend on a store that counts bytes. The cast gives both list
    // elements the same type, which the loop needs.
    for (auto request :
         {std::static_pointer_cast<_WSInternalWebServerRequest>(makeRequest<_WSInternalWebServerDataRequest>(
              {{u"Transfer-Encoding"_s, u"chunked"_s}, {u"Content-Encoding"_s, u"gzip"_s}})),
          makeRequest({{u"Transfer-Encoding"_s, u"chunked"_s}, {u"Content-Encoding"_s, u"gzip"_s}})}) {
        // The limit of 1 MiB lies above the compressed size and below the decoded one, so only the
        // decoded bytes can exceed it.
        request->setMaximumBodySize(1 << 20);
        error.reset();
        EXPECT_FALSE(feed(*request, bomb, bomb.size(), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kWSErrorCodeBodyTooLarge);
    }
}

TEST(WebServerRequest, UploadWritesGoOnUntilAllIsWrittenOrFail) {
    // A pipe drained by another thread takes a body larger than its buffer in several writes.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const QByteArray body(300 * 1024, 'b');
    QByteArray drained;
    // The reader must be running before the write starts; with nobody draining the pipe, a
    // blocking write would stall once its buffer is full.
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0)
            drained.append(chunk, n);
    });
    // The result is an error number, with 0 meaning that every byte was written.
    EXPECT_EQ(_WSInternalWebServerWriteAll(ends[1], body.constData(), body.size()), 0);
    ::close(ends[1]);
    // With the write end closed the reader gets end of file and stops. Joining it first makes it
    // valid to look at the bytes it gathered.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(drained, body);

    // On Linux each write to this device fails for lack of space, which gives a dependable error
    // without filling a disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(_WSInternalWebServerWriteAll(full, body.constData(), body.size()), ENOSPC);
    ::close(full);
}

TEST(WebServerRequest, FileRequestTemporaryFileIsPrivateAndRemoved) {
    QString path;
    {
        auto request = makeRequest<_WSInternalWebServerFileRequest>({{u"Content-Length"_s, u"6"_s}});
        ASSERT_TRUE(feed(*request, "upload", 2));
        // The path is copied out because it is needed after the request, and with it the file, is
        // gone.
        path = request->temporaryPath();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "upload");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(QFile::exists(path));

    // A file already at the chosen path (or a link planted there) is never opened.
    auto request = makeRequest<_WSInternalWebServerFileRequest>({{u"Content-Length"_s, u"1"_s}});
    // The path is already fixed before open, which lets the test put a link there first. Opening
    // must refuse an existing name and not follow the link to its target.
    ASSERT_TRUE(QFile::link(u"/etc/hostname"_s, request->temporaryPath()));
    request->prepareForWriting();
    std::optional<platform::Error> error;
    EXPECT_FALSE(request->performOpen(&error));
    EXPECT_EQ(error->domain(), _WSInternalWebServerPOSIXErrorDomain);
    EXPECT_FALSE(request->performOpen(&error)); // a second open fails too
}

} // namespace
