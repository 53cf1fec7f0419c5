// The compact unwind lookup and register computation over arbitrary bytes: after a 4-byte
// PC offset and a 4-byte section offset, the input is a Mach-O image whose __unwind_info
// lies at that offset; the entry found is applied to a fake stack.

#include "crashsdk/unwind/FLTCompactUnwind.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    uint32_t offsets[2];
    std::memcpy(offsets, data, 8);
    std::vector<uint8_t> image(data + 8, data + size);
    if (image.empty())
        return 0;
    const uint64_t load = uint64_t(uintptr_t(image.data()));

    static uint64_t stack[512];
    for (size_t i = 0; i < 512; ++i)
        stack[i] = load + 16 * i;
    FLTUnwindContext cursor{};
    FLTThreadContextSetPC(&cursor.context, load + offsets[0]);
    FLTThreadContextSetStackPointer(&cursor.context, uint64_t(uintptr_t(stack)));
    FLTThreadContextSetFramePointer(&cursor.context, uint64_t(uintptr_t(stack + 8)));

    FLTCompactUnwindContext context;
    if (FLTCompactUnwindInit(&context, load + offsets[1], load, load))
        (void)FLTCompactUnwindLookupAndCompute(&context, &cursor);
    return 0;
}
