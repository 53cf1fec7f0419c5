/*
 * Compresses a response body while it is pulled from the response's own reader. The base encoder
 * forwards each call; the gzip one keeps one deflate stream across readData() calls and feeds it
 * plain chunks until some output appears. An empty chunk from the reader marks the end of the body
 * and finishes the stream; once the last compressed bytes are out, readData() returns empty arrays
 * itself. open() has to succeed before the first readData().
 */
#include "webserver/_WSInternalWebServerGZipEncoder.h"

using namespace Qt::StringLiterals;

namespace {
// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
// wrapper, as "Content-Encoding: gzip" announces.
constexpr int kEncoderWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr qsizetype kEncoderInitialOutputSize = 262144;
} // namespace

_WSInternalWebServerBodyEncoder::_WSInternalWebServerBodyEncoder(_WSInternalWebServerResponse* response,
                                                                 _WSInternalWebServerBodyReader* reader)
    : m_response(response)
    , m_reader(reader) {}

bool _WSInternalWebServerBodyEncoder::open(std::optional<platform::Error>* error) {
    return m_reader->open(error);
}

std::optional<QByteArray> _WSInternalWebServerBodyEncoder::readData(std::optional<platform::Error>* error) {
    return m_reader->readData(error);
}

void _WSInternalWebServerBodyEncoder::close() {
    m_reader->close();
}

_WSInternalWebServerGZipEncoder::_WSInternalWebServerGZipEncoder(_WSInternalWebServerResponse* response,
                                                                 _WSInternalWebServerBodyReader* reader)
    : _WSInternalWebServerBodyEncoder(response, reader) {
    // The compressed size is unknown until the body has been read, so a plain length set earlier
    // must not stay.
    response->setContentLength(kWSMaxLength);
    response->setValue(u"gzip"_s, u"Content-Encoding"_s);
}

_WSInternalWebServerGZipEncoder::~_WSInternalWebServerGZipEncoder() {
    endStream();
}

void _WSInternalWebServerGZipEncoder::endStream() {
    if (m_streamOpen)
        deflateEnd(&m_stream);
    m_streamOpen = false;
}

bool _WSInternalWebServerGZipEncoder::open(std::optional<platform::Error>* error) {
    const int result = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kEncoderWindowBits, kMemoryLevel,
                                    Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakeZlibError(result));
        return false;
    }
    m_streamOpen = true;
    if (!reader()->open(error)) {
        endStream();
        return false;
    }
    return true;
}

std::optional<QByteArray> _WSInternalWebServerGZipEncoder::readData(std::optional<platform::Error>* error) {
    if (m_finished)
        return QByteArray();
    QByteArray output(kEncoderInitialOutputSize, Qt::Uninitialized);
    qsizetype produced = 0;
    // deflate may hold back a small chunk and write nothing. An empty array would tell the caller
    // that the body has ended, so reading goes on until there is output or the stream is finished.
    while (produced == 0 && !m_finished) {
        const std::optional<QByteArray> chunk = reader()->readData(error);
        if (!chunk)
            return std::nullopt;
        const int flush = chunk->isEmpty() ? Z_FINISH : Z_NO_FLUSH;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk->constData()));
        m_stream.avail_in = static_cast<uInt>(chunk->size());
        while (true) {
            // resize() below may move the buffer, so next_out is worked out again from the offset
            // on each pass.
            m_stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
            m_stream.avail_out = static_cast<uInt>(output.size() - produced);
            const int result = deflate(&m_stream, flush);
            produced = output.size() - static_cast<qsizetype>(m_stream.avail_out);
            // Z_BUF_ERROR after an exactly filled buffer means there was nothing more to write.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                _WSInternalWebServerSetError(error, _WSInternalWebServerMakeZlibError(result));
                return std::nullopt;
            }
            if (result == Z_STREAM_END)
                m_finished = true;
            // A full buffer with Z_OK means more output may be waiting, also while finishing, so
            // only then is the buffer doubled.
            if (m_stream.avail_out != 0 || result != Z_OK)
                break;
            output.resize(output.size() * 2);
        }
    }
    output.truncate(produced);
    return output;
}

void _WSInternalWebServerGZipEncoder::close() {
    endStream();
    reader()->close();
}
