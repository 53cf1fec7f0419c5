// The ELF strategy: `.eh_frame_hdr`'s sorted table of (initial location, FDE) pairs,
// searched by halves, then the FDE run through the DWARF interpreter.
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTDwarfUnwind.h"
#include "crashsdk/unwind/FLTEhFrameHeader.h"
#include "crashsdk/unwind/FLTUnwind.h"

namespace {

// The table encoding every linker writes: offsets from the header, signed 32-bit.
constexpr uint8_t tableEncodingDataRelativeSigned4 = 0x3B;

// Copied straight from the mapped table, so the two fields must stay 4 bytes each and in this
// order: 8 bytes per pair.
struct TableEntry {
    int32_t initialLocation;
    int32_t fde;
};

// Entries searched in one copy once the halving has narrowed the range to them.
constexpr uint64_t searchWindow = 128;

// Does not check `index` against the table's count; callers keep the range inside it.
bool readEntries(FLTUnwindMemory* memory, uint64_t table, uint64_t index, uint64_t count, TableEntry* entries) {
    return FLTUnwindMemoryRead(memory, table + index * sizeof(TableEntry), entries, size_t(count * sizeof(TableEntry)));
}

} // namespace

// Writes `out` only once every field has been decoded, so a failure leaves it as it was.
bool FLTEhFrameHeaderRead(uint64_t header, FLTEhFrameHeader* out, FLTUnwindMemory* memory) {
    // Four single bytes, then two encoded fields of at most 8 bytes each. Narrower fields leave
    // table bytes at the end, which are not used here.
    uint8_t bytes[4 + 8 + 8];
    if (header < 4096 || !FLTUnwindMemoryRead(memory, header, bytes, sizeof(bytes))) {
        FLTSDKLog("%s: Error: unable to read the header at %p\n", __func__, reinterpret_cast<const void*>(header));
        return false;
    }
    FLTDwarfReader reader = FLTDwarfReaderMake(bytes, sizeof(bytes), header);
    const uint8_t version = FLTParseUInt8(&reader);
    const uint8_t ehFrameEncoding = FLTParseUInt8(&reader);
    const uint8_t countEncoding = FLTParseUInt8(&reader);
    const uint8_t tableEncoding = FLTParseUInt8(&reader);
    // 0xFF is the DWARF encoding for an omitted value: without a count the search has no upper
    // bound.
    if (version != 1 || countEncoding == 0xFF || tableEncoding != tableEncodingDataRelativeSigned4) {
        FLTSDKLog("%s: Error: unsupported header (version %u, table encoding 0x%x)\n", __func__, uint32_t(version),
                  uint32_t(tableEncoding));
        return false;
    }
    const uint64_t ehFrame = FLTParseAddressWithEncodingAndAdvance(&reader, ehFrameEncoding);
    const uint64_t count = FLTParseAddressWithEncodingAndAdvance(&reader, countEncoding);
    if (ehFrame == FLTDwarfInvalidAddress || count == FLTDwarfInvalidAddress) {
        FLTSDKLog("%s: Error: unreadable header fields\n", __func__);
        return false;
    }
    out->header = header;
    out->ehFrame = ehFrame;
    // The table starts where the count ends, so its place depends on both encodings: header + 12
    // when each field takes 4 bytes.
    out->table = reader.addressOf(reader.position);
    out->count = count;
    return true;
}

bool FLTEhFrameHeaderFindFDE(const FLTEhFrameHeader* header, uint64_t pc, uint64_t* fde, FLTUnwindMemory* memory) {
    // Sign-extended before the unsigned sum, so that an offset of -16 gives header - 16.
    const auto below = [&](const TableEntry& entry) {
        return header->header + uint64_t(int64_t(entry.initialLocation)) <= pc;
    };
    // Halves by single reads until the rest fits one read, then searches that copy.
    uint64_t low = 0;
    uint64_t high = header->count;
    // Entry `low` is at or below `pc` unless `low` is still 0, and entry `high` is above it unless
    // `high` is still the count. `middle` itself is kept as `low` because it may be the answer.
    // 1000 entries shrink to 500, 250, then 125: three single reads before the window.
    while (high - low > searchWindow) {
        const uint64_t middle = low + (high - low) / 2;
        TableEntry entry;
        if (!readEntries(memory, header->table, middle, 1, &entry)) {
            FLTSDKLog("%s: Error: unreadable table entry %u\n", __func__, uint32_t(middle));
            return false;
        }
        (below(entry) ? low : high) = middle;
    }
    TableEntry window[searchWindow];
    // Only an empty table gives `high == low`, since halving stops with at least 64 entries left.
    if (high == low || !readEntries(memory, header->table, low, high - low, window)) {
        if (high != low)
            FLTSDKLog("%s: Error: unreadable table entries from %u\n", __func__, uint32_t(low));
        return false;
    }
    const TableEntry* found = nullptr;
    // Keeps the last entry at or below `pc`. With locations 0x10, 0x20, 0x30 and `pc` 0x25, the
    // middle entry is kept, the third is rejected, and 0x20 wins.
    for (uint64_t a = 0, b = high - low; a < b;) {
        const uint64_t middle = a + (b - a) / 2;
        if (below(window[middle])) {
            found = &window[middle];
            a = middle + 1;
        } else {
            b = middle;
        }
    }
    // `pc` lies before the first entry.
    if (!found)
        return false;
    *fde = header->header + uint64_t(int64_t(found->fde));
    return true;
}

bool FLTUnwindWithEhFrameHeader(FLTUnwindContext* cursor, const FLTBinaryImageRuntimeNode* image, FLTDwarfState* row) {
    const uint64_t pc = FLTThreadContextGetPC(&cursor->context);
    uint64_t fde = 0;
    // The range is half-open, and a fresh cursor has it zeroed, so it matches nothing until an FDE
    // has been stored.
    if (pc >= cursor->lastFDE.begin && pc < cursor->lastFDE.end) {
        fde = cursor->lastFDE.fde;
    } else {
        FLTEhFrameHeader header;
        if (!FLTEhFrameHeaderRead(image->unwindInfo, &header, &cursor->memory))
            return false;
        if (!FLTEhFrameHeaderFindFDE(&header, pc, &fde, &cursor->memory)) {
            FLTSDKLog("%s: Unable to find an FDE for %p\n", __func__, reinterpret_cast<const void*>(pc));
            return false;
        }
    }
    FLTDwarfCFIRecord record;
    // Needed after a `lastFDE` hit too, which saves the table search but holds only the FDE's
    // address.
    if (!FLTDwarfParseFDEAndCIE(&record, fde, &cursor->records, &cursor->memory)) {
        FLTSDKLog("%s: Error: Unable to init FDE\n", __func__);
        return false;
    }
    // The table gives only start addresses, so a `pc` in a gap between functions gets this far.
    // The unsigned difference checks both ends: for begin 0x1000 and range 0x40, 0x103F passes,
    // 0x1040 fails, and 0xFFF wraps to a huge value and fails.
    if (pc - record.fde.pcBegin >= record.fde.pcRange) {
        FLTSDKLog("%s: No FDE covers %p\n", __func__, reinterpret_cast<const void*>(pc));
        return false;
    }
    // Stored only after the range check, so a later hit can rely on the FDE covering its `pc`.
    cursor->lastFDE.begin = record.fde.pcBegin;
    cursor->lastFDE.end = record.fde.pcBegin + record.fde.pcRange;
    cursor->lastFDE.fde = fde;
    if (!FLTDwarfUnwindComputeRegisters(&record, cursor, row)) {
        FLTSDKLog("%s: Error: failed to compute DWARF registers\n", __func__);
        return false;
    }
    return true;
}
