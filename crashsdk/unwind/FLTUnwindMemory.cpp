// Block copies of the memory a walk reads, in one static area claimed without waiting.
#include "crashsdk/unwind/FLTUnwindMemory.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint64_t pageSize = 4096;

using Block = FLTUnwindMemory::Block;

struct Area {
    std::atomic<uint64_t> holder{0};     // the walk reading or filling right now, 0 when free
    std::atomic<uint64_t> lastWalk{0};   // the walk whose copies the bytes hold
    alignas(64) uint8_t bytes[FLTUnwindMemoryBlockCount][FLTUnwindMemoryBlockSize];
};

Area area;
std::atomic<uint64_t> walks{0};

Block* blockHolding(FLTUnwindMemory* memory, uint64_t address) {
    for (Block& block : memory->blocks)
        if (block.length != 0 && address >= block.start && address - block.start < block.length)
            return &block;
    return nullptr;
}

// An empty block, else the one used longest ago; never `other`.
int leastRecentlyUsed(const FLTUnwindMemory* memory, int other) {
    int chosen = -1;
    for (int i = 0; i < FLTUnwindMemoryBlockCount; ++i) {
        if (i == other)
            continue;
        if (memory->blocks[i].length == 0)
            return i;
        if (chosen < 0 || memory->blocks[i].lastUse < memory->blocks[chosen].lastUse)
            chosen = i;
    }
    return chosen;
}

// Copies the pages from `address`'s page on into the least recently used blocks; the
// block that holds `address` afterwards, or null when its page cannot be read.
Block* fill(FLTUnwindMemory* memory, uint64_t address) {
    int chosen[FLTUnwindMemoryBlocksPerFill];
    iovec destinations[FLTUnwindMemoryBlocksPerFill];
    for (int i = 0; i < FLTUnwindMemoryBlocksPerFill; ++i) {
        chosen[i] = leastRecentlyUsed(memory, i > 0 ? chosen[0] : -1);
        memory->blocks[chosen[i]].length = 0;
        destinations[i] = {area.bytes[chosen[i]], FLTUnwindMemoryBlockSize};
    }
    const uint64_t start = address & ~(pageSize - 1);
    // The fill ends where the address space does.
    int count = FLTUnwindMemoryBlocksPerFill;
    while (count > 1 && start + uint64_t(count) * FLTUnwindMemoryBlockSize < start)
        --count;
    size_t copied = FLTReadMemoryPrefix(reinterpret_cast<const void*>(start), destinations, count);
    for (int i = 0; i < count && copied > 0; ++i) {
        Block& block = memory->blocks[chosen[i]];
        block.start = start + uint64_t(i) * FLTUnwindMemoryBlockSize;
        block.length = uint32_t(copied < FLTUnwindMemoryBlockSize ? copied : FLTUnwindMemoryBlockSize);
        block.lastUse = ++memory->clock;
        copied -= block.length;
    }
    return blockHolding(memory, address);
}

// Claims the area for this read; the walk's blocks are dropped when another walk has
// filled the area since this one last did.
bool claim(FLTUnwindMemory* memory) {
    if (memory->walk == 0)
        memory->walk = walks.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t free = 0;
    if (!area.holder.compare_exchange_strong(free, memory->walk, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    if (area.lastWalk.load(std::memory_order_relaxed) != memory->walk) {
        for (Block& block : memory->blocks)
            block = Block();
        area.lastWalk.store(memory->walk, std::memory_order_relaxed);
    }
    return true;
}

void release() {
    area.holder.store(0, std::memory_order_release);
}

bool readBlocks(FLTUnwindMemory* memory, uint64_t address, uint8_t* out, size_t length) {
    while (length > 0) {
        Block* block = blockHolding(memory, address);
        if (!block && !(block = fill(memory, address)))
            return false;
        block->lastUse = ++memory->clock;
        const size_t offset = size_t(address - block->start);
        const size_t part = length < block->length - offset ? length : block->length - offset;
        std::memcpy(out, area.bytes[block - memory->blocks] + offset, part);
        out += part;
        address += part;
        length -= part;
    }
    return true;
}

} // namespace

void FLTUnwindMemoryReset(FLTUnwindMemory* memory) {
    memory->walk = 0;
    memory->clock = 0;
    for (Block& block : memory->blocks)
        block = Block();
}

bool FLTUnwindMemoryRead(FLTUnwindMemory* memory, uint64_t address, void* destination, size_t length) {
    if (!memory)
        return FLTReadMemory(reinterpret_cast<const void*>(address), destination, length);
    if (address < pageSize || !destination || address + length < address)
        return false;
    if (!claim(memory))
        return FLTReadMemory(reinterpret_cast<const void*>(address), destination, length);
    const bool read = readBlocks(memory, address, static_cast<uint8_t*>(destination), length);
    release();
    return read;
}
