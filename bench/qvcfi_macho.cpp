// qvcfi on Mach-O files: every function of the compact unwind table, as the lookup finds it.
#include "bench/qvcfi.h"

#include "crashsdk/keel/FLTMachO.h"
#include "crashsdk/unwind/FLTCompactUnwind.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace qvcfi {

namespace {

template <typename T>
T read(uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

// The function offsets the table lists, from its compressed pages (read by hand, so that
// the lookup is checked against the table's own listing).
std::vector<uint32_t> listedFunctions(const FLTCompactUnwindContext& context, uint64_t sectionSize) {
    std::vector<uint32_t> functions;
    const uint64_t index = context.unwindInfo + context.unwindHeader.indexSectionOffset;
    for (uint32_t i = 0; i + 1 < context.unwindHeader.indexCount; ++i) {
        const uint64_t entry = index + 12 * uint64_t(i);
        const uint32_t base = read<uint32_t>(entry);
        const uint32_t pageOffset = read<uint32_t>(entry + 4);
        if (pageOffset + 12 > sectionSize || read<uint32_t>(context.unwindInfo + pageOffset) != 3)
            continue;
        const uint64_t page = context.unwindInfo + pageOffset;
        const uint16_t entriesOffset = read<uint16_t>(page + 4);
        const uint16_t count = read<uint16_t>(page + 6);
        for (uint16_t e = 0; e < count && pageOffset + entriesOffset + 4 * (e + 1) <= sectionSize; ++e)
            functions.push_back(base + (read<uint32_t>(page + entriesOffset + 4 * e) & 0xFFFFFF));
    }
    return functions;
}

} // namespace

int printCompactUnwind(const QByteArray& file) {
    int status = 1;
    FLTMachOEnumerateSlices(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()),
                            [&](FLTMachOSlice& slice) {
        FLTMachOSection section;
        const uint8_t* data = nullptr;
        if (status == 0 || !FLTMachOSliceGetSection(slice, "__TEXT", "__unwind_info", &section) ||
            !FLTMachOSliceGetSectionData(slice, "__TEXT", "__unwind_info", &data))
            return;
        FLTCompactUnwindContext context;
        const uint64_t load = uint64_t(uintptr_t(slice.header));
        if (!FLTCompactUnwindInit(&context, uint64_t(uintptr_t(data)), 0, load))
            return;
        status = 0;
        for (const uint32_t function : listedFunctions(context, section.size)) {
            FLTCompactUnwindResult result;
            // One byte in: a PC at the very base of a first-level entry is not looked up.
            if (FLTCompactUnwindLookup(&context, load + function + 1, &result))
                std::printf("0x%08x 0x%08x\n", unsigned(result.functionStart - load), result.encoding);
            else
                std::printf("0x%08x none\n", function);
        }
    });
    if (status != 0)
        std::fprintf(stderr, "qvcfi: neither ELF nor Mach-O with __unwind_info\n");
    return status;
}

} // namespace qvcfi
