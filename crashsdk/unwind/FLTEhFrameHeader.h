#pragma once
// `.eh_frame_hdr`, the search table that ELF linkers put beside `.eh_frame`: the FDE
// that covers a program counter in O(log n) guarded reads (through a walk's memory
// blocks when given). Crash path.

#include "crashsdk/unwind/FLTUnwindMemory.h"

#include <cstdint>

struct FLTEhFrameHeader {
    uint64_t header = 0;  // where the section is mapped
    uint64_t ehFrame = 0; // where `.eh_frame` is mapped
    uint64_t table = 0;   // the first (initial location, FDE) pair
    uint64_t count = 0;
};

[[nodiscard]] bool FLTEhFrameHeaderRead(uint64_t header, FLTEhFrameHeader* out, FLTUnwindMemory* memory = nullptr);
// The FDE of the last entry whose initial location is at or below `pc` (its range is
// the caller's to check).
[[nodiscard]] bool FLTEhFrameHeaderFindFDE(const FLTEhFrameHeader* header, uint64_t pc, uint64_t* fde,
                                           FLTUnwindMemory* memory = nullptr);
