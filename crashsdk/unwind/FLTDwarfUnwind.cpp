// From a parsed FDE to the caller's registers.
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwindTrace.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <algorithm>
#include <iterator>

namespace {

// DWARF register number → index into the machine context's general registers.
constexpr int gregsIndex[FLTDwarfRegisterCount] = {
    REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP,
};

bool readWord(FLTUnwindMemory* memory, uint64_t address, uint64_t* value) {
    return FLTUnwindMemoryRead(memory, address, value, 8);
}

// The words that offset rules read, copied in one read when they lie close together (the
// return address and the registers a prologue pushed); any rule outside falls back to a
// read of its own.
struct SavedWords {
    uint64_t first = 0; // address of words[0]
    // Zero makes every lookup miss, which sends each rule to a read of its own.
    size_t count = 0;
    uint64_t words[32];

    bool lookup(uint64_t address, uint64_t* value) const {
        // The first test keeps the unsigned subtraction from wrapping. With `first` at 0x7F00 and
        // a count of 3, 0x7F10 is word 2, while 0x7F18 would be word 3 and misses.
        if (address < first || (address - first) % 8 != 0 || (address - first) / 8 >= count)
            return false;
        *value = words[(address - first) / 8];
        return true;
    }
};

// Finds the lowest and highest CFA offset among the rules and reads everything between them at
// once. Offsets -8, -16 and -48 give a span of 40, so 6 words are read from `cfa - 48`. It is only
// a shortcut: when it gives up, `count` stays 0 and results do not depend on it.
void prefetchSavedWords(const FLTDwarfRegisterRule* rules, int count, uint64_t cfa, SavedWords* saved,
                        FLTUnwindMemory* memory) {
    int64_t low = INT64_MAX;
    int64_t high = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        if (rules[i].location != FLTDwarfRegisterAtCFAOffset)
            continue;
        low = std::min(low, int64_t(rules[i].value));
        high = std::max(high, int64_t(rules[i].value));
    }
    // The limits are still crossed when no rule is saved at a CFA offset.
    if (low > high)
        return;
    // Offsets come from the record: their span is taken unsigned, where it cannot overflow.
    const uint64_t span = uint64_t(high) - uint64_t(low);
    // At most 32 words fit, so the largest span is 248. Only the two outermost offsets are tested
    // for being whole words apart; one in between that is not simply misses in lookup.
    if (span / 8 >= std::size(saved->words) || span % 8 != 0)
        return;
    saved->first = cfa + uint64_t(low);
    saved->count = size_t(span / 8 + 1);
    // A failed block read may still leave single words readable, so the count is cleared and the
    // rules are tried one by one.
    if (!FLTUnwindMemoryRead(memory, saved->first, saved->words, saved->count * 8))
        saved->count = 0;
}

// Here `rule.value` is a pointer in this process to the expression's bytes in the copied record,
// and `rule.limit` is where those bytes end, so the record must still be alive. The CFA is handed
// over as the initial value.
uint64_t evaluateRule(const FLTThreadContext* context, uint64_t cfa, FLTDwarfRegisterRule rule, bool* ok,
                      FLTUnwindMemory* memory) {
    uint64_t result = 0;
    *ok = FLTDwarfEvalulateExpression(reinterpret_cast<const uint8_t*>(uintptr_t(rule.value)), rule.limit, context,
                                      cfa, &result, memory);
    if (!*ok)
        FLTSDKLog("%s: Error: unable to evaluate expression\n", "FLTDwarfGetSavedRegister");
    return result;
}

} // namespace

// Returns 0 for an unknown number or a null context, which looks the same as a register that holds
// 0.
uint64_t FLTDwarfUnwindGetRegisterValue(const FLTThreadContext* context, uint64_t number) {
    if (number >= FLTDwarfRegisterCount) {
        FLTSDKLog("%s: Error: Unrecognized get register number %u\n", __func__, uint32_t(number));
        return 0;
    }
    return context ? uint64_t(context->gregs[gregsIndex[number]]) : 0;
}

bool FLTDwarfUnwindSetRegisterValue(FLTThreadContext* context, uint64_t number, uint64_t value) {
    if (number >= FLTDwarfRegisterCount) {
        FLTSDKLog("%s: Unrecognized set register number %u\n", __func__, uint32_t(number));
        return false;
    }
    if (!context)
        return false;
    context->gregs[gregsIndex[number]] = greg_t(value);
    return true;
}

// Compares through the getter, so a null context counts as holding 0 in every register.
bool FLTDwarfRegistersEqual(const FLTThreadContext* a, const FLTThreadContext* b, uint64_t number) {
    return FLTDwarfUnwindGetRegisterValue(a, number) == FLTDwarfUnwindGetRegisterValue(b, number);
}

// Must run on the callee's registers, before any of them is replaced. With the CFA register at
// 0x7000 and an offset of 16, the CFA is 0x7010; a negative offset works through unsigned
// wraparound.
bool FLTDwarfGetCFA(const FLTDwarfState* state, const FLTThreadContext* context, uint64_t* cfa,
                    FLTUnwindMemory* memory) {
    if (state->cfaRegister != FLTDwarfCFAExpressionRegister) {
        *cfa = FLTDwarfUnwindGetRegisterValue(context, state->cfaRegister) + uint64_t(state->cfaOffset);
        return true;
    }
    // The initial value is 0 here, unlike for register rules, because the CFA is what is being
    // computed.
    if (!state->cfaExpression ||
        !FLTDwarfEvalulateExpression(state->cfaExpression, state->cfaExpressionLimit, context, 0, cfa, memory)) {
        FLTSDKLog("%s: Error: failed to compute CFA expression\n", __func__);
        return false;
    }
    return true;
}

namespace {

// Works out one register of the caller from the callee's `context` and changes neither. The result
// carries no status: a failed read or expression is only logged, and the caller goes on with the
// value returned.
uint64_t savedRegister(const FLTThreadContext* context, uint64_t cfa, FLTDwarfRegisterRule rule,
                       const SavedWords* saved, FLTUnwindMemory* memory) {
    FLTUnwindTrace("%s: Getting register %x\n", "FLTDwarfGetSavedRegister", rule.location);
    uint64_t value = 0;
    bool ok = true;
    switch (rule.location) {
    case FLTDwarfRegisterAtCFAOffset:
        // The offset is signed but stored unsigned, so -8 wraps to the address just below the CFA.
        // Words fetched beforehand are tried first, then a read of this word alone.
        if (saved && saved->lookup(cfa + rule.value, &value))
            return value;
        if (!readWord(memory, cfa + rule.value, &value))
            FLTSDKLog("%s: Error: Unable to read CFA value\n", "FLTDwarfGetSavedRegister");
        return value;
    case FLTDwarfRegisterCFAOffset:
        return cfa + rule.value;
    case FLTDwarfRegisterInRegister:
        // Taken from the callee's registers, which is why no register may be overwritten until all
        // rules have been evaluated.
        return FLTDwarfUnwindGetRegisterValue(context, rule.value);
    case FLTDwarfRegisterAtExpression: {
        const uint64_t address = evaluateRule(context, cfa, rule, &ok, memory);
        // The expression gives an address, and the register's value is the word stored there. The
        // next case takes the expression's result itself.
        if (ok && !readWord(memory, address, &value))
            FLTSDKLog("%s: Error: Unable to read memory computed from expression\n", "FLTDwarfGetSavedRegister");
        return value;
    }
    case FLTDwarfRegisterIsExpression:
        value = evaluateRule(context, cfa, rule, &ok, memory);
        return ok ? value : 0;
    case FLTDwarfRegisterUndefined:
        // For the return address this gives a PC of 0 in the caller's registers.
        return 0;
    default:
        FLTSDKLog("%s: Error: Unrecognized register save location 0x%x\n", "FLTDwarfGetSavedRegister", rule.location);
        return 0;
    }
}

} // namespace

uint64_t FLTDwarfGetSavedRegister(const FLTThreadContext* context, uint64_t cfa, FLTDwarfRegisterRule rule,
                                  FLTUnwindMemory* memory) {
    // A single rule gains nothing from a block read, so no prefetched words are passed.
    return savedRegister(context, cfa, rule, nullptr, memory);
}

// Works in three steps: evaluate all rules, check that the frame moves, then write. `count` may be
// at most FLTDwarfRegisterCount, the size of `values`.
bool FLTDwarfUnwindAssignRules(const uint8_t* numbers, const FLTDwarfRegisterRule* rules, int count,
                               const FLTThreadContext* context, uint64_t cfa, FLTThreadContext* out,
                               FLTUnwindMemory* memory) {
    const char* name = "FLTDwarfUnwindAssignRegisters";
    // Every value is taken from the registers as they were before any is written (`out`
    // may be `context`), and nothing is written until the new row is known to move.
    uint64_t values[FLTDwarfRegisterCount];
    // Starts as the current PC, so a row without a rule for the return address is refused by the
    // PC check below.
    uint64_t returnAddress = FLTDwarfUnwindGetRegisterValue(context, FLTDwarfRegisterRA);
    SavedWords saved;
    prefetchSavedWords(rules, count, cfa, &saved, memory);
    for (int i = 0; i < count; ++i) {
        values[i] = savedRegister(context, cfa, rules[i], &saved, memory);
        // An unknown number ends the call while `out` is still untouched.
        if (numbers[i] >= FLTDwarfRegisterCount) {
            FLTSDKLog("%s: Unrecognized set register number %u\n", "FLTDwarfUnwindSetRegisterValue", uint32_t(numbers[i]));
            FLTSDKLog("%s: Error: Unable to restore register value\n", name);
            return false;
        }
        if (numbers[i] == FLTDwarfRegisterRA)
            returnAddress = values[i];
    }
    // The CFA becomes the caller's stack pointer. If it equals the present one, the step would not
    // leave the frame and a walk could repeat it without end.
    if (cfa == FLTDwarfUnwindGetRegisterValue(context, FLTDwarfRegisterSP)) {
        FLTSDKLog("%s: Error: Stack pointer hasn't changed\n", name);
        return false;
    }
    if (returnAddress == FLTDwarfUnwindGetRegisterValue(context, FLTDwarfRegisterRA)) {
        FLTSDKLog("%s: Error: PC hasn't changed\n", name);
        return false;
    }
    // Registers without a rule keep the callee's values, so the whole context is copied before the
    // changed ones are written.
    if (out != context)
        *out = *context;
    // The numbers were checked above, so these writes cannot fail. The stack pointer is written
    // last and is always the CFA, even if a rule gave register 7 another value.
    for (int i = 0; i < count; ++i)
        (void)FLTDwarfUnwindSetRegisterValue(out, numbers[i], values[i]);
    (void)FLTDwarfUnwindSetRegisterValue(out, FLTDwarfRegisterSP, cfa);
    return true;
}

bool FLTDwarfUnwindAssignRegisters(const FLTDwarfState* state, const FLTThreadContext* context, uint64_t cfa,
                                   FLTThreadContext* out, FLTUnwindMemory* memory) {
    if (!state || !context || !out) {
        FLTSDKLog("%s: Error: input invalid\n", __func__);
        return false;
    }
    uint8_t numbers[FLTDwarfRegisterCount];
    FLTDwarfRegisterRule rules[FLTDwarfRegisterCount];
    int count = 0;
    for (uint64_t number = 0; number < FLTDwarfRegisterCount; ++number) {
        // Leaving these out keeps their current value in the output. The rest are packed in
        // ascending register order, at most one entry for each register, so the arrays cannot
        // overflow.
        if (state->registers[number].location == FLTDwarfRegisterUnchanged)
            continue;
        numbers[count] = uint8_t(number);
        rules[count++] = state->registers[number];
    }
    return FLTDwarfUnwindAssignRules(numbers, rules, count, context, cfa, out, memory);
}

// Runs the CIE's program to its end, then the FDE's up to the PC, and writes `row` only if both
// succeed. The FDE's `pcRange` is not looked at, so the caller must already have chosen the FDE
// that covers `pc`.
bool FLTDwarfUnwindComputeRow(const FLTDwarfCFIRecord* record, uint64_t pc, FLTDwarfState* row) {
    const char* name = "FLTDwarfUnwindComputeRegisters";
    FLTDwarfState state{};
    if (!FLTDwarfInstructionsEnumerate(record->cie.instructions, &record->cie, &state, INT64_MAX, nullptr)) {
        FLTSDKLog("%s: Error: Unable to run CIE instructions\n", name);
        return false;
    }
    // Copied between the two programs: this is the state that DW_CFA_restore returns to while the
    // FDE's instructions change `state`.
    const FLTDwarfState initial = state;
    // The subtraction is unsigned, and the cast turns a PC below the FDE's start into a negative
    // offset. With a start of 0x401000 and a PC of 0x401010 the offset is 16 and the target 17, so
    // a row starting at 16 still counts and one at 17 does not.
    const int64_t pcOffset = int64_t(pc - record->fde.pcBegin);
    if (pcOffset < 0) {
        FLTSDKLog("%s: Error: The FDE pcOffset value cannot be negative\n", name);
        return false;
    }
    // The row that starts at the looked-up address holds too: a PC where the thread stood
    // has run none of its instruction yet, and a return address is looked up one byte into
    // its call, where no row can start unless the call is the FDE's first byte (the signal
    // trampoline, whose FDE begins one byte before its return address).
    const int64_t target = pcOffset == INT64_MAX ? pcOffset : pcOffset + 1;
    if (!FLTDwarfInstructionsEnumerate(record->fde.instructions, &record->cie, &state, target, &initial)) {
        FLTSDKLog("%s: Error: Unable to run FDE instructions\n", name);
        return false;
    }
    *row = state;
    return true;
}

// The CFA comes first because the register rules are relative to it. The cursor's context is both
// input and output, which FLTDwarfUnwindAssignRules allows.
bool FLTDwarfUnwindApplyRow(const FLTDwarfState* row, bool signalFrame, FLTUnwindContext* cursor) {
    const char* name = "FLTDwarfUnwindComputeRegisters";
    uint64_t cfa = 0;
    if (!FLTDwarfGetCFA(row, &cursor->context, &cfa, &cursor->memory)) {
        FLTSDKLog("%s: Error: failed to get CFA\n", name);
        return false;
    }
    if (!FLTDwarfUnwindAssignRegisters(row, &cursor->context, cfa, &cursor->context, &cursor->memory)) {
        FLTSDKLog("%s: Error: Unable to assign DWARF registers\n", name);
        return false;
    }
    // Under a signal frame the interrupted code stood at its PC: no return address.
    cursor->exactPC = signalFrame;
    return true;
}

// The row is handed out only after it has been applied. Expression pointers in it lead into the
// buffers of `record`, so it must not be used once the record is gone.
bool FLTDwarfUnwindComputeRegisters(const FLTDwarfCFIRecord* record, FLTUnwindContext* cursor, FLTDwarfState* row) {
    FLTDwarfState state;
    if (!FLTDwarfUnwindComputeRow(record, FLTThreadContextGetPC(&cursor->context), &state) ||
        !FLTDwarfUnwindApplyRow(&state, record->cie.signalFrame, cursor))
        return false;
    if (row)
        *row = state;
    return true;
}

bool FLTCompactUnwindDwarfFrame(const FLTCompactUnwindContext* context, uint64_t offset, FLTUnwindContext* cursor) {
    FLTUnwindTrace("%s: Trying to read dwarf data with offset %p\n", __func__, reinterpret_cast<const void*>(offset));
    // The record, with its two byte buffers, takes more than 4.5 KB of stack and lives only for
    // this call. That is enough, since no row is passed out of here.
    FLTDwarfCFIRecord record;
    // No cache or memory blocks are given for the record itself; the saved registers are later
    // read through the cursor's own blocks.
    if (!FLTDwarfInitFDEWithOffset(&record, context->ehFrame, offset)) {
        FLTSDKLog("%s: Error: Unable to init FDE\n", __func__);
        return false;
    }
    if (!FLTDwarfUnwindComputeRegisters(&record, cursor)) {
        FLTSDKLog("%s: Error: failed to compute DWARF registers\n", __func__);
        return false;
    }
    return true;
}
