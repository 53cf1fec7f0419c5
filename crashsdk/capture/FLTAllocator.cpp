/*
 * Hands out memory from two regions inside one guarded mapping and later makes one of them
 * read-only. Creation maps everything at once, turns three pages into guards and places the
 * FLTAllocator itself at the start of the read-only region, so protecting that region also freezes
 * the allocator's own fields. Allocation only moves a cursor forward; no block is given back
 * singly. Data meant to be read-only must therefore be allocated and filled in before
 * FLTAllocatorProtect.
 */
#include "crashsdk/capture/FLTAllocator.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t alignment = 16;

size_t alignUp(size_t value) {
    return (value + alignment - 1) & ~(alignment - 1);
}

void* allocateFromRegion(FLTAllocatorRegion& region, size_t size) {
    const size_t needed = alignUp(size);
    uint8_t* cursor = region.cursor.load();
    for (;;) {
        // The offset from the page-aligned start is rounded up, so the result is a multiple of 16
        // too. The limit is tested before the swap, so a refused request leaves the cursor where
        // it was.
        uint8_t* aligned = region.start + alignUp(size_t(cursor - region.start));
        if (size_t(aligned + needed - region.start) > region.size) {
            FLTSDKLog("%s: Unable to allocate sufficient memory, falling back to malloc\n", "FLTAllocatorSafeAllocateFromRegion");
            return std::malloc(size);
        }
        // A failed swap loads the current cursor, and the next turn computes from that.
        if (region.cursor.compare_exchange_weak(cursor, aligned + needed, std::memory_order_seq_cst))
            return aligned;
    }
}

bool guard(uint8_t* page, size_t pageSize, const char* message) {
    if (::mprotect(page, pageSize, PROT_NONE) == 0)
        return true;
    FLTSDKLog(message, "FLTAllocatorCreate", FLTStrError(errno));
    return false;
}

} // namespace

size_t FLTAllocatorPageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        FLTSDKLog("%s: sysconf failed while trying to get the page size\n", "FLTHostGetPageSize");
        return 4096;
    }
    return size_t(page);
}

FLTAllocator* FLTAllocatorCreate(size_t writableSize, size_t readableSize) {
    return FLTAllocatorCreateWithPageSize(writableSize, readableSize, FLTAllocatorPageSize());
}

FLTAllocator* FLTAllocatorCreateWithPageSize(size_t writableSize, size_t readableSize, size_t page) {
    // With 4096-byte pages, 100 bytes become one page and 4096 become two; 0 leaves the region
    // empty.
    const size_t writable = writableSize ? (writableSize / page + 1) * page : 0;
    // The extra 64 bytes make room for the FLTAllocator at the region's start.
    const size_t readonly = ((readableSize + 64) / page + 1) * page;
    const size_t total = 3 * page + writable + readonly;
    void* mapping = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (mapping == MAP_FAILED) {
        FLTSDKLog("%s: Mapping failed %s\n", __func__, FLTStrError(errno));
        return nullptr;
    }
    auto* base = static_cast<uint8_t*>(mapping);
    FLTSDKLog("%s: Mapping: %p %p %p, total: %zu K\n", __func__, base, base + page + writable, base + total);
    if (!guard(base, page, "%s: First guard protection failed %s\n") ||
        !guard(base + page + writable, page, "%s: Middle guard protection failed %s\n") ||
        !guard(base + 2 * page + writable + readonly, page, "%s: Last guard protection failed %s\n"))
        return nullptr;
    uint8_t* readonlyStart = base + 2 * page + writable;
    auto* allocator = new (readonlyStart) FLTAllocator;
    allocator->base = base;
    allocator->writable.size = writable;
    allocator->writable.start = base + page;
    allocator->writable.cursor = base + page;
    allocator->readonly.size = readonly;
    allocator->readonly.start = readonlyStart;
    allocator->readonly.cursor = readonlyStart + alignUp(sizeof(FLTAllocator));
    FLTSDKLog("%s: Allocator successfully created %p", __func__, allocator);
    return allocator;
}

void* FLTAllocatorSafeAllocate(FLTAllocator* allocator, size_t size, int region) {
    if (!allocator) {
        FLTSDKLog("%s: Allocator invalid, falling back to malloc\n", __func__);
        return std::malloc(size);
    }
    if (allocator->isProtected) {
        FLTSDKLog("%s: Allocator already protected, falling back to malloc\n", __func__);
        return std::malloc(size);
    }
    if (region == FLTAllocationReadonly)
        return allocateFromRegion(allocator->readonly, size);
    if (region == FLTAllocationWritable)
        return allocateFromRegion(allocator->writable, size);
    // An unknown region gets nullptr, not the malloc fallback of the other refusals.
    return nullptr;
}

bool FLTAllocatorProtect(FLTAllocator* allocator) {
    if (!allocator) {
        FLTSDKLog("%s: Invalid allocator", __func__);
        return false;
    }
    if (allocator->isProtected) {
        FLTSDKLog("%s: Write protection already enabled", __func__);
        return true;
    }
    // Set before mprotect, because the flag lies in the region that is about to become read-only:
    // storing it afterwards would fault.
    allocator->isProtected = true;
    return ::mprotect(allocator->readonly.start, allocator->readonly.size, PROT_READ) == 0;
}

void FLTAllocatorDestroy(FLTAllocator*) {}
