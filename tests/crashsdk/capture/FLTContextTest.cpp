/*
 * Checks the building blocks of the crash context: the log formatter, the guarded allocator, the
 * metadata record, the crashed flag and the memory reads that report failure instead of faulting.
 * The formatter, the allocator layout and the memory reads are tried on files, regions and
 * mappings made by the tests themselves. The FLTContext tests use the one context of the process,
 * started through capturetest::reportDirectory(), so the flag they set is cleared again. Writes
 * that must fault happen in a forked child, whose exit status carries the result.
 */
#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTAllocator.h"
#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray formatted(const char* format, std::initializer_list<FLTLogArg> args) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    FLTSDKLogToDescriptor(file.handle(), format, args.begin(), args.size());
    // The formatter wrote through the raw descriptor and moved its offset to the end, so the file
    // is rewound before reading.
    file.seek(0);
    return file.readAll();
}

} // namespace

TEST(FLTSDKLog, FormatsItsFiveSpecifiersAndWritesOthersAsTheyStand) {
    // 4000000000 does not fit a signed int, so it shows that %u is not printed as a negative
    // number.
    EXPECT_EQ(formatted("%s: %d %u %x %p\n", {"f", -12, 4000000000u, 255u, reinterpret_cast<const void*>(0xdead)}),
              "f: -12 4000000000 ff 0xdead\n");
    // The unknown %zu is copied out and takes no argument, so "x" still reaches the second %s.
    EXPECT_EQ(formatted("%s %zu %s", {static_cast<const char*>(nullptr), "x"}), "(null) %zu x");
    EXPECT_EQ(formatted("100%% %llx", {}), "100%% %llx");
}

TEST(FLTAllocator, RegionsAreRoundedToPagesBetweenGuards) {
    FLTAllocator* allocator = FLTAllocatorCreateWithPageSize(FLTContextWritableSize, FLTContextReadonlySize, 4096);
    ASSERT_NE(allocator, nullptr);
    // Rounds up to whole pages: 5000 bytes would give (5000 + 4095) / 4096 = 2 pages, or 8192.
    const size_t writable = (FLTContextWritableSize + 4095) / 4096 * 4096;
    EXPECT_EQ(allocator->writable.size, writable);
    EXPECT_EQ(allocator->readonly.size, 20480u);
    // The layout is guard, writable region, guard, read-only region, guard, which is why each
    // region starts one page after whatever precedes it.
    EXPECT_EQ(allocator->writable.start, allocator->base + 4096);
    EXPECT_EQ(allocator->readonly.start, allocator->writable.start + writable + 4096);
    // A request of 3 bytes comes first, so the second block is aligned only if the allocator
    // rounds up and does not pack.
    void* first = FLTAllocatorSafeAllocate(allocator, 3, FLTAllocationWritable);
    void* second = FLTAllocatorSafeAllocate(allocator, 8, FLTAllocationWritable);
    EXPECT_EQ(uintptr_t(first) % 16, 0u);
    EXPECT_EQ(uintptr_t(second) % 16, 0u);
    // 7 names neither region, and the answer is a null pointer, not a fallback to one of them.
    EXPECT_EQ(FLTAllocatorSafeAllocate(allocator, 8, 7), nullptr);
}

TEST(FLTAllocator, AWriteIntoAGuardPageKillsTheProcess) {
    FLTAllocator* allocator = FLTAllocatorCreate(8192, 100);
    ASSERT_NE(allocator, nullptr);
    for (uint8_t* guard : {allocator->base, allocator->writable.start + allocator->writable.size,
                           allocator->readonly.start + allocator->readonly.size}) {
        // The fault has to end a child and not the test run. If the write went through, the child
        // would exit with 0 and the check for SIGSEGV would fail.
        const pid_t child = ::fork();
        if (child == 0) {
            *static_cast<volatile uint8_t*>(guard) = 1;
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    }
}

TEST(FLTContext, AllocationAfterProtectionFallsBackAndIsLogged) {
    capturetest::reportDirectory();
    ASSERT_TRUE(FLTContextIsInitialized());
    void* late = FLTAllocatorSafeAllocate(FLTContextGlobal.allocator, 32, FLTAllocationReadonly);
    ASSERT_NE(late, nullptr);
    const FLTAllocatorRegion& region = FLTContextGlobal.allocator->readonly;
    // The block comes from malloc and lies outside the region, which is what makes the free below
    // correct.
    EXPECT_FALSE(late >= region.start && late < region.start + region.size);
    std::free(late);
    EXPECT_TRUE(capturetest::sdkLog().contains("Allocator already protected, falling back to malloc"));
}

TEST(FLTContext, MetadataNamesTheRunAndTheExecutable) {
    const QByteArray metadata = capturetest::readAll(capturetest::reportDirectory() + QStringLiteral("/metadata.clsrecord"));
    EXPECT_TRUE(metadata.startsWith("{\"identity\":{\"generator\":\"Faultline Mac SDK/3.7.0\",\"build_version\":\"102\""));
    EXPECT_TRUE(metadata.contains("\"session_id\":\"test\""));
    EXPECT_TRUE(metadata.contains("{\"executable\":{\"architecture\":\"x86_64\",\"uuid\":\""));
}

TEST(FLTContext, CrashedFlagIsSetOnce) {
    capturetest::reportDirectory();
    // The call returns the state from before it sets the flag, so the first caller gets false and
    // later ones true.
    EXPECT_FALSE(FLTContextMarkAndCheckIfCrashed());
    EXPECT_TRUE(FLTContextMarkAndCheckIfCrashed());
    // Clears the flag, since the context is shared with whatever else runs in this process.
    FLTContextGlobal.writable->crashed.store(false);
}

TEST(FLTReadMemory, ReadsWhatIsMappedAndRefusesTheRest) {
    auto* pages = static_cast<char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ::mprotect(pages + 4096, 4096, PROT_NONE);
    char* tail = pages + 4096 - 4;
    // Four bytes with the terminator, so the string fills exactly what is left of the readable
    // page.
    std::memcpy(tail, "abc", 4); // ends right before the inaccessible page
    const char* checked = nullptr;
    EXPECT_TRUE(FLTReadString(tail, &checked, 256));
    EXPECT_EQ(checked, tail);
    std::memcpy(tail, "abcd", 4); // runs into it
    EXPECT_FALSE(FLTReadString(tail, &checked, 256));
    // The limit of 4 is reached before the inaccessible page, so the read succeeds although no
    // terminator was found.
    EXPECT_TRUE(FLTReadString(tail, &checked, 4)); // no further than asked
    char copy[8] = {};
    EXPECT_TRUE(FLTReadMemory(tail, copy, 4));
    EXPECT_EQ(std::string(copy, 4), "abcd");
    // Only 4 of the 8 bytes are readable, and a partly readable range counts as a failure.
    EXPECT_FALSE(FLTReadMemory(tail, copy, 8));
    EXPECT_FALSE(FLTReadMemory(reinterpret_cast<const void*>(16), copy, 1));
    ::munmap(pages, 8192);
}

// A prefix read copies whole pages up to the first one that cannot be read, into the
// destinations in order.
TEST(FLTReadMemory, PrefixReadsStopAtTheFirstUnreadablePage) {
    auto* pages = static_cast<uint8_t*>(::mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // 7 is odd, so 256 neighbouring bytes all differ and a copy shifted by a few bytes would show.
    for (size_t i = 0; i < 3 * 4096; ++i)
        pages[i] = uint8_t(i * 7);
    ::mprotect(pages + 2 * 4096, 4096, PROT_NONE);
    struct Case {
        size_t offset;
        size_t first;  // bytes the first destination holds
        size_t second; // and the second
        size_t copied;
    } cases[] = {
        {0, 4096, 4096, 8192},       // two readable pages, one destination each
        {0, 6000, 6000, 8192},       // the second destination is cut by the unreadable page
        {100, 8192, 0, 8192 - 100},  // from inside a page
        {4000, 50, 50, 100},         // across a page boundary, both readable
        {8192 - 8, 8, 8, 8},         // the last word before the unreadable page
        {8192, 16, 0, 0},            // nothing readable
    };
    for (const Case& c : cases) {
        // The spare byte gives even an empty destination real storage, and 0xEE marks bytes that
        // were not written.
        std::vector<uint8_t> first(c.first + 1, 0xEE), second(c.second + 1, 0xEE);
        const iovec destinations[2] = {{first.data(), c.first}, {second.data(), c.second}};
        const size_t copied = FLTReadMemoryPrefix(pages + c.offset, destinations, c.second ? 2 : 1);
        EXPECT_EQ(copied, c.copied) << c.offset;
        // Joins the destinations by capacity, without the spare bytes. For two of 6000 the first
        // is filled, the second gets 8192 - 6000 = 2192 bytes, and joined[8192] must still be
        // 0xEE.
        std::vector<uint8_t> joined(first.begin(), first.begin() + long(c.first));
        joined.insert(joined.end(), second.begin(), second.begin() + long(c.second));
        EXPECT_EQ(std::memcmp(joined.data(), pages + c.offset, copied), 0) << c.offset;
        EXPECT_EQ(copied < joined.size() ? joined[copied] : 0xEE, 0xEE) << c.offset; // nothing past the copy
    }
    EXPECT_EQ(FLTReadMemoryPrefix(reinterpret_cast<const void*>(16), nullptr, 0), 0u);
    ::munmap(pages, 3 * 4096);
}

// The reads keep this process's ID: a child made without fork's handlers must still read
// its own memory, not its parent's.
TEST(FLTReadMemory, AChildMadeWithoutForkHandlersReadsItsOwnMemory) {
    static uint64_t marker = 1;
    uint64_t seen = 0;
    ASSERT_TRUE(FLTReadMemory(&marker, &seen, sizeof(seen))); // the parent's ID is kept now
    ASSERT_EQ(seen, 1u);
    // _Fork skips the handlers registered with pthread_atfork, so nothing registered there can
    // renew the kept ID.
    const pid_t child = ::_Fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write changes only the child's copy of the page. Reading 1 here would mean that the
        // value came from the parent.
        marker = 2;
        uint64_t value = 0;
        const bool read = FLTReadMemory(&marker, &value, sizeof(value));
        ::_exit(read && value == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(FLTReadMemory(&marker, &seen, sizeof(seen)) && seen == 1u); // and the parent its own
}
