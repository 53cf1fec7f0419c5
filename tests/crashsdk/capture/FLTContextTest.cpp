#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTAllocator.h"
#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

#include <cstdlib>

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
