#include "crashsdk/tally/FLTGzipCompressFile.h"

#include <zlib.h>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {

// Large reads and writes: a log of megabytes takes a few hundred system calls and deflate
// calls rather than thousands. The compressed stream does not depend on them.
constexpr size_t inputSize = 256 * 1024;
constexpr size_t outputSize = 64 * 1024;

bool writeAll(int fd, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

ssize_t readSome(int fd, unsigned char* buffer, size_t length) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Deflates what the stream holds, writing every full output buffer, until deflate needs
// more input (or, when finishing, until the stream's end).
bool drain(z_stream& stream, int flush, unsigned char* output, int destination) {
    int status = Z_OK;
    do {
        stream.next_out = output;
        stream.avail_out = uInt(outputSize);
        status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR)
            return false;
        if (!writeAll(destination, output, outputSize - stream.avail_out))
            return false;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return stream.avail_in == 0 && (flush != Z_FINISH || status == Z_STREAM_END);
}

} // namespace

int FLTGzipCompressFile(int source, int destination) {
    const auto input = std::make_unique_for_overwrite<unsigned char[]>(inputSize);
    const auto output = std::make_unique_for_overwrite<unsigned char[]>(outputSize);
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 4, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    for (;;) {
        const ssize_t got = readSome(source, input.get(), inputSize);
        if (got < 0) {
            deflateEnd(&stream);
            return -1;
        }
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = input.get();
        stream.avail_in = uInt(got);
        if (!drain(stream, flush, output.get(), destination)) {
            deflateEnd(&stream);
            return -1;
        }
        if (flush == Z_FINISH)
            return deflateEnd(&stream) == Z_OK ? 0 : -1;
    }
}
