#pragma once
// The Mach-O compact unwind format (`__unwind_info`, version 1, x86-64): finding the
// entry that covers a program counter and applying its encoding to an unwind cursor.
// DWARF-mode encodings are handed to the call-frame interpreter (FLTDwarfUnwind.h).
//
// Linux images carry no such section; the parser serves Mach-O files read as bytes
// (`qvcfi`) and is kept whole for them. Crash path: no allocation, no lock; the section
// header, the index and the pages are read only through FLTReadMemory, and every
// address below 4096 counts as invalid. Failures are one "sdk.log" line each.

#include <cstdint>

struct FLTUnwindContext;

struct FLTCompactUnwindContext {
    uint64_t unwindInfo = 0;
    uint64_t ehFrame = 0;
    uint64_t loadAddress = 0;
    struct {
        uint32_t version;
        uint32_t commonEncodingsArraySectionOffset;
        uint32_t commonEncodingsArrayCount;
        uint32_t personalityArraySectionOffset;
        uint32_t personalityArrayCount;
        uint32_t indexSectionOffset;
        uint32_t indexCount;
    } unwindHeader = {};
    // The current first-level match.
    uint32_t firstLevelFunctionOffset = 0;
    uint32_t secondLevelPagesSectionOffset = 0;
    uint32_t lsdaIndexArraySectionOffset = 0;
    uint32_t firstLevelNextFunctionOffset = 0;
};

struct FLTCompactUnwindResult {
    uint32_t encoding = 0;
    uint64_t functionStart = 0;
    uint64_t functionEnd = 0; // exclusive
};

namespace FLTCompactUnwindEncoding {
constexpr uint32_t modeMask = 0x0F000000;
constexpr uint32_t modeFrameBased = 0x01000000;
constexpr uint32_t modeFramelessImmediate = 0x02000000;
constexpr uint32_t modeFramelessIndirect = 0x03000000;
constexpr uint32_t modeDwarf = 0x04000000;
constexpr uint32_t dwarfSectionOffsetMask = 0x00FFFFFF;
} // namespace FLTCompactUnwindEncoding

[[nodiscard]] bool FLTCompactUnwindInit(FLTCompactUnwindContext* context, uint64_t unwindInfo, uint64_t ehFrame,
                                        uint64_t loadAddress);
[[nodiscard]] bool FLTCompactUnwindLookup(FLTCompactUnwindContext* context, uint64_t pc,
                                          FLTCompactUnwindResult* result);
[[nodiscard]] bool FLTCompactUnwindLookupFirstLevel(FLTCompactUnwindContext* context, uint64_t pc);
[[nodiscard]] bool FLTCompactUnwindLookupSecondLevel(FLTCompactUnwindContext* context, uint64_t pc,
                                                     FLTCompactUnwindResult* result);
[[nodiscard]] bool FLTCompactUnwindLookupAndCompute(FLTCompactUnwindContext* context, FLTUnwindContext* cursor);
[[nodiscard]] bool FLTCompactUnwindComputeRegisters(FLTCompactUnwindContext* context,
                                                    const FLTCompactUnwindResult* result, FLTUnwindContext* cursor);
// Offset of `pc` from the current function base, or 0 when `pc` is not above it.
[[nodiscard]] uint64_t FLTCompactUnwindGetTargetAddress(const FLTCompactUnwindContext* context, uint64_t pc);
// The frame-based step: [FP] is the caller's FP, [FP + 8] the return address.
[[nodiscard]] bool FLTCompactUnwindBPFrame(FLTUnwindContext* cursor);

// Simple queries of the context.
[[nodiscard]] uint64_t FLTCompactUnwindGetIndexData(const FLTCompactUnwindContext* context);
[[nodiscard]] uint64_t FLTCompactUnwindGetCommonEncodingsArray(const FLTCompactUnwindContext* context);
[[nodiscard]] uint64_t FLTCompactUnwindGetSecondLevelData(const FLTCompactUnwindContext* context);
[[nodiscard]] uint64_t FLTCompactUnwindGetFunctionBase(const FLTCompactUnwindContext* context);

// The frameless encodings' pieces, exposed for tests as tables.
// Decodes the register permutation into `slots` (six entries, zeroed first).
[[nodiscard]] bool FLTCompactUnwindDecompressPermutation(uint32_t permutation, uint32_t count, uint32_t slots[6]);
// Turns permutation slots into register numbers 1 (rbx) to 6 (rbp).
[[nodiscard]] bool FLTCompactUnwindRemapRegisters(const uint32_t slots[6], uint32_t count, uint32_t registers[6]);
