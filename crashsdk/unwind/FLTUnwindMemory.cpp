// Block copies of the memory a walk reads.
#include "crashsdk/unwind/FLTUnwindMemory.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cstring>

namespace {

constexpr uint64_t pageSize = 4096;

using Block = FLTUnwindMemory::Block;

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
        destinations[i] = {memory->bytes[chosen[i]], FLTUnwindMemoryBlockSize};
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

} // namespace

void FLTUnwindMemoryReset(FLTUnwindMemory* memory) {
    memory->clock = 0;
    for (Block& block : memory->blocks)
        block = Block();
}

bool FLTUnwindMemoryRead(FLTUnwindMemory* memory, uint64_t address, void* destination, size_t length) {
    if (!memory)
        return FLTReadMemory(reinterpret_cast<const void*>(address), destination, length);
    if (address < pageSize || !destination || address + length < address)
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    while (length > 0) {
        Block* block = blockHolding(memory, address);
        if (!block && !(block = fill(memory, address)))
            return false;
        block->lastUse = ++memory->clock;
        const size_t offset = size_t(address - block->start);
        const size_t part = length < block->length - offset ? length : block->length - offset;
        std::memcpy(out, memory->bytes[block - memory->blocks] + offset, part);
        out += part;
        address += part;
        length -= part;
    }
    return true;
}
