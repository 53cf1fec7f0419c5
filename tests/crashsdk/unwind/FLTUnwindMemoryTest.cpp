#include "crashsdk/unwind/FLTUnwindMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr size_t page = 4096;

// Pages of a known pattern, the last `unreadable` of them inaccessible.
class Pages {
public:
    Pages(size_t count, size_t unreadable) : size(count * page) {
        bytes = static_cast<uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 13 + i / page);
        ::mprotect(bytes + (count - unreadable) * page, unreadable * page, PROT_NONE);
    }
    ~Pages() { ::munmap(bytes, size); }
    uint64_t at(size_t offset) const { return uint64_t(uintptr_t(bytes + offset)); }

    uint8_t* bytes;
    size_t size;
};

std::unique_ptr<FLTUnwindMemory> emptyMemory() {
    auto memory = std::make_unique<FLTUnwindMemory>();
    FLTUnwindMemoryReset(memory.get());
    return memory;
}

} // namespace

// Reads in every shape (inside a block, across blocks and fills, far apart so that blocks
// are reused) give what the memory holds.
TEST(FLTUnwindMemory, ReadsThroughBlocksGiveTheMemory) {
    const size_t block = FLTUnwindMemoryBlockSize;
    Pages pages(24 * block / page, 0);
    auto memory = emptyMemory();
    struct Case {
        size_t offset;
        size_t length;
    } cases[] = {
        {8, 8}, {100, 3000}, {block - 4, 8}, {2 * block - 16, 40}, {0, 3 * block},
        {10 * block + 5, 9}, {20 * block, 8}, {15 * block + 3, 2 * block}, {5 * block, 8},
        {23 * block, block}, {8, 8}, // back where the first fill was, long evicted
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> copy(c.length, 0);
        ASSERT_TRUE(FLTUnwindMemoryRead(memory.get(), pages.at(c.offset), copy.data(), c.length)) << c.offset;
        EXPECT_EQ(std::memcmp(copy.data(), pages.bytes + c.offset, c.length), 0) << c.offset;
    }
}

// A read that reaches a page that cannot be read fails, as a guarded read does, whether
// or not its start was copied already; so does every read without blocks.
TEST(FLTUnwindMemory, UnreadablePagesFailTheReadsThatReachThem) {
    Pages pages(3, 1);
    auto memory = emptyMemory();
    uint64_t word = 0;
    for (FLTUnwindMemory* blocks : {memory.get(), static_cast<FLTUnwindMemory*>(nullptr)}) {
        EXPECT_TRUE(FLTUnwindMemoryRead(blocks, pages.at(2 * page - 8), &word, 8));
        EXPECT_EQ(std::memcmp(&word, pages.bytes + 2 * page - 8, 8), 0);
        EXPECT_FALSE(FLTUnwindMemoryRead(blocks, pages.at(2 * page - 4), &word, 8)); // runs into it
        EXPECT_FALSE(FLTUnwindMemoryRead(blocks, pages.at(2 * page), &word, 8));
        EXPECT_FALSE(FLTUnwindMemoryRead(blocks, 16, &word, 8));
        EXPECT_FALSE(FLTUnwindMemoryRead(blocks, ~uint64_t(0) - 3, &word, 8)); // wraps
    }
}

// Two walks by turns: each fill of one replaces the other's copies, which the other then
// reads again instead of taking the bytes for its own.
TEST(FLTUnwindMemory, WalksByTurnsEachReadTheirOwnMemory) {
    Pages first(8, 0);
    Pages second(8, 0);
    std::memset(second.bytes, 0x5A, second.size);
    auto one = emptyMemory();
    auto other = emptyMemory();
    for (size_t offset : {size_t(0), size_t(4096), size_t(100), size_t(30000)}) {
        uint64_t a = 0;
        uint64_t b = 0;
        ASSERT_TRUE(FLTUnwindMemoryRead(one.get(), first.at(offset), &a, 8));
        ASSERT_TRUE(FLTUnwindMemoryRead(other.get(), second.at(offset), &b, 8));
        EXPECT_EQ(std::memcmp(&a, first.bytes + offset, 8), 0) << offset;
        EXPECT_EQ(b, 0x5A5A5A5A5A5A5A5Aull) << offset;
    }
}
