#pragma once
// The memory a walk reads (stack words, unwind tables, records), copied in blocks: one
// guarded read fills a block of several pages and later reads inside it are served from
// the copy. A guarded read costs system calls; a walk makes many small reads close
// together (the saved registers of neighbouring frames, a search table, records), so
// most of them come from a block read once.
//
// Crash path: no allocation, no lock. The blocks live in the walk's cursor, are filled
// only through FLTReadMemoryPrefix (a page that cannot be read is never copied, and a
// read that reaches one fails as FLTReadMemory would), and hold what memory held when
// they were filled: a walk reads frames that stay still while it runs (a parked or
// crashed thread, or the walking thread's own callers). One walk, one thread.

#include <cstddef>
#include <cstdint>

constexpr size_t FLTUnwindMemoryBlockSize = 16 * 1024;
constexpr int FLTUnwindMemoryBlockCount = 4;
// Blocks filled by one read: a stack of a few dozen frames fits one fill.
constexpr int FLTUnwindMemoryBlocksPerFill = 2;

struct FLTUnwindMemory {
    uint32_t clock = 0;
    struct Block {
        uint64_t start = 0;  // a page start
        uint32_t length = 0; // bytes copied; 0 for an empty block
        uint32_t lastUse = 0;
    } blocks[FLTUnwindMemoryBlockCount];
    // Last, and never zeroed: only the copied part of a block is read.
    alignas(16) uint8_t bytes[FLTUnwindMemoryBlockCount][FLTUnwindMemoryBlockSize];
};

// Empties the blocks (the bytes are left as they are).
void FLTUnwindMemoryReset(FLTUnwindMemory* memory);

// Copies `length` bytes at `address` as FLTReadMemory does (false below 4096 or when any
// of them cannot be read), through `memory`'s blocks; a null `memory` reads directly.
[[nodiscard]] bool FLTUnwindMemoryRead(FLTUnwindMemory* memory, uint64_t address, void* destination, size_t length);
