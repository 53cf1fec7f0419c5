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

#include <sys/mman.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray formatted(const char* format, std::initializer_list<FLTLogArg> args) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    FLTSDKLogToDescriptor(file.handle(), format, args.begin(), args.size());
    file.seek(0);
    return file.readAll();
}

} // namespace

TEST(FLTSDKLog, FormatsItsFiveSpecifiersAndWritesOthersAsTheyStand) {
    EXPECT_EQ(formatted("%s: %d %u %x %p\n", {"f", -12, 4000000000u, 255u, reinterpret_cast<const void*>(0xdead)}),
              "f: -12 4000000000 ff 0xdead\n");
    EXPECT_EQ(formatted("%s %zu %s", {static_cast<const char*>(nullptr), "x"}), "(null) %zu x");
    EXPECT_EQ(formatted("100%% %llx", {}), "100%% %llx");
}

TEST(FLTAllocator, RegionsAreRoundedToPagesBetweenGuards) {
    FLTAllocator* allocator = FLTAllocatorCreateWithPageSize(FLTContextWritableSize, FLTContextReadonlySize, 4096);
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(allocator->writable.size, 548864u);
    EXPECT_EQ(allocator->readonly.size, 20480u);
    EXPECT_EQ(allocator->writable.start, allocator->base + 4096);
    EXPECT_EQ(allocator->readonly.start, allocator->writable.start + 548864 + 4096);
    void* first = FLTAllocatorSafeAllocate(allocator, 3, FLTAllocationWritable);
    void* second = FLTAllocatorSafeAllocate(allocator, 8, FLTAllocationWritable);
    EXPECT_EQ(uintptr_t(first) % 16, 0u);
    EXPECT_EQ(uintptr_t(second) % 16, 0u);
    EXPECT_EQ(FLTAllocatorSafeAllocate(allocator, 8, 7), nullptr);
}

TEST(FLTAllocator, AWriteIntoAGuardPageKillsTheProcess) {
    FLTAllocator* allocator = FLTAllocatorCreate(8192, 100);
    ASSERT_NE(allocator, nullptr);
    for (uint8_t* guard : {allocator->base, allocator->writable.start + allocator->writable.size,
                           allocator->readonly.start + allocator->readonly.size}) {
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
    EXPECT_FALSE(FLTContextMarkAndCheckIfCrashed());
    EXPECT_TRUE(FLTContextMarkAndCheckIfCrashed());
    FLTContextGlobal.writable->crashed.store(false);
}

TEST(FLTReadMemory, ReadsWhatIsMappedAndRefusesTheRest) {
    auto* pages = static_cast<char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ::mprotect(pages + 4096, 4096, PROT_NONE);
    char* tail = pages + 4096 - 4;
    std::memcpy(tail, "abc", 4); // ends right before the inaccessible page
    const char* checked = nullptr;
    EXPECT_TRUE(FLTReadString(tail, &checked, 256));
    EXPECT_EQ(checked, tail);
    std::memcpy(tail, "abcd", 4); // runs into it
    EXPECT_FALSE(FLTReadString(tail, &checked, 256));
    EXPECT_TRUE(FLTReadString(tail, &checked, 4)); // no further than asked
    char copy[8] = {};
    EXPECT_TRUE(FLTReadMemory(tail, copy, 4));
    EXPECT_EQ(std::string(copy, 4), "abcd");
    EXPECT_FALSE(FLTReadMemory(tail, copy, 8));
    EXPECT_FALSE(FLTReadMemory(reinterpret_cast<const void*>(16), copy, 1));
    ::munmap(pages, 8192);
}
