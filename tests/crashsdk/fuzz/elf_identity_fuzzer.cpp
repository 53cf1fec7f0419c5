// The ELF identity reader over arbitrary bytes: header, program and section tables, notes.

#include "crashsdk/keel/KELElfIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)KELElfReadIdentity(data, size);
    return 0;
}
