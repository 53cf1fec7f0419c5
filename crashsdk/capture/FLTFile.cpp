/*
 * Writes JSON text, one section per line, to a file descriptor, either directly or through a
 * buffer supplied by the caller. The hash, array and entry functions end in FLTFileWriteBytes,
 * which writes at once or fills the buffer that flushBuffer empties. needComma and collectionDepth
 * carry the punctuation from call to call, so starts and ends must pair up and a key must be
 * followed by its value. A failed write sets writeFailed, which the close reports; the two
 * ToDescriptor functions bypass this state.
 */
#include "crashsdk/capture/FLTFile.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rejects null and also small values inside the first 4096 bytes, such as a member offset taken
// from a null pointer.
bool validFile(const FLTFile* file) {
    return uintptr_t(file) >= 4096;
}

// Collects small pieces on the stack and writes them in blocks.
class StackWriter {
public:
    explicit StackWriter(FLTFile* file) : file_(file) {}
    // The last bytes go out here, so a writer must leave scope before anything else is written to
    // the same file, or the order of the output changes.
    ~StackWriter() { flush(); }
    void put(char byte) {
        if (length_ == sizeof(buffer_))
            flush();
        buffer_[length_++] = byte;
    }
    void flush() {
        if (length_)
            FLTFileWriteBytes(file_, buffer_, length_);
        length_ = 0;
    }

private:
    FLTFile* file_;
    char buffer_[64];
    size_t length_ = 0;
};

constexpr char hexDigits[] = "0123456789abcdef";

void writeQuoted(FLTFile* file, const char* text, char trailing) {
    StackWriter out(file);
    out.put('"');
    for (const char* p = text; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\') {
            out.put('\\');
            out.put(char(byte));
        } else if (byte < 0x20) {
            for (char c : {'\\', 'u', '0', '0'})
                out.put(c);
            out.put(hexDigits[byte >> 4]);
            out.put(hexDigits[byte & 15]);
        } else {
            out.put(char(byte));
        }
    }
    out.put('"');
    if (trailing)
        out.put(trailing);
}

// Two digits per byte, so quotes, control bytes and invalid UTF-8 need no escaping: "A\n" becomes
// "410a".
void writeHex(FLTFile* file, const char* bytes, size_t length) {
    StackWriter out(file);
    out.put('"');
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out.put(hexDigits[byte >> 4]);
        out.put(hexDigits[byte & 15]);
    }
    out.put('"');
}

void writeLiteral(FLTFile* file, const char* text) {
    FLTFileWriteBytes(file, text, FLTStringLength(text));
}

void arrayEntryPrefix(FLTFile* file) {
    if (file->needComma)
        writeLiteral(file, ",");
    file->needComma = true;
}

void openCollection(FLTFile* file, const char* bracket) {
    // The comma belongs before the bracket, because it separates this collection from its
    // preceding sibling; inside, the first element needs none.
    if (file->needComma)
        writeLiteral(file, ",");
    writeLiteral(file, bracket);
    ++file->collectionDepth;
    file->needComma = false;
}

void closeCollection(FLTFile* file, const char* bracket) {
    writeLiteral(file, bracket);
    if (file->collectionDepth > 0) {
        // Tests the depth before it is lowered. Closing the inner hash of a section (depth 2)
        // leaves needComma true for a sibling; closing the outer one (depth 1) clears it, so the
        // next line starts without a comma.
        file->needComma = file->collectionDepth > 1;
        --file->collectionDepth;
    }
}

bool flushBuffer(FLTFile* file) {
    if (file->bufferedLength == 0)
        return true;
    const bool ok = FLTFileWriteWithRetries(file->fd, file->writeBuffer, file->bufferedLength);
    if (ok)
        file->writtenLength += file->bufferedLength;
    else
        file->writeFailed = true;
    // Emptied after a failure too: the bytes are dropped, and the loop in FLTFileWriteBytes can go
    // on with a free buffer.
    file->bufferedLength = 0;
    return ok;
}

} // namespace

bool FLTFileOpenUnbuffered(FLTFile* file, const char* path, bool append) {
    if (!validFile(file)) {
        FLTSDKLog("%s: Error: file is null\n", "FLTFileInitWithPathMode");
        return false;
    }
    if (!path) {
        FLTSDKLog("%s: Error: file descriptor invalid\n", "FLTFileInit");
        return false;
    }
    *file = FLTFile{};
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
        FLTSDKLog("%s: Error: Unable to open file %s\n", "FLTFileInitWithPathMode", FLTStrError(errno));
        FLTSDKLog("%s: Error: file descriptor invalid\n", "FLTFileInit");
        return false;
    }
    file->fd = fd;
    struct stat status {};
    // When appending, the count starts at the existing size, so the offset given at close is a
    // position in the whole file rather than the bytes of this session.
    if (append && ::fstat(fd, &status) == 0 && status.st_size > 0)
        file->writtenLength += uint64_t(status.st_size);
    return true;
}

// The buffer stays the caller's and must hold FLTFileBufferSize bytes until the close. A null
// buffer gives direct writes.
bool FLTFileInitWithPathAndBuffer(FLTFile* file, const char* path, char* buffer) {
    if (!FLTFileOpenUnbuffered(file, path, true))
        return false;
    file->writeBuffer = buffer;
    file->bufferWrites = buffer != nullptr;
    file->callerBuffer = true;
    return true;
}

bool FLTFileIsOpen(const FLTFile* file) {
    return validFile(file) && file->fd >= 0;
}

bool FLTFileCloseWithOffset(FLTFile* file, uint64_t* offset) {
    if (!validFile(file))
        return false;
    if (file->bufferWrites && file->writeBuffer) {
        // The remaining bytes must go out before the buffer is released and the descriptor closed;
        // this flush can still set writeFailed, so the result is read after it.
        if (file->bufferedLength)
            flushBuffer(file);
        if (file->releaseBuffer)
            file->releaseBuffer(file->writeBuffer);
        file->writeBuffer = nullptr;
        file->bufferWrites = false;
    }
    if (uintptr_t(offset) >= 4096)
        *offset = file->writtenLength;
    const bool written = !file->writeFailed;
    if (::close(file->fd) != 0) {
        FLTSDKLog("%s: Error: Unable to close file %s\n", __func__, FLTStrError(errno));
        return false;
    }
    *file = FLTFile{};
    return written;
}

bool FLTFileClose(FLTFile* file) {
    return FLTFileCloseWithOffset(file, nullptr);
}

// With a buffer, true means only that the bytes were accepted: a failed flush shows in writeFailed
// and in the result of the close.
bool FLTFileWriteBytes(FLTFile* file, const char* bytes, size_t length) {
    if (length == 0)
        return true; // an empty text: nothing to write, nothing failed
    if (!file->bufferWrites) {
        if (!FLTFileWriteWithRetries(file->fd, bytes, length)) {
            file->writeFailed = true;
            return false;
        }
        file->writtenLength += length;
        return true;
    }
    // The buffer keeps one byte for a terminating zero, so a full flush holds 999 bytes.
    while (file->bufferedLength + length >= FLTFileBufferSize) {
        // Fills the buffer to the brim before flushing. With 990 bytes held and 30 to add, 9 are
        // copied, 999 are flushed and 21 remain for the copy after the loop.
        const size_t part = FLTFileBufferSize - 1 - file->bufferedLength;
        std::memcpy(file->writeBuffer + file->bufferedLength, bytes, part);
        file->bufferedLength += part;
        file->writeBuffer[file->bufferedLength] = 0;
        flushBuffer(file);
        bytes += part;
        length -= part;
    }
    std::memcpy(file->writeBuffer + file->bufferedLength, bytes, length);
    file->bufferedLength += length;
    file->writeBuffer[file->bufferedLength] = 0;
    return true;
}

// Builds the digits backwards from the end of `buffer`, which needs 21 bytes: the largest 64-bit
// value has 20 decimal digits, plus the zero. The result points into `buffer`, often past its
// start, and lives no longer than it.
const char* FLTFileFormatUInt64(uint64_t value, bool hexadecimal, char* buffer) {
    const uint64_t base = hexadecimal ? 16 : 10;
    char* p = buffer + 20;
    *p = 0;
    // Runs at least once, so 0 gives "0" and not an empty text.
    do {
        *--p = hexDigits[value % base];
        value /= base;
    } while (value && p > buffer);
    return p;
}

void FLTFileWriteUInt64(FLTFile* file, uint64_t value, bool hexadecimal) {
    char buffer[21];
    writeLiteral(file, FLTFileFormatUInt64(value, hexadecimal, buffer));
}

void FLTFileWriteInt64(FLTFile* file, int64_t value) {
    if (value < 0)
        writeLiteral(file, "-");
    // Negating after the conversion to unsigned avoids signed overflow: the smallest int64_t gives
    // 9223372036854775808, which has no positive int64_t.
    FLTFileWriteUInt64(file, value < 0 ? 0 - uint64_t(value) : uint64_t(value), false);
}

void FLTFileWriteUInt64ToDescriptor(int fd, uint64_t value, bool hexadecimal) {
    char buffer[21];
    const char* text = FLTFileFormatUInt64(value, hexadecimal, buffer);
    FLTFileWriteWithRetries(fd, text, FLTStringLength(text));
}

void FLTFileWriteInt64ToDescriptor(int fd, int64_t value) {
    if (value < 0)
        FLTFileWriteWithRetries(fd, "-", 1);
    FLTFileWriteUInt64ToDescriptor(fd, value < 0 ? 0 - uint64_t(value) : uint64_t(value), false);
}

// Continues after a short write: if 60 of 100 bytes are taken, the next attempt sends the last 40.
// Interrupted and short writes share the limit of 50 attempts. On false, part of the bytes may
// already be in the file.
bool FLTFileWriteWithRetries(int fd, const char* bytes, size_t length) {
    // Zero length counts as a failure here, so FLTFileWriteBytes and flushBuffer return before
    // calling with nothing to write.
    if (length == 0) {
        FLTSDKLog("%s: Error: exited write loop without success\n", __func__);
        return false;
    }
    for (int attempt = 0; attempt < 50 && length > 0; ++attempt) {
        errno = 0;
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue; // interrupted before writing anything: nothing is lost by trying again
        if (written < 0) {
            FLTSDKLog("%s: Failed to write: %s\n", "__FLTFileWriteWithRetries_block_invoke", FLTStrError(errno));
            return false;
        }
        if (size_t(written) > length) {
            FLTSDKLog("%s: Error: length doesn't make sense (%zd, %zu)\n", "FLTFileLoopWithWriteBlock");
            return false;
        }
        if (written == 0)
            break;
        bytes += written;
        length -= size_t(written);
    }
    if (length > 0)
        FLTSDKLog("%s: Error: exited write loop without success\n", "FLTFileLoopWithWriteBlock");
    return length == 0;
}

// Opens two levels with the hash the caller starts next, as in {"exception":{; the caller closes
// its own before FLTFileWriteSectionEnd closes this one.
void FLTFileWriteSectionStart(FLTFile* file, const char* name) {
    FLTFileWriteHashStart(file);
    FLTFileWriteHashKey(file, name);
}

void FLTFileWriteSectionEnd(FLTFile* file) {
    FLTFileWriteHashEnd(file);
    writeLiteral(file, "\n");
    // With a caller's buffer each finished line is handed to the system at once, so it does not
    // depend on the process living until the close.
    if (file->callerBuffer && file->bufferedLength)
        flushBuffer(file);
}

void FLTFileWriteHashStart(FLTFile* file) {
    openCollection(file, "{");
}

void FLTFileWriteHashEnd(FLTFile* file) {
    closeCollection(file, "}");
}

void FLTFileWriteArrayStart(FLTFile* file) {
    openCollection(file, "[");
}

void FLTFileWriteArrayEnd(FLTFile* file) {
    closeCollection(file, "]");
}

void FLTFileWriteHashKey(FLTFile* file, const char* key) {
    if (file->needComma)
        writeLiteral(file, ",");
    writeQuoted(file, key, ':');
    // The value follows the colon directly, so a hash or array opened next must not put a comma
    // first. The entry functions set the flag again after their value.
    file->needComma = false;
}

void FLTFileWriteHashEntryUInt64(FLTFile* file, const char* key, uint64_t value) {
    FLTFileWriteHashKey(file, key);
    FLTFileWriteUInt64(file, value, false);
    file->needComma = true;
}

void FLTFileWriteHashEntryInt64(FLTFile* file, const char* key, int64_t value) {
    FLTFileWriteHashKey(file, key);
    FLTFileWriteInt64(file, value);
    file->needComma = true;
}

void FLTFileWriteHashEntryString(FLTFile* file, const char* key, const char* value) {
    FLTFileWriteHashKey(file, key);
    // A null value is written as a bare null, distinct from the empty text "".
    if (value)
        writeQuoted(file, value, 0);
    else
        writeLiteral(file, "null");
    file->needComma = true;
}

void FLTFileWriteHashEntryHexEncodedString(FLTFile* file, const char* key, const char* value) {
    if (!value) {
        FLTFileWriteHashKey(file, key);
        writeLiteral(file, "null");
        file->needComma = true;
        return;
    }
    FLTFileWriteHashEntryHexEncodedBytes(file, key, value, FLTStringLength(value));
}

// Takes an explicit length, so the bytes may contain zeros, unlike the string form, which stops at
// the first.
void FLTFileWriteHashEntryHexEncodedBytes(FLTFile* file, const char* key, const char* bytes, size_t length) {
    FLTFileWriteHashKey(file, key);
    writeHex(file, bytes, length);
    file->needComma = true;
}

void FLTFileWriteHashEntryBoolean(FLTFile* file, const char* key, bool value) {
    FLTFileWriteHashKey(file, key);
    writeLiteral(file, value ? "true" : "false");
    file->needComma = true;
}

// Array entries settle the comma before the value and leave needComma set for the next: 1 then 2
// gives [1,2].
void FLTFileWriteArrayEntryUInt64(FLTFile* file, uint64_t value) {
    arrayEntryPrefix(file);
    FLTFileWriteUInt64(file, value, false);
}

void FLTFileWriteArrayEntryString(FLTFile* file, const char* value) {
    arrayEntryPrefix(file);
    if (value)
        writeQuoted(file, value, 0);
    else
        writeLiteral(file, "null");
}

void FLTFileWriteArrayEntryHexEncodedString(FLTFile* file, const char* value) {
    arrayEntryPrefix(file);
    if (value)
        writeHex(file, value, FLTStringLength(value));
    else
        writeLiteral(file, "null");
}
