#include "crashsdk/capture/FLTFile.h"

#include <cstdlib>

// Buffered mode is for healthy code only (the logging queue); crash handlers write
// unbuffered, so this file is the only place where the writer allocates.
char* FLTFileAllocateBuffer() {
    return static_cast<char*>(std::malloc(FLTFileBufferSize));
}

void FLTFileFreeBuffer(char* buffer) {
    std::free(buffer);
}
