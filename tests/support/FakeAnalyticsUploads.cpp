/*
 * Turns a recorded analytics request back into data that a test can compare.
 * parseAnalyticsUpload() takes the multipart body apart, passes each part through gunzip(), and
 * hands a log that inflated to parseEventLog(). Damage at any stage is recorded in the result and
 * doesn't drop the part. The header check stands apart from this and returns readable problems.
 */
#include "tests/support/FakeAnalyticsUploads.h"

#include "tests/support/FakeCrashService.h"

#include <zlib.h>

namespace qvtest {

std::optional<QByteArray> gunzip(const QByteArray& compressed) {
    z_stream stream{};
    // In zlib's terms 31 is the largest window, 15, plus 16, which makes it accept gzip framing
    // only.
    if (inflateInit2(&stream, 31) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray output;
    char buffer[16384];
    int status = Z_OK;
    // Each pass empties the buffer into output: 40000 inflated bytes take passes of 16384, 16384
    // and 7232. Input that ends early makes inflate() report a lack of progress, which is not
    // Z_OK, so the loop ends there too.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        output.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    // Bytes left over after the end of the stream also count as a failure.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(output) : std::nullopt;
}

// A record is a timestamp, a tab and a key, then optionally a tab, a length, a tab and the
// payload, and last an LF. In "12\tab\t3\tx\ny\n" the length field ends at index 7, so the payload
// ends at 7 + 1 + 3 = 11, where the closing LF stands; the LF inside the payload is skipped.
// Reading stops at the first malformed record, and those before it are kept.
QList<AnalyticsRecord> parseEventLog(const QByteArray& log, bool* complete) {
    QList<AnalyticsRecord> records;
    qsizetype at = 0;
    bool wellFormed = true;
    while (at < log.size()) {
        const qsizetype tab = log.indexOf('\t', at);
        const qsizetype newline = log.indexOf('\n', at);
        if (tab < 0 || newline < 0 || newline < tab) {
            wellFormed = false;
            break;
        }
        AnalyticsRecord record;
        bool ok = false;
        record.timestamp = log.mid(at, tab - at).toULongLong(&ok);
        // A tab beyond this line's LF belongs to a later record, so the key then ends at the LF
        // and there is no payload.
        const qsizetype keyEnd = [&] {
            const qsizetype next = log.indexOf('\t', tab + 1);
            return next >= 0 && next < newline ? next : newline;
        }();
        record.key = log.mid(tab + 1, keyEnd - tab - 1);
        at = keyEnd;
        if (log.at(keyEnd) == '\t') {
            const qsizetype lengthEnd = log.indexOf('\t', keyEnd + 1);
            bool lengthOk = false;
            const qsizetype length = lengthEnd < 0 ? -1 : log.mid(keyEnd + 1, lengthEnd - keyEnd - 1).toLongLong(&lengthOk);
            const qsizetype end = lengthEnd + 1 + length;
            // The order of the tests matters: log.at(end) may be read only once the length is
            // known to be valid and end lies inside the log.
            if (!lengthOk || length < 0 || end >= log.size() || log.at(end) != '\n') {
                wellFormed = false;
                break;
            }
            record.payload = log.mid(lengthEnd + 1, length);
            at = end;
        }
        if (!ok) {
            wellFormed = false;
            break;
        }
        records.append(record);
        at += 1; // the LF
    }
    if (complete)
        *complete = wellFormed;
    return records;
}

AnalyticsUpload parseAnalyticsUpload(const ScriptedHttpServer::Request& request) {
    AnalyticsUpload upload;
    upload.request = request;
    for (const FakeCrashService::FormField& field :
         FakeCrashService::parseMultipart(request.body, request.header("Content-Type"))) {
        AnalyticsLogFile file;
        file.name = field.fileName;
        file.fieldName = field.name;
        file.contentType = field.contentType;
        file.compressed = field.value;
        // A part that isn't one whole gzip stream stays in the list with no log and no records,
        // and its raw bytes remain in compressed.
        file.log = gunzip(field.value);
        if (file.log)
            file.records = parseEventLog(*file.log, &file.recordsComplete);
        upload.files.append(file);
    }
    return upload;
}

QStringList analyticsHeaderProblems(const ScriptedHttpServer::Request& request, const QByteArray& apiKey) {
    const QList<std::pair<QByteArray, QByteArray>> expected = {
        {"User-Agent", "Tally Mac SDK/1.2.0"},
        {"X-FAULTLINE-DEVELOPER-TOKEN", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"},
        {"X-FAULTLINE-API-CLIENT-TYPE", "Tally Mac SDK"},
        {"X-FAULTLINE-API-CLIENT-VERSION", "7"},
        {"X-FAULTLINE-API-CLIENT-DISPLAY-VERSION", "1.2.0"},
        {"X-FAULTLINE-API-CLIENT-BUILD-VERSION", "7"},
        {"X-FAULTLINE-API-KEY", apiKey},
    };
    QStringList problems;
    for (const auto& [name, value] : expected) {
        // An empty expected value asks only that the header is present. FakeCrashService::answer()
        // uses this by passing an empty key.
        const bool right = value.isEmpty() ? !request.header(name).isEmpty() : request.header(name) == value;
        if (!right)
            problems.append(QString::fromLatin1(name + ": " + request.header(name)));
    }
    if (request.method != "POST")
        problems.append(QStringLiteral("method ") + QString::fromLatin1(request.method));
    if (!request.header("Content-Type").startsWith("multipart/form-data; boundary="))
        problems.append(QStringLiteral("Content-Type: ") + QString::fromLatin1(request.header("Content-Type")));
    return problems;
}

} // namespace qvtest
