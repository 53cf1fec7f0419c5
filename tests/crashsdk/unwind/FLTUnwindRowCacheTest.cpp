/*
 * Tests the short form of an unwind row and the cache that keeps such rows by PC and generation. A
 * full DWARF state is turned into a row if it is plain enough, and applying that row must move a
 * cursor just as the full state does. The cache is one store shared by the threads of the process,
 * so its tests clear it before they start and again before they end. The last test lets writers
 * and readers meet on a single key.
 */
#include "crashsdk/unwind/FLTUnwind.h"
#include "crashsdk/unwind/FLTUnwindRowCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// CFA = rsp + 32; the return address at CFA - 8, rbx at CFA - 16, rbp = rdx.
FLTDwarfState plainRow() {
    // Zeroed rules mean unchanged, so the three registers set below are the only ones with a rule.
    FLTDwarfState state{};
    state.cfaRegister = FLTDwarfRegisterSP;
    state.cfaOffset = 32;
    state.registers[FLTDwarfRegisterRA] = {FLTDwarfRegisterAtCFAOffset, uint64_t(-8), nullptr};
    state.registers[3] = {FLTDwarfRegisterAtCFAOffset, uint64_t(-16), nullptr};
    state.registers[6] = {FLTDwarfRegisterInRegister, 1, nullptr};
    return state;
}

// Returns void because ASSERT_TRUE needs it. A failure leaves this helper but not the test that
// called it.
void setRegister(FLTThreadContext* context, uint64_t number, uint64_t value) {
    ASSERT_TRUE(FLTDwarfUnwindSetRegisterValue(context, number, value));
}

// Field by field: the padding between the fields holds whatever the stack held.
bool sameRow(const FLTUnwindRow& a, const FLTUnwindRow& b) {
    // The count is checked against FLTUnwindRowMaxRules before the loop, so a row with a damaged
    // count counts as different instead of being indexed past its rules.
    if (a.cfaRegister != b.cfaRegister || a.signalFrame != b.signalFrame || a.count != b.count ||
        a.cfaOffset != b.cfaOffset || a.count > FLTUnwindRowMaxRules)
        return false;
    for (int i = 0; i < a.count; ++i) {
        const FLTUnwindRow::Rule& x = a.rules[i];
        const FLTUnwindRow::Rule& y = b.rules[i];
        if (x.number != y.number || x.location != y.location || x.value != y.value)
            return false;
    }
    return true;
}

} // namespace

TEST(FLTUnwindRow, OnlyPlainRowsHaveACompactForm) {
    // A length byte of 1 and one opcode, so e + 2 in the cases is the end of the block.
    const uint8_t expression[] = {1, 0x30};
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the expression's
        // address is passed in as an argument.
        void (*change)(FLTDwarfState*, const uint8_t*);
        bool compact;
    } cases[] = {
        {"plain", [](FLTDwarfState*, const uint8_t*) {}, true},
        {"undefined return address", [](FLTDwarfState* s, const uint8_t*) { s->registers[16] = {FLTDwarfRegisterUndefined, 0, nullptr}; }, true},
        {"val_offset", [](FLTDwarfState* s, const uint8_t*) { s->registers[12] = {FLTDwarfRegisterCFAOffset, 8, nullptr}; }, true},
        {"CFA expression", [](FLTDwarfState* s, const uint8_t* e) { s->cfaRegister = FLTDwarfCFAExpressionRegister; s->cfaExpression = e; }, false},
        {"expression rule", [](FLTDwarfState* s, const uint8_t* e) { s->registers[3] = {FLTDwarfRegisterAtExpression, uint64_t(uintptr_t(e)), e + 2}; }, false},
        {"value expression", [](FLTDwarfState* s, const uint8_t* e) { s->registers[3] = {FLTDwarfRegisterIsExpression, uint64_t(uintptr_t(e)), e + 2}; }, false},
        {"CFA offset past 32 bits", [](FLTDwarfState* s, const uint8_t*) { s->cfaOffset = int64_t(1) << 40; }, false},
        {"rule offset past 32 bits", [](FLTDwarfState* s, const uint8_t*) { s->registers[3].value = uint64_t(-(int64_t(1) << 33)); }, false},
        {"every register moved", [](FLTDwarfState* s, const uint8_t*) {
             for (FLTDwarfRegisterRule& rule : s->registers) rule = {FLTDwarfRegisterAtCFAOffset, uint64_t(-8), nullptr}; }, false},
        {"unknown location", [](FLTDwarfState* s, const uint8_t*) { s->registers[3].location = 9; }, false},
    };
    // Each case starts from a new plain row, so its change is the one thing that can make the
    // compact form fail. 1 << 40 and -(1 << 33) both lie outside a signed 32-bit range.
    for (const Case& c : cases) {
        FLTDwarfState state = plainRow();
        c.change(&state, expression);
        FLTUnwindRow row;
        EXPECT_EQ(FLTUnwindRowMake(&state, false, &row), c.compact) << c.name;
    }
    FLTDwarfState state = plainRow();
    FLTUnwindRow row;
    ASSERT_TRUE(FLTUnwindRowMake(&state, true, &row));
    // Registers without a rule take no place in the row, so the rules for 3, 6 and 16 stand next
    // to each other.
    EXPECT_EQ(row.count, 3); // rbx, rbp, the return address, in register order
    EXPECT_EQ(row.rules[0].number, 3);
    EXPECT_EQ(row.rules[1].number, 6);
    EXPECT_EQ(row.rules[2].number, FLTDwarfRegisterRA);
    EXPECT_EQ(row.rules[0].value, -16);
    EXPECT_TRUE(row.signalFrame);
}

// A kept row moves a cursor exactly as the row it came from does.
TEST(FLTUnwindRow, AppliesAsTheFullRowDoes) {
    // With the stack pointer at word 0 the CFA is 32 bytes up, at word 4. The return address is
    // then word 3, 0x401234, and rbx is word 2, 0xB0B.
    uint64_t stack[8] = {0, 0, 0xB0B, 0x401234, 0, 0, 0, 0};
    const FLTDwarfState state = plainRow();
    FLTUnwindRow row;
    ASSERT_TRUE(FLTUnwindRowMake(&state, false, &row));
    FLTUnwindContext full{};
    setRegister(&full.context, FLTDwarfRegisterSP, uint64_t(uintptr_t(stack)));
    // Register 1 is rdx, from which the row takes rbp.
    setRegister(&full.context, 1, 0x5151);
    setRegister(&full.context, FLTDwarfRegisterRA, 0x400000);
    // Copied before either row is applied, so both cursors start from the same registers.
    FLTUnwindContext kept = full;
    ASSERT_TRUE(FLTDwarfUnwindApplyRow(&state, false, &full));
    ASSERT_TRUE(FLTUnwindRowApply(&row, &kept));
    EXPECT_EQ(std::memcmp(&full.context, &kept.context, sizeof(full.context)), 0);
    EXPECT_EQ(FLTDwarfUnwindGetRegisterValue(&kept.context, FLTDwarfRegisterRA), 0x401234u);
    EXPECT_EQ(FLTDwarfUnwindGetRegisterValue(&kept.context, 3), 0xB0Bu);
    EXPECT_EQ(FLTDwarfUnwindGetRegisterValue(&kept.context, 6), 0x5151u);
    EXPECT_EQ(FLTDwarfUnwindGetRegisterValue(&kept.context, FLTDwarfRegisterSP), uint64_t(uintptr_t(stack + 4)));
    // A row that leaves the return address where it was fails, and changes nothing.
    stack[3] = 0x400000;
    FLTUnwindContext unmoved{}; // a new walk: a cursor's memory blocks hold what its walk read
    setRegister(&unmoved.context, FLTDwarfRegisterSP, uint64_t(uintptr_t(stack)));
    setRegister(&unmoved.context, FLTDwarfRegisterRA, 0x400000);
    // Taken before the call, to show that a refused row leaves the registers as they were.
    const FLTUnwindContext before = unmoved;
    EXPECT_FALSE(FLTUnwindRowApply(&row, &unmoved));
    EXPECT_EQ(std::memcmp(&before.context, &unmoved.context, sizeof(before.context)), 0);
}

TEST(FLTUnwindRowCache, KeepsRowsPerPCAndGeneration) {
    FLTUnwindRowCacheClear();
    FLTDwarfState state = plainRow();
    FLTUnwindRow row;
    ASSERT_TRUE(FLTUnwindRowMake(&state, false, &row));
    FLTUnwindRow other = row;
    // One differing field is enough for sameRow to tell the two apart: 48 here against 32 in row.
    other.cfaOffset = 48;
    for (uint64_t i = 0; i < 4; ++i)
        FLTUnwindRowCacheStore(0x401000 + 16 * i, 7, i % 2 ? &other : &row);
    // The rows alternate over PCs 16 bytes apart, so an answer taken from a neighbouring PC would
    // show as the wrong row.
    for (uint64_t i = 0; i < 4; ++i) {
        FLTUnwindRow found;
        ASSERT_TRUE(FLTUnwindRowCacheFind(0x401000 + 16 * i, 7, &found)) << i;
        EXPECT_TRUE(sameRow(found, i % 2 ? other : row)) << i;
    }
    FLTUnwindRow found;
    EXPECT_FALSE(FLTUnwindRowCacheFind(0x401008, 7, &found)); // another PC
    EXPECT_FALSE(FLTUnwindRowCacheFind(0x401000, 8, &found)); // the table changed since
    // Generation 0 stands for no table, so the store is dropped and the same key finds nothing.
    FLTUnwindRowCacheStore(0x402000, 0, &row);
    EXPECT_FALSE(FLTUnwindRowCacheFind(0x402000, 0, &found)); // no table, nothing kept
    FLTUnwindRowCacheClear();
    EXPECT_FALSE(FLTUnwindRowCacheFind(0x401000, 7, &found));
}

// Writers and readers at once: a reader finds a whole row or none, never a mix.
TEST(FLTUnwindRowCache, ReadersNeverSeeATornRow) {
    FLTUnwindRowCacheClear();
    // The offset and each rule's value are the same number, so a reader can rebuild the whole
    // expected row from the offset alone, and a mix of two writers' rows gives itself away.
    auto rowOf = [](int32_t value) {
        FLTUnwindRow row{};
        row.count = FLTUnwindRowMaxRules;
        row.cfaOffset = value;
        for (int i = 0; i < FLTUnwindRowMaxRules; ++i)
            row.rules[i] = {uint8_t(i), FLTDwarfRegisterAtCFAOffset, value};
        return row;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> hits{0};
    std::vector<std::thread> threads;
    for (int32_t writer = 1; writer <= 2; ++writer)
        threads.emplace_back([&, writer] {
            // The writers store 1000 and 2000 under the same PC and generation, so they keep
            // overwriting each other's row while it is being read.
            const FLTUnwindRow row = rowOf(writer * 1000);
            while (!stop.load())
                FLTUnwindRowCacheStore(0x4242, 1, &row);
        });
    // Readers go on past their count until they have found a row: on a loaded machine the
    // writers may not have run yet when the count is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int reader = 0; reader < 2; ++reader)
        threads.emplace_back([&] {
            // One hit by either reader ends the extra rounds of both. The deadline ends them too,
            // so a cache that never answers fails the hit count below instead of hanging the test.
            for (int i = 0; i < 200000 || (hits.load() == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
                FLTUnwindRow row;
                if (!FLTUnwindRowCacheFind(0x4242, 1, &row))
                    continue;
                ++hits;
                // The second condition catches a row that agrees with itself but that no writer
                // stored, such as one of all zeros.
                if (!sameRow(row, rowOf(row.cfaOffset)) || (row.cfaOffset != 1000 && row.cfaOffset != 2000))
                    ++torn;
            }
        });
    // The writers are threads 0 and 1 and loop until stop is set. The readers are joined first so
    // that rows keep changing for as long as they read; joining a writer before setting stop would
    // wait forever.
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(torn.load(), 0);
    // Without a single hit, zero torn rows would prove nothing.
    EXPECT_GT(hits.load(), 0);
    FLTUnwindRowCacheClear();
}
