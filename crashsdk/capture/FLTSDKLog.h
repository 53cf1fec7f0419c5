#pragma once
// The kit's own signal-safe log ("sdk.log" of the run) and the guarded routines that the
// capture and the unwinder share. Everything here is async-signal-safe: it writes with
// write(2), reads foreign memory only through system calls that fail instead of faulting,
// allocates nothing and takes no lock. Any thread, any time, crash handlers included.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <sys/uio.h>

// One argument of a log line, kept by kind so that the format walker never reads a
// value of the wrong type.
struct FLTLogArg {
    enum Kind : uint8_t { String, Signed, Unsigned, Pointer } kind;
    union {
        const char* string;
        int64_t signedValue;
        uint64_t unsignedValue;
        const void* pointer;
    };
    FLTLogArg(const char* s) : kind(String), string(s) {}
    FLTLogArg(char* s) : kind(String), string(s) {}
    FLTLogArg(const void* p) : kind(Pointer), pointer(p) {}
    FLTLogArg(void* p) : kind(Pointer), pointer(p) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    FLTLogArg(T value) {
        if constexpr (std::is_signed_v<T>) {
            kind = Signed;
            signedValue = int64_t(value);
        } else {
            kind = Unsigned;
            unsignedValue = uint64_t(value);
        }
    }
};

// Appends one line to the SDK log. "%s" (null gives "(null)"), "%d" (signed 32-bit),
// "%u" and "%x" (unsigned 32-bit), "%p" ("0x" and 64-bit hex) take an argument; any other
// "%" pair is written as it stands and takes none ("%zu" stays "%zu").
void FLTSDKLogArgs(const char* format, const FLTLogArg* args, size_t count);
template <typename... Args>
void FLTSDKLog(const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        FLTSDKLogArgs(format, nullptr, 0);
    } else {
        const FLTLogArg list[] = {FLTLogArg(args)...};
        FLTSDKLogArgs(format, list, sizeof...(Args));
    }
}

// Writes the formatted line to `descriptor` (the log's walker, for tests and stderr).
void FLTSDKLogToDescriptor(int descriptor, const char* format, const FLTLogArg* args, size_t count);

// Copies `length` bytes of this process's memory at `source`; false for a source below
// 4096 or memory that cannot be read. Never faults.
bool FLTReadMemory(const void* source, void* destination, size_t length);
// Copies the readable start of the bytes at `source` (as many as `destinations` hold, at
// most 8) into `destinations` in order; returns how many were copied. Readability ends at
// a page boundary, so a read from a page start copies whole pages up to the first
// unreadable one. One system call where FLTReadMemory took two: the process ID is kept
// from one read to the next, and checked by each read itself.
size_t FLTReadMemoryPrefix(const void* source, const iovec* destinations, int count);
constexpr int FLTReadMemoryMaxDestinations = 8;
// Checks that a zero-terminated string of at most `maxLength` bytes is readable at
// `address`; on success `*out` is the address itself (validated, not copied).
bool FLTReadString(const char* address, const char** out, size_t maxLength);
// Unlinks `path`; a missing file counts as success.
bool FLTUnlinkIfExists(const char* path);
// strerror without locale or allocation.
const char* FLTStrError(int error);

// Length of a C string (0 for null); the C library's may be an IFUNC that a crash path
// should not depend on.
size_t FLTStringLength(const char* text);
bool FLTStringEqual(const char* a, const char* b);
