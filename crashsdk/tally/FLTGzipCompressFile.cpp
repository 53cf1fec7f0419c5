#include "crashsdk/tally/FLTGzipCompressFile.h"

#include "crashsdk/tally/FLTGzipBlockCompressor.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <span>

#include <unistd.h>

namespace {

// The deflate parameters every packaged log is written with.
constexpr FLTGzipBlockSettings deflateSettings{Z_DEFAULT_COMPRESSION, 4, Z_DEFAULT_STRATEGY};

// A log of at least two blocks is compressed block by block on worker threads; a shorter
// one in this thread as one stream, where starting workers would not pay. A block is large
// enough that the per-block cost (a flush marker, the dictionary priming) stays small.
constexpr size_t blockSize = 256 * 1024;
constexpr unsigned maximumWorkers = 4;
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

// Reads up to one block into `block`, stopping short only at the end of the source.
bool readBlock(int fd, FLTGzipBytes& block) {
    block.resize(blockSize);
    size_t filled = 0;
    while (filled < block.size()) {
        const ssize_t got = ::read(fd, block.data() + filled, block.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += size_t(got);
    }
    block.resize(filled);
    return true;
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

// The whole (short) input as one stream with zlib's own gzip wrapper.
int compressAsOneStream(FLTGzipBytes input, int destination) {
    std::array<unsigned char, outputSize> output;
    z_stream stream{};
    if (deflateInit2(&stream, deflateSettings.level, Z_DEFLATED, 31, deflateSettings.memoryLevel,
                     deflateSettings.strategy) != Z_OK)
        return -1;
    stream.next_in = input.data();
    stream.avail_in = uInt(input.size());
    const bool ok = (input.empty() || drain(stream, Z_NO_FLUSH, output.data(), destination)) &&
                    drain(stream, Z_FINISH, output.data(), destination);
    return deflateEnd(&stream) == Z_OK && ok ? 0 : -1;
}

void putLittleEndian32(unsigned char* at, uLong value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The same member zlib's wrapper writes: a header with no name and no time (extra flags 0
// for the default level, system 3 for Unix), the deflate blocks in order, then the CRC and
// the length of the whole input.
int compressInBlocks(FLTGzipBytes first, FLTGzipBytes second, int source, int destination) {
    static constexpr std::array<unsigned char, 10> header{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    if (!writeAll(destination, header.data(), header.size()))
        return -1;
    FLTGzipBlockCompressor compressor(deflateSettings, FLTGzipBlockCompressor::workerCountFromCores(maximumWorkers));
    const auto writeOldest = [&] {
        return compressor.writeOldest(
            [&](std::span<const unsigned char> bytes) { return writeAll(destination, bytes.data(), bytes.size()); });
    };

    // A block is known to be the last only once the read after it finds the end.
    FLTGzipBytes current = std::move(first);
    FLTGzipBytes following = std::move(second);
    for (;;) {
        const bool last = following.empty();
        compressor.add(std::move(current), last);
        if (last)
            break;
        while (compressor.inFlight() >= compressor.capacity())
            if (!writeOldest())
                return -1;
        current = std::move(following);
        following = compressor.spareBuffer();
        if (!readBlock(source, following))
            return -1;
    }
    while (compressor.inFlight() > 0)
        if (!writeOldest())
            return -1;

    std::array<unsigned char, 8> trailer;
    putLittleEndian32(trailer.data(), compressor.crc());
    putLittleEndian32(trailer.data() + 4, compressor.length());
    return writeAll(destination, trailer.data(), trailer.size()) ? 0 : -1;
}

} // namespace

int FLTGzipCompressFile(int source, int destination) {
    FLTGzipBytes first;
    if (!readBlock(source, first))
        return -1;
    if (first.size() < blockSize)
        return compressAsOneStream(std::move(first), destination);
    FLTGzipBytes second;
    if (!readBlock(source, second))
        return -1;
    if (second.size() < blockSize) {
        first.insert(first.end(), second.begin(), second.end());
        return compressAsOneStream(std::move(first), destination);
    }
    return compressInBlocks(std::move(first), std::move(second), source, destination);
}
