// The call-frame program: one row of register rules, built up to a program counter.
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwindTrace.h"

namespace {

// Runs DWARF call-frame instructions over a FLTDwarfState until the row describes the CFA and the
// saved registers at a target location. FLTDwarfInstructionsEnumerate fetches one opcode at a time
// and passes it down a chain: executeOne takes the packed, location and row-stack forms, cfaStep
// the CFA definitions, and registerOperandStep the rules that begin with a register number. They
// share one Run, which holds the reader, the location and the remembered rows. Rules are recorded
// here, not applied, and the caller's row is edited in place, so it may be half updated after a
// false return.
constexpr char enumerateName[] = "FLTDwarfInstructionsEnumerate";

// The last three values are packed forms: only their top two bits are the opcode, and the low six
// carry an operand. The other values keep those two bits clear.
enum Opcode : uint8_t {
    nop = 0x00, setLoc = 0x01, advanceLoc1 = 0x02, advanceLoc2 = 0x03, advanceLoc4 = 0x04,
    offsetExtended = 0x05, restoreExtended = 0x06, undefined = 0x07, sameValue = 0x08, registerRule = 0x09,
    rememberState = 0x0A, restoreState = 0x0B, defCfa = 0x0C, defCfaRegister = 0x0D, defCfaOffset = 0x0E,
    defCfaExpression = 0x0F, expression = 0x10, offsetExtendedSf = 0x11, defCfaSf = 0x12, defCfaOffsetSf = 0x13,
    valOffset = 0x14, valOffsetSf = 0x15, valExpression = 0x16, gnuWindowSave = 0x2D, gnuArgsSize = 0x2E,
    gnuNegativeOffsetExtended = 0x2F,
    advanceLoc = 0x40, offset = 0x80, restore = 0xC0,
};

// One run of a program: the row being built, where it stands, and the remembered rows.
struct Run {
    FLTDwarfReader reader;
    const FLTDwarfCIERecord* cie;
    FLTDwarfState* state;
    // The row that restore instructions copy from; it may be null.
    const FLTDwarfState* initial;
    int64_t location = 0;
    // Held by value inside the Run, so remembering a row allocates nothing, at the price of a
    // fixed nesting depth.
    FLTDwarfState remembered[FLTDwarfRememberStackDepth];
    int rememberedCount = 0;
};

// Each value but Ok ends the run; they differ only in what gets logged. Failed covers bad or
// truncated operands, Unimplemented the opcodes that are named above but not supported.
enum class Step { Ok, Failed, Unimplemented, Unrecognized };

// Operands and factors come from the record: products and sums wrap instead of overflowing.
int64_t times(int64_t a, int64_t b) {
    // The low 64 bits of a product are the same for signed and unsigned operands, so 2 times -8
    // still comes out as -16.
    return int64_t(uint64_t(a) * uint64_t(b));
}

// Keeps register numbers from the record inside the `registers` array. `message` serves as the
// format string with one argument, so it must contain exactly one %s.
bool checkRegister(uint64_t number, const char* message) {
    if (number < FLTDwarfRegisterCount)
        return true;
    FLTSDKLog(message, enumerateName);
    return false;
}

// Reads the register operand, failing with the instruction's own message.
bool readRegister(Run& run, const char* message, uint64_t* number) {
    *number = FLTParseULEB128(&run.reader);
    return !run.reader.failed && checkRegister(*number, message);
}

// Does no range check of its own: `number` must already have passed checkRegister. The end of the
// instruction bytes is stored as the limit for expression rules, whose value is an address inside
// those bytes, so the bytes must stay in place as long as such a rule is used.
void setRule(Run& run, uint64_t number, uint32_t location, uint64_t value) {
    run.state->registers[number] = {location, value, run.reader.end};
}

// Skips an expression block (ULEB128 length and bytes), which must lie inside the record.
bool skipExpression(Run& run, const uint8_t** start) {
    *start = run.reader.position;
    // `start` is taken before this read because the expression machine parses the length prefix
    // itself. A length of zero passes here and is refused only when the expression is evaluated.
    const uint64_t length = FLTParseULEB128(&run.reader);
    if (run.reader.failed || length > run.reader.remaining())
        return false;
    run.reader.position += length;
    return true;
}

// `delta` counts code alignment units: opcode 0x44 carries a delta of 4, which moves the location
// by 16 if the factor is 4. Callers parse the operand while making the call, so a truncated one is
// noticed here, after the update.
bool advance(Run& run, uint64_t delta) {
    run.location = int64_t(uint64_t(run.location) + delta * run.cie->codeAlignmentFactor);
    FLTUnwindTrace("%s: DW_CFA_advance_loc %u\n", enumerateName, uint32_t(delta));
    return !run.reader.failed;
}

// Scales the operand into a byte offset from the CFA. With a data alignment factor of -8, the
// bytes 0x86 0x02 give register 6 the offset -16. FLTDwarfRegisterAtCFAOffset then means the old
// value is stored at CFA - 16, FLTDwarfRegisterCFAOffset that it is CFA - 16 itself.
bool offsetRule(Run& run, uint64_t number, int64_t factored, uint32_t location, const char* name) {
    const int64_t value = times(factored, run.cie->dataAlignmentFactor);
    FLTUnwindTrace("%s: %s %u, %d\n", enumerateName, name, uint32_t(number), int32_t(value));
    setRule(run, number, location, uint64_t(value));
    return !run.reader.failed;
}

// Without an initial row the register falls back to a default-constructed rule. `number` must have
// been range-checked by the caller.
bool restoreRule(Run& run, uint64_t number) {
    run.state->registers[number] = run.initial ? run.initial->registers[number] : FLTDwarfRegisterRule();
    FLTUnwindTrace("%s: DW_CFA_restore %u\n", enumerateName, uint32_t(number));
    return true;
}

bool rememberRow(Run& run) {
    // Checked before the copy, since the array has a fixed size and the nesting comes from the
    // record.
    if (run.rememberedCount >= FLTDwarfRememberStackDepth) {
        FLTSDKLog("%s: Error: DW_CFA_remember_state nested too deep\n", enumerateName);
        return false;
    }
    run.remembered[run.rememberedCount++] = *run.state;
    return true;
}

// The whole row comes back, the CFA rule included (an epilogue moves the CFA).
bool restoreRow(Run& run) {
    if (run.rememberedCount == 0) {
        FLTSDKLog("%s: Error: DW_CFA_restore_state without a remembered row\n", enumerateName);
        return false;
    }
    // Rows come back last in, first out. Copying field by field leaves `failedOpcode` alone; the
    // remembered copy holds the opcode of the remember instruction, which would be wrong for the
    // current one.
    const FLTDwarfState& row = run.remembered[--run.rememberedCount];
    for (uint64_t i = 0; i < FLTDwarfRegisterCount; ++i)
        run.state->registers[i] = row.registers[i];
    run.state->cfaRegister = row.cfaRegister;
    run.state->cfaOffset = row.cfaOffset;
    run.state->cfaExpression = row.cfaExpression;
    run.state->cfaExpressionLimit = row.cfaExpressionLimit;
    return true;
}

bool defineCFA(Run& run, uint64_t number, int64_t offsetValue) {
    run.state->cfaRegister = number;
    run.state->cfaOffset = offsetValue;
    // Naming a register ends an expression-based CFA, so a leftover pointer must not survive in
    // the row.
    run.state->cfaExpression = nullptr;
    FLTUnwindTrace("%s: DW_CFA_def_cfa %u, %d\n", enumerateName, uint32_t(number), int32_t(offsetValue));
    return !run.reader.failed;
}

// Every opcode handled here has a register number as its first operand, and it is read and checked
// before anything is stored in the row.
Step registerOperandStep(Run& run, uint8_t opcode) {
    uint64_t number = 0;
    switch (opcode) {
    case offsetExtended:
    case offsetExtendedSf:
    case valOffset:
    case valOffsetSf: {
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_offset register number\n", &number))
            return Step::Failed;
        // Two independent choices: the `Sf` opcodes read a signed operand instead of an unsigned
        // one, and the `val` opcodes describe the register's value instead of the place where it
        // was saved.
        const bool isSigned = opcode == offsetExtendedSf || opcode == valOffsetSf;
        const int64_t factored = isSigned ? FLTParseSLEB128(&run.reader) : int64_t(FLTParseULEB128(&run.reader));
        const bool isValue = opcode == valOffset || opcode == valOffsetSf;
        return offsetRule(run, number, factored, isValue ? FLTDwarfRegisterCFAOffset : FLTDwarfRegisterAtCFAOffset,
                          isValue ? "DW_CFA_val_offset" : "DW_CFA_offset_extended")
                   ? Step::Ok : Step::Failed;
    }
    case restoreExtended:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_restore register number\n", &number))
            return Step::Failed;
        return restoreRule(run, number) ? Step::Ok : Step::Failed;
    case undefined:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_undefined register number\n", &number))
            return Step::Failed;
        FLTUnwindTrace("%s: DW_CFA_undefined %u\n", enumerateName, uint32_t(number));
        setRule(run, number, FLTDwarfRegisterUndefined, 0);
        return Step::Ok;
    case sameValue:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_same_value register number\n", &number))
            return Step::Failed;
        FLTUnwindTrace("%s: DW_CFA_same_value %u\n", enumerateName, uint32_t(number));
        setRule(run, number, FLTDwarfRegisterUnchanged, 0);
        return Step::Ok;
    case registerRule: {
        uint64_t source = 0;
        // The source is a register number as well, so it gets the same range check. The
        // short-circuit keeps the byte order: destination first, then source.
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_register number\n", &number) ||
            !readRegister(run, "%s: Error: Found an invalid DW_CFA_register value\n", &source))
            return Step::Failed;
        FLTUnwindTrace("%s: DW_CFA_register %u, %u\n", enumerateName, uint32_t(number), uint32_t(source));
        setRule(run, number, FLTDwarfRegisterInRegister, source);
        return Step::Ok;
    }
    case expression:
    case valExpression: {
        const bool isValue = opcode == valExpression;
        const uint8_t* start = nullptr;
        if (!readRegister(run, isValue ? "%s: Error: Found an invalid DW_CFA_val_expression register number\n"
                                       : "%s: Error: Found an invalid DW_CFA_expression register number\n",
                          &number) ||
            !skipExpression(run, &start))
            return Step::Failed;
        FLTUnwindTrace("%s: DW_CFA_expression %u\n", enumerateName, uint32_t(number));
        // The rule's value is the address of the block's length prefix. For DW_CFA_expression the
        // result is the address where the register was saved; for DW_CFA_val_expression it is the
        // register's value.
        setRule(run, number, isValue ? FLTDwarfRegisterIsExpression : FLTDwarfRegisterAtExpression,
                uint64_t(uintptr_t(start)));
        return Step::Ok;
    }
    default:
        return Step::Unrecognized;
    }
}

Step cfaStep(Run& run, uint8_t opcode) {
    uint64_t number = 0;
    switch (opcode) {
    case defCfa:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_def_cfa register number\n", &number))
            return Step::Failed;
        // This offset is in plain bytes and is not multiplied by the data alignment factor.
        return defineCFA(run, number, int64_t(FLTParseULEB128(&run.reader))) ? Step::Ok : Step::Failed;
    case defCfaSf:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_def_cfa register number\n", &number))
            return Step::Failed;
        // Here the operand is factored: -2 with a data alignment factor of -8 gives an offset of
        // 16, the same as a plain operand of 16 in DW_CFA_def_cfa.
        return defineCFA(run, number, times(FLTParseSLEB128(&run.reader), run.cie->dataAlignmentFactor)) ? Step::Ok
                                                                                                    : Step::Failed;
    case defCfaRegister:
        if (!readRegister(run, "%s: Error: Found an invalid DW_CFA_def_cfa_register register number\n", &number))
            return Step::Failed;
        // The offset in force is kept; going through defineCFA also drops a CFA expression.
        return defineCFA(run, number, run.state->cfaOffset) ? Step::Ok : Step::Failed;
    case defCfaOffset:
        // Only the offset changes, and the register of an earlier definition stays in force.
        run.state->cfaOffset = int64_t(FLTParseULEB128(&run.reader));
        FLTUnwindTrace("%s: DW_CFA_def_cfa_offset %d\n", enumerateName, int32_t(run.state->cfaOffset));
        return run.reader.failed ? Step::Failed : Step::Ok;
    case defCfaOffsetSf:
        run.state->cfaOffset = times(FLTParseSLEB128(&run.reader), run.cie->dataAlignmentFactor);
        FLTUnwindTrace("%s: DW_CFA_def_cfa_offset_sf %d\n", enumerateName, int32_t(run.state->cfaOffset));
        return run.reader.failed ? Step::Failed : Step::Ok;
    case defCfaExpression: {
        const uint8_t* start = nullptr;
        if (!skipExpression(run, &start))
            return Step::Failed;
        FLTUnwindTrace("%s: DW_CFA_def_cfa_expression\n", enumerateName);
        // The reserved register number marks the CFA as computed by an expression. `start`
        // includes the length prefix, and the limit is the end of the whole program, not of the
        // block.
        run.state->cfaRegister = FLTDwarfCFAExpressionRegister;
        run.state->cfaExpression = start;
        run.state->cfaExpressionLimit = run.reader.end;
        return Step::Ok;
    }
    default:
        return registerOperandStep(run, opcode);
    }
}

Step executeOne(Run& run, uint8_t opcode) {
    // Splits a packed opcode: 0x86 is 0x80 with operand 6. For the other opcodes the top bits are
    // zero and `operand` goes unused.
    const uint8_t operand = opcode & 0x3F;
    switch (opcode & 0xC0) {
    case advanceLoc:
        return advance(run, operand) ? Step::Ok : Step::Failed;
    case offset:
        // Six bits reach 63, so even a packed register number has to be checked before it is used
        // as an index.
        if (!checkRegister(operand, "%s: Error: Found an invalid DW_CFA_offset register number\n"))
            return Step::Failed;
        return offsetRule(run, operand, int64_t(FLTParseULEB128(&run.reader)), FLTDwarfRegisterAtCFAOffset,
                          "DW_CFA_offset") ? Step::Ok : Step::Failed;
    case restore:
        if (!checkRegister(operand, "%s: Error: Found an invalid DW_CFA_restore register number\n"))
            return Step::Failed;
        return restoreRule(run, operand) ? Step::Ok : Step::Failed;
    default:
        break;
    }
    switch (opcode) {
    case nop:
        return Step::Ok;
    case setLoc: {
        // The operand is a pointer in the encoding the CIE gives for its FDEs, not a delta, so it
        // replaces the location instead of adding to it.
        const uint64_t address = FLTParseAddressWithEncodingAndAdvance(&run.reader, run.cie->fdeEncoding);
        if (address == FLTDwarfInvalidAddress)
            return Step::Failed;
        run.location = int64_t(address);
        return Step::Ok;
    }
    case advanceLoc1: return advance(run, FLTParseUInt8(&run.reader)) ? Step::Ok : Step::Failed;
    case advanceLoc2: return advance(run, FLTParseUInt16(&run.reader)) ? Step::Ok : Step::Failed;
    case advanceLoc4: return advance(run, FLTParseUInt32(&run.reader)) ? Step::Ok : Step::Failed;
    case rememberState: return rememberRow(run) ? Step::Ok : Step::Failed;
    case restoreState: return restoreRow(run) ? Step::Ok : Step::Failed;
    case gnuArgsSize:
        // The value has no effect on the row; it is parsed only so that the reader stands at the
        // next opcode.
        FLTParseULEB128(&run.reader);
        return run.reader.failed ? Step::Failed : Step::Ok;
    case gnuWindowSave:
    case gnuNegativeOffsetExtended:
        return Step::Unimplemented;
    default:
        // The supported and named values in this range were picked out by the cases above, so what
        // is left has no meaning here. Lower opcodes go on to cfaStep.
        if (opcode >= 0x17 && opcode <= 0x3F)
            return Step::Unrecognized;
        return cfaStep(run, opcode);
    }
}

} // namespace

// Builds on whatever `state` already holds; nothing is reset first. `cie` supplies the alignment
// factors and the pointer encoding, and `initial` may be null.
bool FLTDwarfInstructionsEnumerate(const FLTDwarfBytes& instructions, const FLTDwarfCIERecord* cie,
                                   FLTDwarfState* state, int64_t target, const FLTDwarfState* initial) {
    if (!cie || !state)
        return false;
    FLTUnwindTrace("%s: Running instructions from %p to %p\n", enumerateName, static_cast<const void*>(instructions.start),
              static_cast<const void*>(instructions.end));
    // An empty program or a target below 1 leaves the row untouched and counts as success.
    if (instructions.start >= instructions.end || target < 1)
        return true;
    Run run;
    run.reader = FLTDwarfReaderMake(instructions.start, size_t(instructions.end - instructions.start),
                                    instructions.origin);
    run.cie = cie;
    run.state = state;
    run.initial = initial;
    // The location is tested before each opcode, so nothing after an advance that reaches `target`
    // is run: with a target of 5, rules that follow an advance to 4 apply, and rules that follow
    // an advance to 5 do not.
    while (run.reader.position < run.reader.end && run.location < target) {
        const uint8_t opcode = FLTParseUInt8(&run.reader);
        // Set before execution, so a failed run leaves the offending opcode in the row; each
        // completed instruction puts it back to -1.
        state->failedOpcode = opcode;
        switch (executeOne(run, opcode)) {
        case Step::Ok:
            // A step that reports Ok still fails the run if the reader ran out of bytes on the
            // way.
            if (run.reader.failed) {
                FLTSDKLog("%s: Error: Failed to execute dwarf instruction 0x%x\n", enumerateName, uint32_t(opcode));
                return false;
            }
            break;
        case Step::Unimplemented:
            FLTSDKLog("%s: Error: Unimplemented DWARF instruction 0x%x\n", enumerateName, uint32_t(opcode));
            return false;
        case Step::Unrecognized:
            FLTSDKLog("%s: Error: Unrecognized DWARF instruction 0x%x\n", enumerateName, uint32_t(opcode));
            FLTSDKLog("%s: Error: Failed to execute dwarf instruction 0x%x\n", enumerateName, uint32_t(opcode));
            return false;
        case Step::Failed:
            FLTSDKLog("%s: Error: Failed to execute dwarf instruction 0x%x\n", enumerateName, uint32_t(opcode));
            return false;
        }
        state->failedOpcode = -1;
    }
    return true;
}
