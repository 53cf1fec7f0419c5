// The compact unwind format: two-level lookup and the frame-based and frameless encodings.
#include "crashsdk/unwind/FLTCompactUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwindTrace.h"
#include "crashsdk/unwind/FLTDwarfUnwind.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <cstring>

namespace {

constexpr uint32_t pageKindRegular = 2;
constexpr uint32_t pageKindCompressed = 3;
// Belongs to the numbering from 1 to 6 that FLTCompactUnwindRemapRegisters produces.
constexpr uint32_t registerRBP = 6;

// Refuses the lowest 4096 addresses, which catches null as well as small offsets added to null
// before a read is tried.
bool validCompactAddress(uint64_t address) {
    return address >= 4096;
}

// The value may be used only when this returns true. Bytes are copied raw, so each struct read
// this way must match the section's layout field for field.
template <typename T>
bool readAt(uint64_t address, T* value) {
    return validCompactAddress(address) && FLTReadMemory(reinterpret_cast<const void*>(address), value, sizeof(T));
}

const void* asPointer(uint64_t address) {
    return reinterpret_cast<const void*>(address);
}

// Twelve bytes as stored in the index. The function offset counts from the load address, the two
// section offsets from the start of the unwind info. The size of this struct is also the stride of
// the first-level scan.
struct FirstLevelEntry {
    uint32_t functionOffset;
    uint32_t secondLevelPagesSectionOffset;
    uint32_t lsdaIndexArraySectionOffset;
};

// Both page offsets count in bytes from the start of this header, while the counts are numbers of
// 4-byte items.
struct CompressedPageHeader {
    uint32_t kind;
    uint16_t entryPageOffset;
    uint16_t entryCount;
    uint16_t encodingsPageOffset;
    uint16_t encodingsCount;
};

// The last entry whose 24-bit offset is at or below `target` (binary search; the
// offsets ascend).
bool searchCompressedEntries(uint64_t entries, uint32_t count, uint64_t target, uint32_t* index) {
    // A target of 0 is what FLTCompactUnwindGetTargetAddress returns on failure, so it is refused
    // here along with an empty page.
    if (target == 0 || count == 0)
        return false;
    uint32_t first = 0;
    if (!readAt(entries, &first) || (first & 0xFFFFFF) > target)
        return false;
    // Throughout, the entry at `low` is at or below the target and the one at `high` is above it
    // or past the end. With offsets 0, 16, 64 and target 20, `low` moves to 1, `high` moves to 2,
    // and the answer is 1.
    uint32_t low = 0;
    uint32_t high = count;
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t entry = 0;
        if (!readAt(entries + 4 * uint64_t(middle), &entry))
            return false;
        if ((entry & 0xFFFFFF) <= target)
            low = middle;
        else
            high = middle;
    }
    *index = low;
    return true;
}

// Finds the entry for pc in a compressed page, derives the function's range and fetches its
// encoding. The result is cleared first but filled step by step, so after a failure it may hold
// partial values and must not be used.
bool lookupSecondLevelCompressed(FLTCompactUnwindContext* context, uint64_t pc, FLTCompactUnwindResult* result) {
    *result = FLTCompactUnwindResult();
    const uint64_t page = FLTCompactUnwindGetSecondLevelData(context);
    CompressedPageHeader header;
    if (!readAt(page, &header))
        return false;
    const uint64_t target = FLTCompactUnwindGetTargetAddress(context, pc);
    const uint64_t entries = page + header.entryPageOffset;
    uint32_t index = 0;
    if (!searchCompressedEntries(entries, header.entryCount, target, &index)) {
        FLTSDKLog("%s: Unable to find PC in second level\n", "FLTCompactUnwindLookupSecondLevelCompressed");
        return false;
    }
    uint32_t entry = 0;
    if (!readAt(entries + 4 * uint64_t(index), &entry))
        return false;
    // Each entry packs an encoding index into its top 8 bits and a function offset into the low
    // 24, counted from the first-level offset. 0x03000120 means encoding 3 at offset 0x120.
    result->functionStart = context->loadAddress + context->firstLevelFunctionOffset + (entry & 0xFFFFFF);
    if (index + 1 < header.entryCount) {
        uint32_t next = 0;
        if (!readAt(entries + 4 * uint64_t(index + 1), &next))
            return false;
        result->functionEnd = context->loadAddress + uint32_t((next & 0xFFFFFF) + context->firstLevelFunctionOffset);
    } else {
        // The last entry on a page has no successor there, so its function ends where the next
        // first-level range begins.
        result->functionEnd = context->loadAddress + context->firstLevelNextFunctionOffset;
    }
    // The binary search trusts the entries to ascend; if they do not, it can settle on an entry
    // whose range lacks pc, and that is caught here.
    if (pc < result->functionStart || pc >= result->functionEnd) {
        FLTSDKLog("%s: PC does not match computed function range\n", "FLTCompactUnwindLookupSecondLevelCompressed");
        return false;
    }
    const uint32_t encodingIndex = entry >> 24;
    const uint32_t common = context->unwindHeader.commonEncodingsArrayCount;
    // Low indexes select from the array shared by the whole image, higher ones from the page's own
    // list, counted on from there. With 10 common encodings, index 12 is slot 2 of the page.
    const uint64_t encodingAddress = encodingIndex < common
        ? FLTCompactUnwindGetCommonEncodingsArray(context) + 4 * uint64_t(encodingIndex)
        : page + header.encodingsPageOffset + 4 * uint64_t(encodingIndex - common);
    if (!readAt(encodingAddress, &result->encoding))
        return false;
    // An encoding of 0 carries no unwind instructions, so the lookup fails here and never reaches
    // the register computation.
    if (result->encoding == 0) {
        FLTSDKLog("%s: Entry has has no unwind info\n", "FLTCompactUnwindLookupSecondLevelCompressed");
        return false;
    }
    return true;
}

// In the immediate form the 8-bit field is the size in 8-byte words: 5 means 40 bytes, and 2040 is
// the largest possible. Bigger frames use the indirect form, where the field is instead a byte
// offset into the function's own code.
bool computeStackSize(uint32_t encoding, uint64_t functionStart, bool indirect, uint64_t* size) {
    const uint32_t field = (encoding >> 16) & 0xFF;
    if (!indirect) {
        *size = uint64_t(field) * 8;
        return true;
    }
    // Reads the 32-bit operand of the instruction that reserves the stack, then adds the 3-bit
    // adjustment in words. An operand of 0x400 with adjustment 2 gives 1024 + 16 = 1040 bytes.
    uint32_t subl = 0;
    if (!readAt(functionStart + field, &subl)) {
        FLTSDKLog("%s: Error: unable to read subl value\n", "FLTCompactUnwindComputeStackSize");
        return false;
    }
    *size = uint64_t(subl) + ((encoding >> 13) & 7) * 8;
    return true;
}

// Walks the saved registers upwards from `slot`, which moves on by 8 for skipped registers as
// well. After success it therefore points at the return address, which the frameless path reads
// next.
bool restoreRegisters(FLTUnwindContext* cursor, const uint32_t registers[6], uint32_t count, uint64_t* slot) {
    for (uint32_t i = 0; i < count; ++i, *slot += 8) {
        // Of the six registers only RBP is written back to the context. `continue` still runs the
        // loop's increments, so the slots stay in step.
        if (registers[i] != registerRBP) {
            FLTSDKLog("%s: Error: skipping a restore of register %d at %p\n", "FLTCompactUnwindRestoreRegisters",
                      int32_t(registers[i]), asPointer(*slot));
            continue;
        }
        uint64_t value = 0;
        if (!readAt(*slot, &value)) {
            FLTSDKLog("%s: Error: unable to read memory to set register\n", "FLTCompactUnwindRestoreRegisters");
            return false;
        }
        if (!FLTThreadContextSetFramePointer(&cursor->context, value)) {
            FLTSDKLog("%s: Error: unable to set FP\n", "FLTCompactUnwindRestoreRegisters");
            return false;
        }
    }
    return true;
}

// Unwinds a function that keeps no frame pointer, finding the saved registers and return address
// from the stack pointer and the encoded stack size. PC and SP are written only at the end, but
// restoreRegisters may already have changed the frame pointer when a later step fails.
bool frameless(FLTUnwindContext* cursor, uint32_t encoding, uint64_t functionStart, bool indirect) {
    constexpr char name[] = "FLTCompactUnwindFrameless";
    FLTUnwindTrace("%s: Frameless unwind encountered with encoding %x\n", name, encoding);
    uint64_t stackSize = 0;
    if (!computeStackSize(encoding, functionStart, indirect, &stackSize)) {
        FLTSDKLog("%s: Error: unable to compute stack size for encoding %x\n", name, encoding);
        return false;
    }
    // Bits 10 to 12 hold the number of saved registers, and the low 10 bits hold the order in
    // which they were saved.
    const uint32_t count = (encoding >> 10) & 7;
    uint32_t permutation[6];
    uint32_t registers[6];
    if (!FLTCompactUnwindDecompressPermutation(encoding & 0x3FF, count, permutation)) {
        FLTSDKLog("%s: Error: unable to decompress registers %x\n", name, encoding);
        return false;
    }
    if (!FLTCompactUnwindRemapRegisters(permutation, count, registers)) {
        FLTSDKLog("%s: Error: unable to remap registers %x\n", name, encoding);
        return false;
    }
    // The return address takes the top 8 bytes of the frame, with the saved registers right below
    // it. For SP 0x1000, size 40 and two registers, the first slot is 0x1010, the return address
    // is at 0x1020 and the caller's SP becomes 0x1028.
    uint64_t slot = FLTThreadContextGetStackPointer(&cursor->context) + stackSize - 8 - 8 * uint64_t(count);
    if (!restoreRegisters(cursor, registers, count, &slot)) {
        FLTSDKLog("%s: Error: unable to restore registers\n", name);
        return false;
    }
    FLTUnwindTrace("%s: SP is %p and we are reading %p\n", name,
              asPointer(FLTThreadContextGetStackPointer(&cursor->context)), asPointer(slot));
    uint64_t pc = 0;
    if (!readAt(slot, &pc)) {
        FLTSDKLog("%s: Error: unable to read memory to set register\n", name);
        return false;
    }
    FLTUnwindTrace("%s: Read PC to be %p\n", name, asPointer(pc));
    if (!validCompactAddress(pc)) {
        FLTSDKLog("%s: Error: computed PC is invalid\n", name);
        return false;
    }
    FLTThreadContextSetPC(&cursor->context, pc);
    // Steps over the return address, as the function's own return would.
    FLTThreadContextSetStackPointer(&cursor->context, slot + 8);
    return true;
}

} // namespace

// Must succeed before any lookup on this context, since the lookups read the header and addresses
// stored here. ehFrame is stored without a check, so success says nothing about it.
bool FLTCompactUnwindInit(FLTCompactUnwindContext* context, uint64_t unwindInfo, uint64_t ehFrame,
                          uint64_t loadAddress) {
    if (!validCompactAddress(uint64_t(uintptr_t(context)))) {
        FLTSDKLog("%s: Error: invalid context passed to compact unwind init", __func__);
        return false;
    }
    if (!validCompactAddress(unwindInfo)) {
        FLTSDKLog("%s: Error: invalid unwind info passed to compact unwind init", __func__);
        return false;
    }
    if (!validCompactAddress(loadAddress)) {
        FLTSDKLog("%s: Error: invalid load address passed to compact unwind init", __func__);
        return false;
    }
    *context = FLTCompactUnwindContext();
    if (!FLTReadMemory(asPointer(unwindInfo), &context->unwindHeader, sizeof(context->unwindHeader))) {
        FLTSDKLog("%s: Error: could not read memory contents of unwindInfo\n", __func__);
        return false;
    }
    // The offsets used later assume the version 1 layout, so a header of another version is turned
    // away.
    if (context->unwindHeader.version != 1) {
        FLTSDKLog("%s: Error: bad unwind_info structure version (%d != %d)\n", __func__,
                  int32_t(context->unwindHeader.version), 1);
        return false;
    }
    context->unwindInfo = unwindInfo;
    context->ehFrame = ehFrame;
    context->loadAddress = loadAddress;
    return true;
}

// Scans the index for the range that holds pc and records it in the context. It has to run before
// the second-level lookup, because FLTCompactUnwindGetSecondLevelData and
// FLTCompactUnwindGetFunctionBase depend on the fields set here.
bool FLTCompactUnwindLookupFirstLevel(FLTCompactUnwindContext* context, uint64_t pc) {
    const uint32_t count = context->unwindHeader.indexCount;
    // A range needs two neighbouring entries, so the last one serves only as an upper bound. A pc
    // below the load address would wrap around in the subtraction below.
    if (count < 2 || context->loadAddress > pc)
        return false;
    const uint64_t offset = pc - context->loadAddress;
    const uint64_t index = FLTCompactUnwindGetIndexData(context);
    FirstLevelEntry entry;
    if (!readAt(index, &entry))
        return false;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        FirstLevelEntry next;
        if (!readAt(index + sizeof(FirstLevelEntry) * uint64_t(i + 1), &next))
            return false;
        // The lower bound is included and the upper is not. With entries at 0, 0x1000 and 0x2000,
        // offset 0x1800 falls in the second range, and 0x2000 is stored as the next function
        // offset.
        if (entry.functionOffset <= offset && offset < next.functionOffset) {
            context->firstLevelFunctionOffset = entry.functionOffset;
            context->secondLevelPagesSectionOffset = entry.secondLevelPagesSectionOffset;
            context->lsdaIndexArraySectionOffset = entry.lsdaIndexArraySectionOffset;
            context->firstLevelNextFunctionOffset = next.functionOffset;
            return true;
        }
        entry = next;
    }
    return false;
}

bool FLTCompactUnwindLookupSecondLevel(FLTCompactUnwindContext* context, uint64_t pc, FLTCompactUnwindResult* result) {
    // The page starts with its kind, so this word can be read before the rest of the layout is
    // known.
    uint32_t kind = 0;
    if (!readAt(FLTCompactUnwindGetSecondLevelData(context), &kind))
        return false;
    if (kind == pageKindCompressed) {
        FLTUnwindTrace("%s: Found a second level compressed header\n", __func__);
        return lookupSecondLevelCompressed(context, pc, result);
    }
    if (kind == pageKindRegular) {
        FLTUnwindTrace("%s: Found a second level regular header\n", __func__);
        FLTSDKLog("%s: Encountered a regular second-level page\n", "FLTCompactUnwindLookupSecondLevelRegular");
        return false;
    }
    FLTSDKLog("%s: Unrecognized header kind - unable to continue\n", __func__);
    return false;
}

bool FLTCompactUnwindLookup(FLTCompactUnwindContext* context, uint64_t pc, FLTCompactUnwindResult* result) {
    if (!FLTCompactUnwindLookupFirstLevel(context, pc)) {
        FLTSDKLog("%s: Unable to find pc in first level\n", __func__);
        return false;
    }
    FLTUnwindTrace("%s: Found first level (second => %u)\n", __func__, context->secondLevelPagesSectionOffset);
    if (!FLTCompactUnwindLookupSecondLevel(context, pc, result)) {
        FLTSDKLog("%s: Second-level PC lookup failed\n", __func__);
        return false;
    }
    return true;
}

// Performs one unwind step: takes pc from the cursor, looks up its encoding and replaces the
// cursor's registers with the caller's.
bool FLTCompactUnwindLookupAndCompute(FLTCompactUnwindContext* context, FLTUnwindContext* cursor) {
    const uint64_t pc = FLTThreadContextGetPC(&cursor->context);
    // Such a pc lies outside this image, so it is turned down without a log message.
    if (pc < context->loadAddress)
        return false;
    FLTCompactUnwindResult result;
    if (!FLTCompactUnwindLookup(context, pc, &result)) {
        FLTSDKLog("%s: Unable to lookup compact unwind for pc %p\n", __func__, asPointer(pc));
        return false;
    }
    if (!FLTCompactUnwindComputeRegisters(context, &result, cursor)) {
        FLTSDKLog("%s: Error: failed to compute registers\n", __func__);
        return false;
    }
    return true;
}

bool FLTCompactUnwindComputeRegisters(FLTCompactUnwindContext* context, const FLTCompactUnwindResult* result,
                                      FLTUnwindContext* cursor) {
    using namespace FLTCompactUnwindEncoding;
    if (!validCompactAddress(uint64_t(uintptr_t(context))) || !validCompactAddress(uint64_t(uintptr_t(result))) ||
        !validCompactAddress(uint64_t(uintptr_t(cursor)))) {
        FLTSDKLog("%s: Error: invalid inputs\n", __func__);
        return false;
    }
    FLTUnwindTrace("%s: Computing registers for encoding %x\n", __func__, result->encoding);
    // The mode bits decide how the remaining bits are read. The two frameless modes share one path
    // and differ only in where the stack size comes from.
    switch (result->encoding & modeMask) {
    case modeFrameBased:
        return FLTCompactUnwindBPFrame(cursor);
    case modeFramelessImmediate:
    case modeFramelessIndirect:
        return frameless(cursor, result->encoding, result->functionStart,
                         (result->encoding & modeMask) == modeFramelessIndirect);
    case modeDwarf:
        // In this mode the encoding holds no register layout, only an offset that tells the DWARF
        // unwinder where to look.
        return FLTCompactUnwindDwarfFrame(context, result->encoding & dwarfSectionOffsetMask, cursor);
    default:
        FLTSDKLog("%s: Invalid encoding %x\n", __func__, result->encoding);
        return false;
    }
}

// Gives pc relative to the first-level range, the unit the compressed entries use: load address
// 0x100000, range offset 0x2000 and pc 0x102050 give 0x50. As 0 means failure, a pc equal to the
// base is refused too.
uint64_t FLTCompactUnwindGetTargetAddress(const FLTCompactUnwindContext* context, uint64_t pc) {
    const uint64_t base = FLTCompactUnwindGetFunctionBase(context);
    if (pc <= base) {
        FLTSDKLog("%s: Error: PC is invalid\n", __func__);
        return 0;
    }
    return pc - base;
}

bool FLTCompactUnwindBPFrame(FLTUnwindContext* cursor) {
    const uint64_t frame = FLTThreadContextGetFramePointer(&cursor->context);
    // The frame pointer addresses a pair: the caller's saved frame pointer first, then the return
    // address.
    uint64_t record[2] = {0, 0};
    if (!validCompactAddress(frame) || !FLTUnwindMemoryRead(&cursor->memory, frame, record, sizeof(record))) {
        FLTSDKLog("%s: Error: failed to read memory at address %p\n", __func__, asPointer(frame));
        return false;
    }
    FLTThreadContextSetPC(&cursor->context, record[1]);
    FLTThreadContextSetFramePointer(&cursor->context, record[0]);
    // Computed from the old frame address, which is why that was kept in a local: the context's
    // frame pointer has just been overwritten.
    FLTThreadContextSetStackPointer(&cursor->context, FLTUnwindStackPointerFromFramePointer(frame));
    return true;
}

uint64_t FLTCompactUnwindGetIndexData(const FLTCompactUnwindContext* context) {
    return context->unwindInfo + context->unwindHeader.indexSectionOffset;
}

uint64_t FLTCompactUnwindGetCommonEncodingsArray(const FLTCompactUnwindContext* context) {
    return context->unwindInfo + context->unwindHeader.commonEncodingsArraySectionOffset;
}

// Meaningful only after a successful first-level lookup, which stores the page offset for the
// current pc.
uint64_t FLTCompactUnwindGetSecondLevelData(const FLTCompactUnwindContext* context) {
    return context->unwindInfo + context->secondLevelPagesSectionOffset;
}

// Counts from the load address, unlike the section offsets above, which count from the unwind
// info.
uint64_t FLTCompactUnwindGetFunctionBase(const FLTCompactUnwindContext* context) {
    return context->loadAddress + context->firstLevelFunctionOffset;
}

// Unpacks a mixed-radix number: the first digit has six choices, the next five, and so on, so with
// three registers the weights are 20, 4 and 1. For p = 47 the digits are 2, 1 and 3. They are
// positions among the free registers, not register numbers, and FLTCompactUnwindRemapRegisters
// resolves them.
bool FLTCompactUnwindDecompressPermutation(uint32_t p, uint32_t count, uint32_t permutation[6]) {
    std::memset(permutation, 0, 6 * sizeof(uint32_t));
    uint32_t r = 0;
    switch (count) {
    case 0: break;
    case 1: permutation[0] = p; break;
    case 2: permutation[0] = p / 5; permutation[1] = p % 5; break;
    case 3: permutation[0] = p / 20; permutation[1] = (p % 20) / 4; permutation[2] = p % 4; break;
    case 4:
        permutation[0] = p / 60; r = p % 60;
        permutation[1] = r / 12; r %= 12;
        permutation[2] = r / 3; permutation[3] = r % 3;
        break;
    case 5:
    // Six registers decode like five: once five are placed only one is left, so its digit is the 0
    // written by the memset.
    case 6:
        permutation[0] = p / 120; r = p % 120;
        permutation[1] = r / 24; r %= 24;
        permutation[2] = r / 6; r %= 6;
        permutation[3] = r / 2; permutation[4] = r % 2;
        break;
    default:
        FLTSDKLog("%s: Error: unhandled number of register permutations for encoding %x\n", __func__, p);
        return false;
    }
    return true;
}

// Each digit says how many still free registers to pass over, counting up from 1. Digits 2, 1, 3
// give register 3, then 2 out of 1, 2, 4, 5, 6, then 6 out of 1, 4, 5, 6.
bool FLTCompactUnwindRemapRegisters(const uint32_t permutation[6], uint32_t count, uint32_t registers[6]) {
    if (count > 6) {
        FLTSDKLog("%s: Error: invalid register number count %d\n", __func__, int32_t(count));
        return false;
    }
    // Seven places because registers count from 1; index 0 stays unused.
    bool taken[7] = {};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t skip = permutation[i];
        uint32_t number = 1;
        for (; number <= 6; ++number) {
            if (taken[number])
                continue;
            if (skip == 0)
                break;
            --skip;
        }
        // The digit asked for more free registers than remain. The 10-bit field can hold such
        // values: a single register with p = 6 would pass over all six.
        if (number > 6)
            return false;
        taken[number] = true;
        registers[i] = number;
    }
    return true;
}
