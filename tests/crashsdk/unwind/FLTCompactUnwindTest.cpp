/*
 * Checks compact unwinding in two halves: finding the encoding for a PC in a Mach-O fixture's
 * __unwind_info, and turning an encoding into the caller's registers. The fixture is read into
 * memory and its header address serves as the load address, so PCs, section and code bytes share
 * one base. The register tests lay out a fake stack, run an encoding on a zeroed cursor and
 * compare the PC, stack pointer and frame pointer that come out.
 */
#include "../capture/CaptureTestSupport.h"

#include "crashsdk/keel/FLTMachO.h"
#include "crashsdk/unwind/FLTCompactUnwind.h"
#include "crashsdk/unwind/FLTUnwind.h"
#include "tests/support/TestPaths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Function offsets in the fixture (llvm-objdump --macho --unwind-info).
constexpr uint32_t framebased = 0x310, leaf = 0x320, pushes = 0x330, bigstack = 0x350, allsix = 0x370, last = 0x390;
constexpr uint32_t textEnd = 0x39e;

// The fixture in memory, with its __unwind_info found.
struct Fixture {
    QByteArray bytes;
    uint64_t load = 0;
    uint64_t unwindInfo = 0;

    // If the file can't be opened both addresses stay 0, which the first test asserts against
    // before it looks anything up.
    Fixture() {
        QFile file(qvtest::path(QV_CRASHSDK_FIXTURES "/compact-unwind.dylib"));
        if (!file.open(QIODevice::ReadOnly))
            return;
        bytes = file.readAll();
        FLTMachOEnumerateSlices(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                                [this](FLTMachOSlice& slice) {
            const uint8_t* data = nullptr;
            if (FLTMachOSliceGetSectionData(slice, "__TEXT", "__unwind_info", &data)) {
                load = uint64_t(uintptr_t(slice.header));
                unwindInfo = uint64_t(uintptr_t(data));
            }
        });
    }
    // unwindInfo - load is the section's offset in the slice and is used as an offset into the
    // file, so the slice has to begin where the file does. Each Fixture reads its own copy, so a
    // patch doesn't reach the others.
    void patch32(uint64_t sectionOffset, uint32_t value) {
        std::memcpy(bytes.data() + (unwindInfo - load) + sectionOffset, &value, 4);
    }
    // False means either that the header was refused or that no function was found for the PC; the
    // caller can't tell which.
    bool lookup(uint64_t pc, FLTCompactUnwindResult* result) {
        FLTCompactUnwindContext context;
        return FLTCompactUnwindInit(&context, unwindInfo, 0, load) && FLTCompactUnwindLookup(&context, pc, result);
    }
};

qsizetype count(const QByteArray& text, const char* needle) {
    return text.count(needle);
}

} // namespace

TEST(FLTCompactUnwind, LooksUpEveryFunctionOfTheFixture) {
    Fixture fixture;
    ASSERT_NE(fixture.unwindInfo, 0u);
    struct Case {
        uint32_t function;
        uint32_t end;
        uint32_t encoding; // 0: not found
    };
    // The top byte holds the mode. In 0x02060c0a, mode 2 is followed by a stack size of 6 words,
    // then 3 saved registers (0x0c0a >> 10) and permutation 0x0a.
    const Case cases[] = {
        {framebased, leaf, 0x01000000}, {leaf, pushes, 0},           {pushes, bigstack, 0x02060c0a},
        {bigstack, allsix, 0x03056804}, {allsix, last, 0x02071800},
        // The page's last function ends where the next first-level entry begins.
        {last, textEnd, 0x02040000},
    };
    for (const Case& c : cases) {
        FLTCompactUnwindResult result;
        // The 3 puts the PC inside the function, as a return address would be; even the shortest
        // one, last, is 14 bytes long.
        const bool found = fixture.lookup(fixture.load + c.function + 3, &result);
        EXPECT_EQ(found, c.encoding != 0) << std::hex << c.function;
        if (!found)
            continue;
        EXPECT_EQ(result.encoding, c.encoding) << std::hex << c.function;
        EXPECT_EQ(result.functionStart, fixture.load + c.function);
        EXPECT_EQ(result.functionEnd, fixture.load + c.end);
    }
    FLTCompactUnwindResult result;
    // A PC at the first-level base is target 0, and is not found.
    EXPECT_FALSE(fixture.lookup(fixture.load + framebased, &result));
    // Function ends are exclusive, so the address right after the last function belongs to none.
    EXPECT_FALSE(fixture.lookup(fixture.load + textEnd, &result));
}

TEST(FLTCompactUnwind, RegularPagesAndShortIndexesFindNothing) {
    capturetest::reportDirectory();
    Fixture regular;
    regular.patch32(0x4c, 2); // the page's kind
    FLTCompactUnwindResult result;
    EXPECT_FALSE(regular.lookup(regular.load + pushes + 3, &result));
    EXPECT_TRUE(capturetest::sdkLog().contains("Encountered a regular second-level page"));

    Fixture shortIndex;
    // The last first-level entry only marks where the covered range ends, so a count of 1 leaves
    // no entry with functions to search.
    shortIndex.patch32(24, 1); // the index count
    EXPECT_FALSE(shortIndex.lookup(shortIndex.load + pushes + 3, &result));

    Fixture badVersion;
    badVersion.patch32(0, 2);
    FLTCompactUnwindContext context;
    EXPECT_FALSE(FLTCompactUnwindInit(&context, badVersion.unwindInfo, 0, badVersion.load));
}

TEST(FLTCompactUnwind, OnlyTheFourModesAreValid) {
    capturetest::reportDirectory();
    FLTUnwindContext cursor{};
    FLTCompactUnwindContext context{};
    for (uint32_t mode = 0; mode < 16; ++mode) {
        if (mode >= 1 && mode <= 4)
            continue;
        FLTCompactUnwindResult result{mode << 24, 0x10000, 0x10010};
        EXPECT_FALSE(FLTCompactUnwindComputeRegisters(&context, &result, &cursor)) << mode;
    }
    // The line looked for is that of the last mode tried: 15 << 24 in hex, without its leading
    // zero.
    EXPECT_TRUE(capturetest::sdkLog().contains("Invalid encoding f000000"));
}

TEST(FLTCompactUnwind, FramelessEncodingsRestoreFromFakeStacks) {
    capturetest::reportDirectory();
    // Permutations that list rbp last among n registers (rbx = 1 … rbp = 6 in order),
    // so that n = 6 restores the frame pointer and n < 6 skips only the others.
    const uint32_t permutationAllInOrder = 0;
    // The n registers fill words 9 - n to 8, with the return address above them in word 9. For n =
    // 6, rbp is the last and comes from word 8, which holds 0xAB08; for a smaller n it keeps its
    // 0x5555.
    for (uint32_t n = 0; n <= 6; ++n) {
        std::vector<uint64_t> stack(16, 0);
        const uint32_t stackWords = 10;
        for (uint32_t i = 0; i < stackWords; ++i)
            stack[i] = 0xAB00 + i;
        stack[stackWords - 1] = 0x401234; // the return address
        FLTUnwindContext cursor{};
        FLTThreadContextSetStackPointer(&cursor.context, uint64_t(uintptr_t(stack.data())));
        FLTThreadContextSetFramePointer(&cursor.context, 0x5555);
        FLTCompactUnwindContext context{};
        const uint32_t encoding = FLTCompactUnwindEncoding::modeFramelessImmediate | (stackWords << 16) | (n << 10) |
                                  permutationAllInOrder;
        FLTCompactUnwindResult result{encoding, 0x400000, 0x401000};
        const QByteArray before = capturetest::sdkLog();
        ASSERT_TRUE(FLTCompactUnwindComputeRegisters(&context, &result, &cursor)) << n;
        // sdkLog() gives the log of earlier rounds too, so the messages of this round are what
        // follows the earlier length.
        const QByteArray added = capturetest::sdkLog().mid(before.size());
        EXPECT_EQ(FLTThreadContextGetPC(&cursor.context), 0x401234u) << n;
        EXPECT_EQ(FLTThreadContextGetStackPointer(&cursor.context), uint64_t(uintptr_t(stack.data() + stackWords))) << n;
        // The registers sit right below the return address, in permutation order.
        const bool hasRBP = n == 6;
        EXPECT_EQ(FLTThreadContextGetFramePointer(&cursor.context), hasRBP ? 0xAB08u : 0x5555u) << n;
        EXPECT_EQ(count(added, "skipping a restore of register"), qsizetype(hasRBP ? n - 1 : n)) << n;
    }
}

TEST(FLTCompactUnwind, PermutationsDecodeAsTheFormatPacksThem) {
    struct Case {
        uint32_t count;
        uint32_t permutation;
        std::vector<uint32_t> registers;
    };
    // Each digit of a permutation counts among the registers not used yet. For three registers
    // 0x0a is 0 * 20 + 2 * 4 + 2: register 1 first, then the third of 2, 3, 4, 5, 6, which is 4,
    // then the third of 2, 3, 5, 6, which is 5.
    const Case cases[] = {
        {1, 5, {6}},
        {2, 1 * 5 + 4, {2, 6}},               // r12, rbp
        {3, 0x0a, {1, 4, 5}},                 // the fixture's pushes: rbx, r14, r15
        {4, 0, {1, 2, 3, 4}},
        {6, 0, {1, 2, 3, 4, 5, 6}},
        {6, 119, {1, 6, 5, 4, 3, 2}},         // the last of the 120 the format packs
    };
    for (const Case& c : cases) {
        uint32_t decoded[6];
        uint32_t registers[6] = {};
        ASSERT_TRUE(FLTCompactUnwindDecompressPermutation(c.permutation, c.count, decoded));
        ASSERT_TRUE(FLTCompactUnwindRemapRegisters(decoded, c.count, registers));
        EXPECT_EQ(std::vector<uint32_t>(registers, registers + c.count), c.registers) << c.count << " " << c.permutation;
    }
    // There are six registers to permute, so a count of 7 has no decoding.
    uint32_t decoded[6];
    EXPECT_FALSE(FLTCompactUnwindDecompressPermutation(0, 7, decoded));
}

TEST(FLTCompactUnwind, IndirectStackSizeComesFromTheSublInstruction) {
    Fixture fixture;
    // bigstack: push rbp; push rbx; sub $70008, %rsp; the encoding's offset points at the
    // immediate, and its adjust adds the three words pushed around it.
    std::vector<uint64_t> stack(70032 / 8 + 4, 0);
    // The frame is 70008 + 3 * 8 = 70032 bytes, or 8754 words: the return address is word 8753,
    // and rbp, pushed first, is word 8752.
    stack[70032 / 8 - 1] = 0x401234;
    stack[70032 / 8 - 2] = 0xF00D; // rbp
    FLTUnwindContext cursor{};
    FLTThreadContextSetStackPointer(&cursor.context, uint64_t(uintptr_t(stack.data())));
    FLTCompactUnwindContext context{};
    // The 5 in 0x03056804 is the immediate's offset: one byte for each push and three before the
    // immediate of the sub. The start address must be the fixture's real one, because the size is
    // read from the code there.
    FLTCompactUnwindResult result{0x03056804, fixture.load + bigstack, fixture.load + allsix};
    ASSERT_TRUE(FLTCompactUnwindComputeRegisters(&context, &result, &cursor));
    EXPECT_EQ(FLTThreadContextGetPC(&cursor.context), 0x401234u);
    EXPECT_EQ(FLTThreadContextGetFramePointer(&cursor.context), 0xF00Du);
    EXPECT_EQ(FLTThreadContextGetStackPointer(&cursor.context), uint64_t(uintptr_t(stack.data())) + 70032);
}
