// Gzip and zlib inflation of downloaded subtitles, bounded in size.
#include "subtitles/QVSubtitles.h"

#include <zlib.h>

#include <climits>

std::optional<QByteArray> QVSubtitles::dataByInflatingData(const QByteArray& data) {
    // Empty input counts as empty content; zlib would never reach a stream end on it.
    if (data.isEmpty())
        return data;
    z_stream stream{};
    // 15 is the largest window, and adding 32 makes zlib recognise a zlib or gzip header by
    // itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return std::nullopt;
    QByteArray output;
    // Grows geometrically up to the cap, so a small bomb neither copies quadratically
    // nor exhausts memory.
    output.resize(qMin<qsizetype>(qMax<qsizetype>(data.size() + data.size() / 2, 1024), MaximumInflatedSize));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(qMin<qsizetype>(data.size(), UINT_MAX));
    int status = Z_OK;
    qsizetype produced = 0;
    while (status == Z_OK) {
        // A full buffer doubles until it reaches the cap. Needing more room at the cap ends the
        // loop with an error, so oversized content gives nothing rather than a cut text.
        if (produced == output.size()) {
            if (output.size() >= MaximumInflatedSize) {
                status = Z_MEM_ERROR;
                break;
            }
            output.resize(qMin<qsizetype>(output.size() * 2, MaximumInflatedSize));
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        stream.avail_out = uInt(output.size() - produced);
        // Cut input ends the loop too: once no progress is possible, inflate() returns Z_BUF_ERROR
        // instead of Z_OK.
        status = inflate(&stream, Z_SYNC_FLUSH);
        produced = output.size() - stream.avail_out;
    }
    const bool ended = inflateEnd(&stream) == Z_OK;
    // Only Z_STREAM_END means the whole stream was read and its checksum matched.
    if (status != Z_STREAM_END || !ended)
        return std::nullopt;
    output.truncate(produced);
    return output;
}
