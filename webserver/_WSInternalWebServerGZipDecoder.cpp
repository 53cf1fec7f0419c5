/*
 * Inflates a request body on its way to the request's own writer. The base decoder passes each
 * call straight on; the gzip one keeps a single z_stream alive from open() to close(), so the
 * compressed data may be split at any byte. Each writeData() inflates its whole piece into one
 * buffer, tests the running total against the size limit, and only then hands the result on.
 */
#include "webserver/_WSInternalWebServerGZipDecoder.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWindowBits = 15 + 16; // a 32 KiB window, gzip wrapper only
constexpr qsizetype kInitialOutputSize = 262144;
constexpr qsizetype kSmallestOutputSize = 4096;

// A client may send its body a few bytes at a time: the first output buffer follows the
// input's size, so that each small piece does not cost a quarter-megabyte allocation; the
// loop below grows it while inflate fills it.
qsizetype initialOutputSize(qsizetype inputSize) {
    // For example 100 bytes give 800, raised to 4096; 10000 bytes give 80000; from 32 KiB upwards
    // the result stays at 262144.
    return std::clamp<qsizetype>(inputSize * 8, kSmallestOutputSize, kInitialOutputSize);
}
} // namespace

_WSInternalWebServerBodyDecoder::_WSInternalWebServerBodyDecoder(_WSInternalWebServerRequest* request,
                                                                 _WSInternalWebServerBodyWriter* writer)
    : m_request(request)
    , m_writer(writer) {}

bool _WSInternalWebServerBodyDecoder::open(std::optional<platform::Error>* error) {
    return m_writer->open(error);
}

bool _WSInternalWebServerBodyDecoder::writeData(const QByteArray& data,
                                                std::optional<platform::Error>* error) {
    return m_writer->writeData(data, error);
}

bool _WSInternalWebServerBodyDecoder::close(std::optional<platform::Error>* error) {
    return m_writer->close(error);
}

_WSInternalWebServerGZipDecoder::~_WSInternalWebServerGZipDecoder() {
    endStream();
}

// Clearing the flag lets a failed open(), close() and the destructor each call this without ending
// the stream twice.
void _WSInternalWebServerGZipDecoder::endStream() {
    if (m_streamOpen)
        inflateEnd(&m_stream);
    m_streamOpen = false;
}

bool _WSInternalWebServerGZipDecoder::open(std::optional<platform::Error>* error) {
    const int result = inflateInit2(&m_stream, kWindowBits);
    if (result != Z_OK) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakeZlibError(result));
        return false;
    }
    m_streamOpen = true;
    if (!writer()->open(error)) {
        endStream();
        return false;
    }
    return true;
}

bool _WSInternalWebServerGZipDecoder::writeData(const QByteArray& data,
                                                std::optional<platform::Error>* error) {
    if (m_finished || data.isEmpty())
        return true;
    const quint64 limit = request()->maximumBodySize();
    QByteArray output(initialOutputSize(data.size()), Qt::Uninitialized);
    qsizetype produced = 0;
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    m_stream.avail_in = static_cast<uInt>(data.size());
    while (true) {
        m_stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        m_stream.avail_out = static_cast<uInt>(output.size() - produced);
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        produced = output.size() - static_cast<qsizetype>(m_stream.avail_out);
        // Z_BUF_ERROR only says that no progress was possible: all input is consumed and
        // the previous call happened to fill the buffer exactly.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            _WSInternalWebServerSetError(error, _WSInternalWebServerMakeZlibError(result));
            return false;
        }
        // m_decodedSize counts earlier calls and `produced` this one; testing the sum before
        // writing keeps bytes beyond the limit from the writer.
        if (m_decodedSize + static_cast<quint64>(produced) > limit) {
            _WSInternalWebServerSetError(
                error, _WSInternalWebServerMakeBodyTooLargeError(u"Decoded body too large"_s));
            return false;
        }
        if (result == Z_STREAM_END)
            m_finished = true;
        // Room left over means inflate has used up its input; a full buffer may hide more output,
        // so only that case goes round again.
        if (result != Z_OK || m_stream.avail_out != 0)
            break;
        // Grows to at most one byte past what the limit still allows, so an oversized body shows
        // itself by filling that byte. With a limit of 10000 and 100 input bytes the sizes run
        // 4096, 8192, 10001, and 10001 produced bytes fail the test above.
        output.resize(std::min<qsizetype>(
            output.size() * 2,
            static_cast<qsizetype>(std::min<quint64>(limit - m_decodedSize, 1ull << 40)) + 1));
    }
    m_decodedSize += static_cast<quint64>(produced);
    if (produced == 0)
        return true;
    output.truncate(produced);
    return writer()->writeData(output, error);
}

bool _WSInternalWebServerGZipDecoder::close(std::optional<platform::Error>* error) {
    endStream();
    return writer()->close(error);
}
