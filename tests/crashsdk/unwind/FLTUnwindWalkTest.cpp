#include "../capture/CaptureTestSupport.h"
#include "UnwindChain.h"

#include "crashsdk/unwind/FLTUnwind.h"
#include "crashsdk/unwind/FLTUnwindRowCache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sys/mman.h>

using namespace unwindtest;

namespace {

std::vector<uint64_t> fromFrame1(const std::vector<uint64_t>& frames) {
    return frames.size() > 1 ? std::vector<uint64_t>(frames.begin() + 1, frames.end()) : std::vector<uint64_t>();
}

void expectSameWalks(const Walks& walks, size_t atLeast) {
    ASSERT_FALSE(walks.ours.empty());
    EXPECT_EQ(walks.ours.front(), walks.ourFirstPC); // frame 0 is the PC as it stands
    EXPECT_GE(walks.ours.size(), atLeast);
    EXPECT_EQ(fromFrame1(walks.ours), fromFrame1(walks.libunwind));
    EXPECT_EQ(fromFrame1(walks.ours), fromFrame1(walks.backtrace));
}

FLTThreadContext contextWith(uint64_t pc, uint64_t sp, uint64_t fp) {
    FLTThreadContext context{};
    FLTThreadContextSetPC(&context, pc);
    FLTThreadContextSetStackPointer(&context, sp);
    FLTThreadContextSetFramePointer(&context, fp);
    return context;
}

std::vector<uint64_t> walkFrom(const FLTThreadContext& context, size_t limit = 1000) {
    std::vector<uint64_t> frames;
    FLTUnwindContext cursor;
    if (!FLTUnwindContextInit(&cursor, &context))
        return frames;
    while (frames.size() < limit && FLTUnwindContextNextFrame(&cursor))
        frames.push_back(FLTUnwindContextGetPC(&cursor));
    return frames;
}

// The cursor after its second frame: the caller of the function the context stands in.
FLTUnwindContext callerOf(const FLTThreadContext& context) {
    FLTUnwindContext cursor;
    EXPECT_TRUE(FLTUnwindContextInit(&cursor, &context));
    EXPECT_TRUE(FLTUnwindContextNextFrame(&cursor));
    EXPECT_TRUE(FLTUnwindContextNextFrame(&cursor));
    return cursor;
}

uint64_t address(const void* pointer) {
    return uint64_t(uintptr_t(pointer));
}

uint64_t codeAddress(int (*function)(int), uint64_t offset) {
    return uint64_t(reinterpret_cast<uintptr_t>(function)) + offset;
}

// Not in any image, and never dereferenced.
constexpr uint64_t nowhere = 0x10000;

// Under AddressSanitizer, qsort and the signal path run through the sanitizer's runtime,
// whose frames libunwind, backtrace(3) and this walker each end or skip in their own way:
// the walks are compared in the builds a user runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool walksCrossSanitizerFrames = true;
#else
constexpr bool walksCrossSanitizerFrames = false;
#endif
constexpr const char* sanitizerFramesReason = "the sanitizer's interceptors are in the walk";

} // namespace

class FLTUnwindWalk : public ::testing::Test {
protected:
    void SetUp() override { capturetest::reportDirectory(); }
};

// Without frame pointers, through qsort and a queued slot, to a clean end at _start.
TEST_F(FLTUnwindWalk, MainThreadWalkEqualsLibunwindAndBacktrace) {
    if (walksCrossSanitizerFrames)
        GTEST_SKIP() << sanitizerFramesReason;
    expectSameWalks(walkThroughQsortAndSlot(20), 20);
}

// The same on a worker, to a clean end at the thread's start.
TEST_F(FLTUnwindWalk, WorkerWalkEqualsLibunwindAndBacktrace) {
    if (walksCrossSanitizerFrames)
        GTEST_SKIP() << sanitizerFramesReason;
    Walks walks;
    std::thread([&walks] { walks = walkThroughQsortAndSlot(20); }).join();
    expectSameWalks(walks, 20);
}

// Through the signal trampoline into the interrupted frame.
TEST_F(FLTUnwindWalk, WalkFromASignalHandlerEqualsLibunwind) {
    if (walksCrossSanitizerFrames)
        GTEST_SKIP() << sanitizerFramesReason;
    expectSameWalks(walkFromSignalHandler(), 5);
}

// A fault's PC is exact: a fault on a function's first byte is looked up in that function
// (not in the one before), and a rule that starts at the faulting instruction holds.
TEST_F(FLTUnwindWalk, TheFirstFrameIsLookedUpAtItsOwnPC) {
    const uint64_t returnAddress = codeAddress(qvtest_push_rbx, 3);
    uint64_t stack[40] = {};
    stack[0] = returnAddress;
    FLTUnwindContext caller = callerOf(contextWith(codeAddress(qvtest_after_noreturn, 0), address(stack), 0));
    EXPECT_EQ(FLTUnwindContextGetPC(&caller), returnAddress);
    EXPECT_EQ(FLTUnwindGetStackPointer(&caller), address(stack + 1));

    stack[0] = 0xB0B; // rbx, pushed by the first instruction
    stack[1] = returnAddress;
    caller = callerOf(contextWith(codeAddress(qvtest_push_rbx, 1), address(stack), 0));
    EXPECT_EQ(FLTUnwindContextGetPC(&caller), returnAddress);
    EXPECT_EQ(FLTUnwindGetStackPointer(&caller), address(stack + 2));
    EXPECT_EQ(uint64_t(caller.context.gregs[REG_RBX]), 0xB0Bu);
}

// A call through a null or wild pointer stands on no code: frame 0 is where it stands,
// and its caller is the return address the call left at SP (as gdb finds it), whose frame
// the caller's own rules then unwind from just above that slot.
TEST_F(FLTUnwindWalk, ACallToNoCodeKeepsItsFrameAndFindsItsCaller) {
    const uint64_t returnAddress = codeAddress(qvtest_push_rbx, 3);
    // The return address, then the caller's frame: its saved rbx and a return address of 0
    // (the end of the stack).
    uint64_t stack[4] = {returnAddress, 0xB0B, 0, 0};
    for (const uint64_t pc : {uint64_t(0), uint64_t(0x800), nowhere}) {
        SCOPED_TRACE(pc);
        EXPECT_EQ(walkFrom(contextWith(pc, address(stack), 0)), (std::vector<uint64_t>{pc, returnAddress}));
        const FLTUnwindContext caller = callerOf(contextWith(pc, address(stack), 0));
        EXPECT_EQ(FLTUnwindGetStackPointer(&caller), address(stack + 1));
    }
    // No return address at SP: the frame stands alone. An invalid SP gives nothing.
    uint64_t empty[4] = {};
    EXPECT_EQ(walkFrom(contextWith(0, address(empty), 0)), std::vector<uint64_t>{0});
    EXPECT_EQ(walkFrom(contextWith(nowhere, address(empty), 0)), std::vector<uint64_t>{nowhere}); // FP 0 ends
    EXPECT_TRUE(walkFrom(contextWith(nowhere, 0x800, 0)).empty());
    EXPECT_TRUE(walkFrom(contextWith(0, 0, 0)).empty()); // a thread whose state could not be read
}

// Code without tables is walked by its frame pointers, at most 512 frames.
TEST_F(FLTUnwindWalk, FramePointerChainsStopAt512Frames) {
    std::vector<uint64_t> records(2 * 700);
    for (size_t i = 0; i + 1 < 700; ++i) {
        records[2 * i] = address(&records[2 * (i + 1)]);
        records[2 * i + 1] = nowhere + 16 * (i + 1);
    }
    const std::vector<uint64_t> frames = walkFrom(contextWith(nowhere, address(records.data()), address(records.data())));
    ASSERT_EQ(frames.size(), 512u);
    EXPECT_EQ(frames[0], nowhere);
    EXPECT_EQ(frames[1], nowhere + 16);
    EXPECT_EQ(frames[511], nowhere + 16 * 511);
}

// Out of the crashing frame, a return address near the top of the stack is taken first
// even though the frame pointer belongs further up, and the caller's SP is just above the
// slot it was found in (as its return would leave it); an unreadable stack falls back to
// the frame pointer.
TEST_F(FLTUnwindWalk, TheFrameAfterTheCrashScansTheStack) {
    const uint64_t inImage = codeAddress(qvtest_push_rbx, 3);
    // The stack, then the frame record the frame pointer points at further up.
    uint64_t stack[8] = {0x1234, inImage, 0, 0, 0, nowhere + 0x100, 0, 0};
    const uint64_t* record = stack + 4;
    FLTUnwindContext caller = callerOf(contextWith(nowhere, address(stack), address(record)));
    EXPECT_EQ(FLTUnwindContextGetPC(&caller), inImage);
    EXPECT_EQ(FLTUnwindGetStackPointer(&caller), address(stack + 2));
    EXPECT_EQ(FLTThreadContextGetFramePointer(&caller.context), address(record));
    // The caller's own rules then read its return address above its saved rbx.
    stack[3] = codeAddress(qvtest_push_rbx, 4);
    EXPECT_EQ(walkFrom(contextWith(nowhere, address(stack), address(record)), 3),
              (std::vector<uint64_t>{nowhere, inImage, stack[3]}));

    void* unreadable = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    caller = callerOf(contextWith(nowhere, address(unreadable), address(record)));
    EXPECT_EQ(FLTUnwindContextGetPC(&caller), nowhere + 0x100);
    EXPECT_EQ(FLTUnwindGetStackPointer(&caller), address(record) + 16);
    ::munmap(unreadable, 4096);
}

TEST_F(FLTUnwindWalk, RegisteredWalkerServesTheCaptureSeam) {
    FLTUnwindRegister();
    uint64_t stack[4] = {};
    const FLTThreadContext context = contextWith(nowhere, address(stack), 0);
    FLTUnwindCursor cursor;
    ASSERT_TRUE(FLTUnwindInit(&cursor, &context));
    ASSERT_TRUE(FLTUnwindNextFrame(&cursor));
    EXPECT_EQ(FLTUnwindGetPC(&cursor), nowhere);
    EXPECT_FALSE(FLTUnwindNextFrame(&cursor));
}

// A walk keeps the rows it found for the next ones, which take them as they stand until
// the image table changes.
TEST_F(FLTUnwindWalk, WalksFromKeptRowsEqualTheFirst) {
    if (walksCrossSanitizerFrames)
        GTEST_SKIP() << sanitizerFramesReason;
    FLTUnwindRowCacheClear();
    const Walks first = walkThroughQsortAndSlot(20);
    expectSameWalks(first, 20);
    ASSERT_GT(first.ours.size(), 2u);
    const uint64_t lookedUp = first.ours[1] - 1; // a return address is looked up inside its call
    FLTUnwindRow row;
    EXPECT_TRUE(FLTUnwindRowCacheFind(lookedUp, FLTBinaryImageTableGeneration(), &row));

    expectSameWalks(walkThroughQsortAndSlot(20), 20);

    FLTBinaryImageTableChanged();
    EXPECT_FALSE(FLTUnwindRowCacheFind(lookedUp, FLTBinaryImageTableGeneration(), &row));
    expectSameWalks(walkThroughQsortAndSlot(20), 20);
}
