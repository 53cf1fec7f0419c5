// libFuzzer target for the embedded HTTP server's request parsing: the head, then the body
// through the request class its Content-Type selects (URL-encoded form, multipart form or
// plain data), chunked or fixed length, gzip-decoded when it says so, in two reads split at
// a point the input chooses. Mirrors what a connection does with bytes from the network.

#include "webserver/_WSInternalWebServerChunkScanner.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerHTTPMessage.h"
#include "webserver/_WSInternalWebServerLog.h"
#include "webserver/_WSInternalWebServerMultiPartFormRequest.h"
#include "webserver/_WSInternalWebServerURLEncodedFormRequest.h"

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// The header is lower-cased and matched by prefix because its case is free and parameters may
// follow the type: "Multipart/Form-Data; boundary=x" still picks the multipart class. A missing
// header becomes an empty string and falls through to plain data. The chosen class still gets the
// headers as they arrived.
_WSInternalWebServerRequestPtr makeRequest(const _WSInternalWebServerRequestHead& head, const QString& path,
                                           const _WSInternalWebServerFormFields& query) {
    const QString type = head.headers.value(u"Content-Type"_s).value_or(QString()).toLower();
    if (type.startsWith(u"multipart/form-data"_s))
        return _WSInternalWebServerMultiPartFormRequest::create(head.method, head.url(), head.headers, path,
                                                                query);
    if (type.startsWith(u"application/x-www-form-urlencoded"_s))
        return _WSInternalWebServerURLEncodedFormRequest::create(head.method, head.url(), head.headers, path,
                                                                 query);
    return _WSInternalWebServerDataRequest::create(head.method, head.url(), head.headers, path, query);
}

// Takes the request through limit, prepare, open, writes and close, in that order. A failed open
// returns without a close; a failed write stops further writes, but the close still runs. split
// must lie between 0 and body.size().
void readBody(_WSInternalWebServerRequest& request, const QByteArray& body, qsizetype split) {
    request.setMaximumBodySize(1 << 20);
    request.prepareForWriting();
    if (!request.performOpen(nullptr))
        return;
    bool ok = true;
    if (request.usesChunkedTransferEncoding()) {
        _WSInternalWebServerChunkScanner scanner;
        QByteArray buffer;
        // The second piece is appended to what buffer holds instead of being scanned alone, so a
        // chunk line cut by the split can still be read whole.
        for (const QByteArray& piece : {body.left(split), body.mid(split)}) {
            buffer += piece;
            const auto status = scanner.scan(
                buffer, [&](const QByteArray& data) { return request.performWriteData(data, nullptr); });
            if (status != _WSInternalWebServerChunkScanner::Status::NeedMore) {
                ok = status == _WSInternalWebServerChunkScanner::Status::Complete;
                break;
            }
        }
    } else {
        // Bytes past the declared length are dropped and a short body is taken as it is: of 10
        // bytes, a length of 4 writes 4 and a length of 50 writes 10.
        const QByteArray fixed =
            body.left(static_cast<qsizetype>(std::min<quint64>(request.contentLength(), body.size())));
        // split was chosen for the whole body and may lie past the end of fixed. With 4 bytes and
        // a split of 7, left() gives all 4 and mid() gives nothing, which the empty check skips.
        for (const QByteArray& piece : {fixed.left(split), fixed.mid(split)}) {
            if (ok && !piece.isEmpty())
                ok = request.performWriteData(piece, nullptr);
        }
    }
    (void)request.performClose(nullptr);
    (void)ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        _WSInternalWebServerLogThreshold = 6;
        return true;
    }();
    (void)quiet;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype end = input.indexOf("\r\n\r\n");
    // Without a blank line, or with a head over 65536 bytes counting its 4 closing bytes, the
    // whole input still goes to the head parser, but no body is read.
    if (end < 0 || end + 4 > 64 * 1024) {
        (void)_WSInternalWebServerHTTPMessage::parseRequestHead(input);
        return 0;
    }
    const auto head = _WSInternalWebServerHTTPMessage::parseRequestHead(QByteArrayView(input).first(end + 4));
    if (!head)
        return 0;
    const std::optional<QString> path = _WSInternalWebServerPercentUnescapedString(head->rawPath());
    const std::optional<QString> rawQuery = head->rawQuery();
    const _WSInternalWebServerFormFields query =
        rawQuery ? _WSInternalWebServerFormFieldsFromString(*rawQuery) : _WSInternalWebServerFormFields();
    // Tested only after the query has been parsed, so a path that cannot be unescaped still gives
    // the form-field parser its run.
    if (!path)
        return 0;
    auto request = makeRequest(*head, *path, query);
    if (!request || !request->hasBody())
        return 0;
    const QByteArray body = input.mid(end + 4);
    // The last body byte picks the split, from 0 to body.size() inclusive: 9 bytes ending in "A"
    // (65) give 65 % 10 = 5. The unsigned cast keeps bytes from 0x80 up from giving a negative
    // split.
    const qsizetype split = body.isEmpty() ? 0 : static_cast<unsigned char>(body.back()) % (body.size() + 1);
    readBody(*request, body, split);
    (void)request->description();
    if (auto dataRequest = std::dynamic_pointer_cast<_WSInternalWebServerDataRequest>(request)) {
        (void)dataRequest->text();
        (void)dataRequest->jsonObject();
    }
    return 0;
}
