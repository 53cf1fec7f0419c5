#include "crashsdk/capture/FLTFile.h"

#include <cstdlib>

// Buffered mode is for healthy code only (the logging queue); crash handlers write
// unbuffered or through a buffer of their own, so this file holds the only allocation of
// the writer, and the opens that make it, off the crash path.
char* FLTFileAllocateBuffer() {
    return static_cast<char*>(std::malloc(FLTFileBufferSize));
}

void FLTFileFreeBuffer(char* buffer) {
    std::free(buffer);
}

bool FLTFileInitWithPathMode(FLTFile* file, const char* path, bool append, bool bufferWrites) {
    if (!FLTFileOpenUnbuffered(file, path, append))
        return false;
    if (bufferWrites)
        file->writeBuffer = FLTFileAllocateBuffer();
    if (file->writeBuffer) {
        file->bufferWrites = true;
        file->releaseBuffer = FLTFileFreeBuffer;
    }
    return true;
}

bool FLTFileInitWithPath(FLTFile* file, const char* path, bool bufferWrites) {
    return FLTFileInitWithPathMode(file, path, true, bufferWrites);
}
