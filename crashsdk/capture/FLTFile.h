#pragma once
// The record-file writer: one JSON object per line, each with one key (the section).
// Unbuffered, it allocates nothing and takes no lock, so crash handlers write with it
// from a signal handler; buffered (one 1000-byte buffer, for the logging queue's key and
// log files) it batches small writes. A record belongs to one writer at a time.
//
// Quoted strings are JSON-escaped ('"', '\\' and bytes below 0x20), so that a thread
// name, queue label or path with such a byte cannot break its line; other bytes are
// kept as they are. Texts that hold user or exception data are written as hex.

#include <cstddef>
#include <cstdint>

struct FLTFile {
    int32_t fd = -1;
    int32_t collectionDepth = 0;
    bool needComma = false;
    bool bufferWrites = false;
    char* writeBuffer = nullptr;
    bool callerBuffer = false; // the buffer belongs to the caller (a crash handler's stack)
    // Gives the buffer back at close, set by the open that allocated it (buffered mode);
    // none for a caller's buffer (a crash handler's stack), so the close frees nothing.
    void (*releaseBuffer)(char* buffer) = nullptr;
    size_t bufferedLength = 0;
    uint64_t writtenLength = 0;
    bool writeFailed = false; // some write fell short; the close then answers false
};

constexpr size_t FLTFileBufferSize = 1000;

// Opens for unbuffered writing, appending or truncating: the crash path's open (nothing
// allocated).
bool FLTFileOpenUnbuffered(FLTFile* file, const char* path, bool append);
// Opens as above, buffered when asked: ordinary code only (buffered mode allocates its
// buffer; FLTFileBuffer.cpp, off the crash path).
bool FLTFileInitWithPathMode(FLTFile* file, const char* path, bool append, bool bufferWrites);
bool FLTFileInitWithPath(FLTFile* file, const char* path, bool bufferWrites);
// Appends through `buffer` (FLTFileBufferSize bytes the caller owns, e.g. on a crash
// handler's stack): no allocation, and every finished line reaches the file at once.
bool FLTFileInitWithPathAndBuffer(FLTFile* file, const char* path, char* buffer);
bool FLTFileIsOpen(const FLTFile* file);
// False when the close or any write of the file failed.
bool FLTFileCloseWithOffset(FLTFile* file, uint64_t* offset);
bool FLTFileClose(FLTFile* file);

void FLTFileWriteSectionStart(FLTFile* file, const char* name);
void FLTFileWriteSectionEnd(FLTFile* file);
void FLTFileWriteHashStart(FLTFile* file);
void FLTFileWriteHashEnd(FLTFile* file);
void FLTFileWriteArrayStart(FLTFile* file);
void FLTFileWriteArrayEnd(FLTFile* file);
void FLTFileWriteHashKey(FLTFile* file, const char* key);
void FLTFileWriteHashEntryUInt64(FLTFile* file, const char* key, uint64_t value);
void FLTFileWriteHashEntryInt64(FLTFile* file, const char* key, int64_t value);
void FLTFileWriteHashEntryString(FLTFile* file, const char* key, const char* value);
void FLTFileWriteHashEntryHexEncodedString(FLTFile* file, const char* key, const char* value);
// As above, over `length` bytes that need not end in a zero byte.
void FLTFileWriteHashEntryHexEncodedBytes(FLTFile* file, const char* key, const char* bytes, size_t length);
void FLTFileWriteHashEntryBoolean(FLTFile* file, const char* key, bool value);
void FLTFileWriteArrayEntryUInt64(FLTFile* file, uint64_t value);
void FLTFileWriteArrayEntryString(FLTFile* file, const char* value);
void FLTFileWriteArrayEntryHexEncodedString(FLTFile* file, const char* value);

// Lower layers, shared with the SDK log.
bool FLTFileWriteBytes(FLTFile* file, const char* bytes, size_t length);
void FLTFileWriteUInt64(FLTFile* file, uint64_t value, bool hexadecimal);
void FLTFileWriteInt64(FLTFile* file, int64_t value);
void FLTFileWriteUInt64ToDescriptor(int fd, uint64_t value, bool hexadecimal);
void FLTFileWriteInt64ToDescriptor(int fd, int64_t value);
bool FLTFileWriteWithRetries(int fd, const char* bytes, size_t length);

// The text of `value` in base 10 or 16 into `buffer` (at least 21 bytes); returns its start.
const char* FLTFileFormatUInt64(uint64_t value, bool hexadecimal, char* buffer);

// The buffer of buffered mode (kept apart, off the crash path: the only allocation of the
// writer).
char* FLTFileAllocateBuffer();
void FLTFileFreeBuffer(char* buffer);
