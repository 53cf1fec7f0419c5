#pragma once
// The guarded allocator: one anonymous mapping laid out as guard page, writable region,
// guard page, read-only region, guard page. Allocation moves a region's cursor by
// compare-and-swap (any thread, lock-free), aligned to 16 so that atomics and structures
// placed in it are aligned. Once protected, the read-only region is PROT_READ and every
// allocation falls back to malloc (logged).

#include <atomic>
#include <cstddef>
#include <cstdint>

struct FLTAllocatorRegion {
    size_t size = 0;
    uint8_t* start = nullptr;
    std::atomic<uint8_t*> cursor{nullptr};
};

struct FLTAllocator {
    uint8_t* base = nullptr;
    bool isProtected = false;
    FLTAllocatorRegion writable;
    FLTAllocatorRegion readonly;
};

enum FLTAllocationRegion { FLTAllocationReadonly = 0, FLTAllocationWritable = 1 };

FLTAllocator* FLTAllocatorCreate(size_t writableSize, size_t readableSize);
// Same, with the page size given (tests).
FLTAllocator* FLTAllocatorCreateWithPageSize(size_t writableSize, size_t readableSize, size_t pageSize);
void* FLTAllocatorSafeAllocate(FLTAllocator* allocator, size_t size, int region);
bool FLTAllocatorProtect(FLTAllocator* allocator);
void FLTAllocatorDestroy(FLTAllocator* allocator);
// Start and end of the three guard pages and the regions (tests).
size_t FLTAllocatorPageSize();
