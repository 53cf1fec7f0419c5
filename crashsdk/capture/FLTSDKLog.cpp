/*
 * Formats log lines with a small printf-like walker and sends them straight to write(2), and holds
 * the string helpers that the crash path uses in place of the C library's. A line goes from
 * FLTSDKLogArgs, which finds the descriptor, to FLTSDKLogToDescriptor, which writes literal runs
 * and arguments in turn. The log is opened on first use and its descriptor shared by all threads
 * through an atomic in the context; until the context has a log path, lines are dropped. One line
 * takes several writes, so lines of different threads can mix.
 */
#include "crashsdk/capture/FLTSDKLog.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The log's own writes never log their failures (that would recurse).
void rawWrite(int fd, const char* bytes, size_t length) {
    // A short write goes on from where it stopped and an interrupted one is repeated; any other
    // failure drops the rest silently.
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= size_t(written);
    }
}

void rawNumber(int fd, uint64_t value, bool hexadecimal) {
    char buffer[21];
    const char* text = FLTFileFormatUInt64(value, hexadecimal, buffer);
    rawWrite(fd, text, FLTStringLength(text));
}

void writeArgument(int fd, char specifier, const FLTLogArg& arg) {
    switch (specifier) {
    case 's': {
        // The kind is checked first, so a number passed for "%s" prints "(null)" and is not
        // followed as an address.
        const char* text = arg.kind == FLTLogArg::String && arg.string ? arg.string : "(null)";
        rawWrite(fd, text, FLTStringLength(text));
        return;
    }
    case 'd': {
        const auto value = int32_t(arg.kind == FLTLogArg::Signed ? arg.signedValue : int64_t(arg.unsignedValue));
        if (value < 0)
            rawWrite(fd, "-", 1);
        // Widening before the negation keeps the lowest value right: -2147483648 becomes
        // 2147483648 after the sign, which a 32-bit negation could not hold.
        rawNumber(fd, value < 0 ? 0 - uint64_t(int64_t(value)) : uint64_t(value), false);
        return;
    }
    case 'u':
    case 'x':
        rawNumber(fd, uint32_t(arg.unsignedValue), specifier == 'x');
        return;
    default: // 'p'
        rawWrite(fd, "0x", 2);
        rawNumber(fd, arg.unsignedValue, true);
    }
}

bool takesArgument(char specifier) {
    return specifier == 's' || specifier == 'd' || specifier == 'u' || specifier == 'x' || specifier == 'p';
}

int logDescriptor() {
    const FLTContext& context = FLTContextGlobal;
    if (!context.readonly || !context.writable || !context.readonly->logPath)
        return -1;
    int fd = context.writable->logFd.load();
    if (fd >= 0)
        return fd;
    fd = ::open(context.readonly->logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int expected = -1;
    // Threads may race to open the log. The exchange lets one descriptor win and leaves the
    // winner's in "expected", so the loser closes its own and uses that.
    if (!context.writable->logFd.compare_exchange_strong(expected, fd)) {
        ::close(fd); // another thread opened it first
        return expected;
    }
    return fd;
}

} // namespace

void FLTSDKLogToDescriptor(int fd, const char* format, const FLTLogArg* args, size_t count) {
    size_t next = 0;
    const char* run = format;
    const char* p = format;
    for (; *p; ++p) {
        // A "%" that ends the format has no partner and stays part of the literal run.
        if (p[0] != '%' || !p[1])
            continue;
        rawWrite(fd, run, size_t(p - run));
        if (takesArgument(p[1])) {
            // A specifier without an argument gets a null string, so "%s" prints "(null)" and no
            // read goes past the list.
            const FLTLogArg missing(static_cast<const char*>(nullptr));
            writeArgument(fd, p[1], next < count ? args[next] : missing);
            ++next;
        } else {
            rawWrite(fd, p, 2);
        }
        ++p;
        run = p + 1;
    }
    rawWrite(fd, run, size_t(p - run));
}

void FLTSDKLogArgs(const char* format, const FLTLogArg* args, size_t count) {
    // Opening and writing can change errno, which callers may still need after logging.
    const int saved = errno;
    const int fd = logDescriptor();
    if (fd >= 0 && format)
        FLTSDKLogToDescriptor(fd, format, args, count);
    errno = saved;
}

// Success means that the bytes up to the terminator, or up to maxLength when none is found, could
// be read. A caller must therefore keep its own bound on the length.
bool FLTReadString(const char* address, const char** out, size_t maxLength) {
    if (uintptr_t(address) < 4096 || !out)
        return false;
    // In pieces that never cross a page, so that a string ending just before an unmapped
    // page is still read.
    char chunk[256];
    for (size_t done = 0; done < maxLength;) {
        const uintptr_t at = uintptr_t(address) + done;
        // The distance to the next page: an address ending in 0xff0 gives a first piece of 16
        // bytes.
        size_t part = 4096 - (at % 4096);
        if (part > sizeof(chunk))
            part = sizeof(chunk);
        if (part > maxLength - done)
            part = maxLength - done;
        if (!FLTReadMemory(address + done, chunk, part))
            return false;
        for (size_t i = 0; i < part; ++i)
            if (chunk[i] == 0) {
                *out = address;
                return true;
            }
        done += part;
    }
    *out = address;
    return true;
}

bool FLTUnlinkIfExists(const char* path) {
    return ::unlink(path) == 0 || errno == ENOENT;
}

const char* FLTStrError(int error) {
    // The English description table of the C library: constant strings, no locale.
    const char* text = ::strerrordesc_np(error);
    return text ? text : "Unknown error";
}

size_t FLTStringLength(const char* text) {
    size_t length = 0;
    if (text)
        while (text[length])
            ++length;
    return length;
}

// Null equals only null, not an empty string.
bool FLTStringEqual(const char* a, const char* b) {
    if (!a || !b)
        return a == b;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
