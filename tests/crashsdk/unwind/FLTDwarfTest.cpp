/*
 * Tests DWARF unwinding from the bytes up: parsing the CIE and FDE, running call-frame programs
 * into a row, evaluating expressions and applying a row to a set of registers. Records come from
 * makeCFI and hold real addresses, so each parse works on live memory and the CFIRecords must
 * outlive it. The program and expression tests are tables of small byte strings run through one
 * helper each, runRow and evaluate, with failing input listed beside the valid.
 */
#include "CFIBuilder.h"

#include "crashsdk/unwind/FLTDwarfUnwind.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <gtest/gtest.h>

#include <vector>

using namespace unwindtest;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The row the FDE's program builds up to `pcOffset` (exact: the row at the offset holds).
struct RowResult {
    bool ok = false;
    FLTDwarfState state;
};

// Runs the CIE's program and then the FDE's on the same state, so the FDE starts from the CIE's
// row. If parsing or either program fails, ok stays false and the state is not to be read.
RowResult runRow(const CFIRecords& records, int64_t pcOffset, bool exact) {
    RowResult result;
    FLTDwarfCFIRecord record;
    if (!FLTDwarfParseFDEAndCIE(&record, records.fde))
        return result;
    // The CIE's rules hold for the whole function, so no PC limit may cut its program short. There
    // are no earlier rules for it to restore, hence the null.
    if (!FLTDwarfInstructionsEnumerate(record.cie.instructions, &record.cie, &result.state, INT64_MAX, nullptr))
        return result;
    // DW_CFA_restore goes back to the rules the CIE left, so they are copied before the FDE's
    // program changes the state.
    const FLTDwarfState initial = result.state;
    // The limit is exclusive. In 440e10 the second row starts at offset 4: a limit of 4 stops
    // before it, a limit of 5 takes it in. A return address lies just after its call, so the row
    // wanted for it is the one in force before that offset.
    result.ok = FLTDwarfInstructionsEnumerate(record.fde.instructions, &record.cie, &result.state,
                                              exact ? pcOffset + 1 : pcOffset, &initial);
    return result;
}

} // namespace

TEST(FLTDwarfParse, PCRelativeSigned32PCBeginIsMadeAbsolute) {
    const CFIRecords records = makeCFI(QByteArray());
    FLTDwarfCFIRecord record;
    ASSERT_TRUE(FLTDwarfParseFDEAndCIE(&record, records.fde));
    // 0x10 for PC-relative together with 0x0B for a signed 4-byte value.
    EXPECT_EQ(record.cie.fdeEncoding, 0x1B);
    EXPECT_EQ(record.fde.pcBegin, records.pcBegin);
    EXPECT_EQ(record.fde.pcRange, 0x100u);
    EXPECT_EQ(record.cie.dataAlignmentFactor, -8);
}

TEST(FLTDwarfParse, AugmentationsOtherThanZFailAndSignalFramesAreMarked) {
    FLTDwarfCFIRecord record;
    // The temporary CFIRecords lives until the end of the full expression, long enough for the
    // parse. After that its buffer is gone, so a later line may read plain values such as
    // signalFrame from record, but must not follow an address into the buffer.
    EXPECT_FALSE(FLTDwarfParseFDEAndCIE(&record, makeCFI(QByteArray(), standardCIEProgram, "eh").fde));
    EXPECT_FALSE(FLTDwarfParseFDEAndCIE(&record, makeCFI(QByteArray(), standardCIEProgram, "zRX").fde));
    ASSERT_TRUE(FLTDwarfParseFDEAndCIE(&record, makeCFI(QByteArray(), standardCIEProgram, "zRS").fde));
    EXPECT_TRUE(record.cie.signalFrame);
}

TEST(FLTDwarfParse, LEB128ReadsAtMostEightBytes) {
    struct Case {
        const char* bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
        size_t consumed;
    };
    // The same bytes are read both ways. In c0bb78 the 7-bit groups 0x40, 0x3b and 0x78 make
    // 0x1e1dc0; the top bit of the last group is set, so the signed reading subtracts 2^21 and
    // gives -123456. Eight groups carry 56 bits, which is why the longest case ends at 2^56 - 1.
    const Case cases[] = {
        {"02", 2, 2, 1},
        {"7f", 127, -1, 1},
        {"8001", 128, 128, 2},
        {"e58e26", 624485, 624485, 3},
        {"c0bb78", 0x1e1dc0, -123456, 3},
        // The 8th byte ends the number although its continuation bit is set.
        {"ffffffffffffffff01", (uint64_t(1) << 56) - 1, -1, 8},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = hex(c.bytes);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        FLTDwarfReader reader = FLTDwarfReaderMake(data, size_t(bytes.size()), 0);
        EXPECT_EQ(FLTParseULEB128(&reader), c.unsignedValue) << c.bytes;
        EXPECT_EQ(size_t(reader.position - data), c.consumed) << c.bytes;
        // The first parse moved the position, so the signed one needs a new reader.
        reader = FLTDwarfReaderMake(data, size_t(bytes.size()), 0);
        EXPECT_EQ(FLTParseSLEB128(&reader), c.signedValue) << c.bytes;
    }
    // A number cut off by the end of its record fails instead of reading on.
    const QByteArray cut = hex("8080");
    // Both bytes have the continuation bit set, so the number still asks for a third when the two
    // are used up.
    FLTDwarfReader reader = FLTDwarfReaderMake(reinterpret_cast<const uint8_t*>(cut.constData()), 2, 0);
    FLTParseULEB128(&reader);
    EXPECT_TRUE(reader.failed);
}

TEST(FLTDwarfParse, RecordsLongerThanTheirBufferOrCutShortFail) {
    // The added bytes are all DW_CFA_nop, which leaves the sheer length as the cause of the
    // failure.
    CFIRecords records = makeCFI(QByteArray(8000, char(0)));
    FLTDwarfCFIRecord record;
    EXPECT_FALSE(FLTDwarfParseFDEAndCIE(&record, records.fde));
    // An FDE whose length runs past what the instructions leave.
    records = makeCFI(hex("0c"));
    // Eight bytes cover just the length word and the CIE pointer, whereas the padded FDE gives its
    // length as 20.
    FLTDwarfReader reader = FLTDwarfReaderMake(reinterpret_cast<const uint8_t*>(records.fde), 8, records.fde);
    FLTDwarfFDERecord fde;
    EXPECT_FALSE(FLTDwarfParseFDERecord(&fde, &record.cie, reader));
}

// The call-frame program, one row per case: the classic rows and one per opcode added
// for Linux libraries.
TEST(FLTDwarfInstructions, ProgramsBuildTheirRows) {
    struct Case {
        const char* name;
        QByteArray program;
        int64_t pcOffset;
        bool exact;
        bool ok;
        // Registers go by their DWARF numbers: 7 is rsp, 6 rbp, 3 rbx and 16 the return address. A
        // case that leaves the CFA alone expects the CIE's 7 and 8.
        uint64_t cfaRegister;
        int64_t cfaOffset;
        int reg;            // a register whose rule is checked, -1 for none
        // 0 means no rule, 1 saved at CFA + value, 2 equal to CFA + value, 6 undefined.
        uint32_t location;
        // The operand after multiplying by the data alignment of -8: an offset operand of 2 gives
        // -16, and a signed operand of -2 gives 16.
        int64_t value;
    };
    // The restore cases first give register 16 another slot, 9002 being CFA - 16, so that getting
    // -8 back shows the CIE's rule returned. The last two cases fix the depth of remembered states
    // at eight.
    const Case cases[] = {
        {"offset 0: no FDE instruction runs", hex("0e10") + hex("83") + uleb(2), 0, false, true, 7, 8, 3, 0, 0},
        {"def_cfa_offset then offset rbx", hex("0e10") + hex("83") + uleb(2), 4, false, true, 7, 16, 3, 1, -16},
        {"a row at the target is not run for a return address", hex("440e10"), 4, false, true, 7, 8, -1, 0, 0},
        {"a row at the target holds for an exact PC", hex("440e10"), 4, true, true, 7, 16, -1, 0, 0},
        {"remember and restore state", hex("0e10" "0a" "0e08" "41" "0b"), 8, false, true, 7, 16, -1, 0, 0},
        {"restore_state brings back a rule", hex("0a" "8302" "41" "0b"), 8, false, true, 7, 8, 3, 0, 0},
        {"GNU_window_save fails", hex("2d"), 8, false, false, 0, 0, -1, 0, 0},
        {"GNU_negative_offset_extended fails", hex("2f0301"), 8, false, false, 0, 0, -1, 0, 0},
        {"offset_extended", hex("05") + uleb(3) + uleb(2), 8, false, true, 7, 8, 3, 1, -16},
        {"offset_extended_sf", hex("11") + uleb(3) + sleb(-2), 8, false, true, 7, 8, 3, 1, 16},
        {"def_cfa_sf", hex("12") + uleb(6) + sleb(-2), 8, false, true, 6, 16, -1, 0, 0},
        {"def_cfa_offset_sf", hex("13") + sleb(-4), 8, false, true, 7, 32, -1, 0, 0},
        {"val_offset", hex("14") + uleb(3) + uleb(2), 8, false, true, 7, 8, 3, 2, -16},
        {"val_offset_sf", hex("15") + uleb(3) + sleb(-3), 8, false, true, 7, 8, 3, 2, 24},
        {"restore keeps the CIE's rule", hex("9002" "d0"), 8, false, true, 7, 8, 16, 1, -8},
        {"restore_extended keeps the CIE's rule", hex("9003" "0610"), 8, false, true, 7, 8, 16, 1, -8},
        {"undefined", hex("0710"), 8, false, true, 7, 8, 16, 6, 0},
        {"GNU_args_size is ignored", hex("2e10" "0e20"), 8, false, true, 7, 32, -1, 0, 0},
        {"register 17 fails", hex("05") + uleb(17) + uleb(1), 8, false, false, 0, 0, -1, 0, 0},
        {"DW_CFA_offset of register 17 fails", hex("9101"), 8, false, false, 0, 0, -1, 0, 0},
        {"unrecognized opcode fails", hex("20"), 8, false, false, 0, 0, -1, 0, 0},
        {"restore_state with nothing remembered fails", hex("0b"), 8, false, false, 0, 0, -1, 0, 0},
        {"nine nested remember_state fail", QByteArray(9, char(0x0a)), 8, false, false, 0, 0, -1, 0, 0},
        {"eight nested remember_state pass", QByteArray(8, char(0x0a)), 8, false, true, 7, 8, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const CFIRecords records = makeCFI(c.program);
        const RowResult row = runRow(records, c.pcOffset, c.exact);
        EXPECT_EQ(row.ok, c.ok) << c.name;
        // A failed program has no row to compare; the zeros in those cases just fill the fields.
        if (!c.ok || !row.ok)
            continue;
        EXPECT_EQ(row.state.cfaRegister, c.cfaRegister) << c.name;
        EXPECT_EQ(row.state.cfaOffset, c.cfaOffset) << c.name;
        if (c.reg >= 0) {
            EXPECT_EQ(row.state.registers[c.reg].location, c.location) << c.name;
            EXPECT_EQ(int64_t(row.state.registers[c.reg].value), c.value) << c.name;
        }
    }
}

namespace {

struct Evaluation {
    bool ok = false;
    uint64_t result = 0;
};

// Puts the ULEB128 length in front, as a DWARF expression block has it, and passes the end of that
// block as the bound. The value in initial is on the stack before the first opcode runs.
Evaluation evaluate(const QByteArray& opcodes, const FLTThreadContext& context, uint64_t initial = 0) {
    const QByteArray expression = uleb(uint64_t(opcodes.size())) + opcodes;
    const auto* bytes = reinterpret_cast<const uint8_t*>(expression.constData());
    Evaluation evaluation;
    evaluation.ok = FLTDwarfEvalulateExpression(bytes, bytes + expression.size(), &context, initial, &evaluation.result);
    return evaluation;
}

} // namespace

TEST(FLTDwarfExpression, OperationsComputeOrFail) {
    FLTThreadContext context{};
    context.gregs[REG_RSP] = 0x7000;
    uint64_t word = 0x1122334455667788;
    struct Case {
        const char* name;
        QByteArray opcodes;
        uint64_t rip;
        bool ok;
        uint64_t result;
    };
    // The PLT's CFA: rsp + 8, plus 8 more once the entry has pushed its index.
    const QByteArray plt = hex("7708" "8000" "3f" "1a" "3b" "2a" "33" "24" "22");
    // The address goes into the programs as an operand, so the deref cases read this local;
    // deref_size 2 takes its low two bytes, 0x7788.
    const uint64_t wordAddress = uint64_t(uintptr_t(&word));
    // The initial value fills one of the 100 stack words, so 99 pushes fit and 100 don't. It is
    // also the one word the lone plus finds. In the ge case -1 >= 0 gives 0, where an unsigned
    // comparison would give 1.
    const Case cases[] = {
        {"PLT entry, before the push", plt, 0x1000, true, 0x7008},
        {"PLT entry, after the push", plt, 0x100b, true, 0x7010},
        {"constants and minus", hex("0a3412" "0834" "1c"), 0, true, 0x1200},
        {"signed constants", hex("09ff" "0bfeff" "22"), 0, true, uint64_t(-3)},
        {"constu and consts", uleb(300).prepend(char(0x10)) + sleb(-44).prepend(char(0x11)) + hex("22"), 0, true, 256},
        {"const8u and deref", hex("0e") + QByteArray(reinterpret_cast<const char*>(&wordAddress), 8) + hex("06"), 0,
         true, word},
        {"deref_size 2", hex("0e") + QByteArray(reinterpret_cast<const char*>(&wordAddress), 8) + hex("9402"), 0, true,
         0x7788},
        {"deref of address 0 fails", hex("3006"), 0, false, 0},
        {"plus on one word fails", hex("22"), 0, false, 0},
        {"ge is signed", hex("09ff" "30" "2a"), 0, true, 0},
        {"shl", hex("31" "34" "24"), 0, true, 16},
        {"ne", hex("31" "32" "2e"), 0, true, 1},
        {"breg17 fails", hex("8100"), 0, false, 0},
        {"unknown opcode fails", hex("96"), 0, false, 0},
        {"an operand past the end fails", hex("0a34"), 0, false, 0},
        {"99 pushes over the initial value fit", QByteArray(99, char(0x30)), 0, true, 0},
        {"the 101st word fails", QByteArray(100, char(0x30)), 0, false, 0},
    };
    for (const Case& c : cases) {
        // The PLT program reads rip through breg16, so it has to be set before each evaluation.
        context.gregs[REG_RIP] = greg_t(c.rip);
        const Evaluation evaluation = evaluate(c.opcodes, context);
        EXPECT_EQ(evaluation.ok, c.ok) << c.name;
        if (c.ok && evaluation.ok) {
            EXPECT_EQ(evaluation.result, c.result) << c.name;
        }
    }
}

TEST(FLTDwarfExpression, ZeroLengthAndUnfinishedExpressionsFail) {
    const FLTThreadContext context{};
    uint64_t result = 0;
    const QByteArray empty = hex("00");
    const auto* bytes = reinterpret_cast<const uint8_t*>(empty.constData());
    EXPECT_FALSE(FLTDwarfEvalulateExpression(bytes, bytes + 1, &context, 0, &result));
    // A length that runs past the record holding it.
    const QByteArray longer = hex("0530");
    // The length byte promises five bytes of opcodes and one follows.
    bytes = reinterpret_cast<const uint8_t*>(longer.constData());
    EXPECT_FALSE(FLTDwarfEvalulateExpression(bytes, bytes + 2, &context, 0, &result));
}

TEST(FLTDwarfUnwind, AssignmentNeedsTheStackPointerAndReturnAddressToMove) {
    // The stack pointer is at word 0, so with a CFA of rsp + 8 the return address at CFA - 8 is
    // that word, 0x401000, and the caller's stack pointer is the CFA.
    uint64_t stack[4] = {0x401000, 0x1111, 0, 0};
    FLTThreadContext context{};
    context.gregs[REG_RSP] = greg_t(uintptr_t(stack));
    context.gregs[REG_RIP] = 0x400000;
    FLTDwarfState state{};
    state.cfaRegister = FLTDwarfRegisterSP;
    state.cfaOffset = 8;
    // Offsets are kept in an unsigned field; -8 wraps there and comes out right again when it is
    // added to the CFA.
    state.registers[FLTDwarfRegisterRA] = {FLTDwarfRegisterAtCFAOffset, uint64_t(-8), nullptr};
    FLTThreadContext out{};
    uint64_t cfa = 0;
    ASSERT_TRUE(FLTDwarfGetCFA(&state, &context, &cfa));
    ASSERT_TRUE(FLTDwarfUnwindAssignRegisters(&state, &context, cfa, &out));
    EXPECT_EQ(uint64_t(out.gregs[REG_RIP]), 0x401000u);
    EXPECT_EQ(uint64_t(out.gregs[REG_RSP]), uint64_t(uintptr_t(stack)) + 8);

    state.cfaOffset = 0; // the stack pointer stays
    ASSERT_TRUE(FLTDwarfGetCFA(&state, &context, &cfa));
    EXPECT_FALSE(FLTDwarfUnwindAssignRegisters(&state, &context, cfa, &out));
    // The CFA moves again, so the unchanged return address is the one reason left for the next
    // failure.
    state.cfaOffset = 8;
    state.registers[FLTDwarfRegisterRA] = {FLTDwarfRegisterUnchanged, 0, nullptr}; // the PC stays
    ASSERT_TRUE(FLTDwarfGetCFA(&state, &context, &cfa));
    EXPECT_FALSE(FLTDwarfUnwindAssignRegisters(&state, &context, cfa, &out));
}
