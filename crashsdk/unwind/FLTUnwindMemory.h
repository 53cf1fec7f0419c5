#pragma once
// The memory a walk reads (stack words, unwind tables, records), copied in blocks: one
// guarded read fills a block of several pages and later reads inside it are served from
// the copy. A guarded read costs a system call; a walk makes many small reads close
// together (the saved registers of neighbouring frames, a search table, records), so
// most of them come from a block read once.
//
// Crash path: no allocation, no lock. The blocks' bytes are one static area of the
// process (a cursor stays small enough for any thread's stack, the terminate handler
// walks on the throwing thread's own), claimed by a read without waiting: a read that
// finds the area in use (a walk on another thread, or the walk a crash interrupted on
// this one) reads directly, and a walk whose blocks another walk refilled since reads
// them again. Blocks are filled only through FLTReadMemoryPrefix (a page that cannot be
// read is never copied, and a read that reaches one fails as FLTReadMemory would), and
// hold what memory held when they were filled: a walk reads frames that stay still
// while it runs (a parked or crashed thread, or the walking thread's own callers).

#include <cstddef>
#include <cstdint>

constexpr size_t FLTUnwindMemoryBlockSize = 16 * 1024;
constexpr int FLTUnwindMemoryBlockCount = 4;
// Blocks filled by one read: a stack of a few dozen frames fits one fill.
constexpr int FLTUnwindMemoryBlocksPerFill = 2;

// One walk's view of the blocks. Zeroed (or Reset), it holds none.
struct FLTUnwindMemory {
    uint64_t walk = 0; // this walk's claim on the blocks; 0 until its first read
    uint32_t clock = 0;
    struct Block {
        uint64_t start = 0;  // a page start
        uint32_t length = 0; // bytes copied; 0 for an empty block
        uint32_t lastUse = 0;
    } blocks[FLTUnwindMemoryBlockCount];
};

// Starts a new walk's view: no blocks of an earlier walk are taken as this one's.
void FLTUnwindMemoryReset(FLTUnwindMemory* memory);

// Copies `length` bytes at `address` as FLTReadMemory does (false below 4096 or when any
// of them cannot be read), through the blocks; a null `memory` reads directly.
[[nodiscard]] bool FLTUnwindMemoryRead(FLTUnwindMemory* memory, uint64_t address, void* destination, size_t length);
