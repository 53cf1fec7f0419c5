// The ELF unwind strategy over arbitrary bytes: the input (after a 4-byte PC offset) is
// taken as an `.eh_frame_hdr` followed by `.eh_frame`, searched for the PC and the FDE
// found run over a fake stack, as a crash's walk would.

#include "crashsdk/unwind/FLTDwarfUnwind.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    uint32_t pcOffset = 0;
    std::memcpy(&pcOffset, data, 4);
    std::vector<uint8_t> sections(data + 4, data + size);
    if (sections.empty())
        return 0;
    const uint64_t header = uint64_t(uintptr_t(sections.data()));

    static uint64_t stack[512];
    for (size_t i = 0; i < 512; ++i)
        stack[i] = header + 8 * i;
    FLTUnwindContext cursor{};
    for (greg_t& value : cursor.context.gregs)
        value = greg_t(uintptr_t(stack + 256));
    FLTThreadContextSetPC(&cursor.context, header + pcOffset);
    cursor.exactPC = (pcOffset & 1) != 0;

    FLTBinaryImageRuntimeNode image;
    image.unwindInfo = header;
    (void)FLTUnwindWithEhFrameHeader(&cursor, &image);

    // The same bytes as a bare record at the PC offset.
    FLTDwarfCFIRecord record;
    if (pcOffset < sections.size() && FLTDwarfParseFDEAndCIE(&record, header + pcOffset))
        (void)FLTDwarfUnwindComputeRegisters(&record, &cursor);
    return 0;
}
