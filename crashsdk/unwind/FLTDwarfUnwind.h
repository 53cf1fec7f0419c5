#pragma once
// DWARF call-frame information in its `.eh_frame` form: parsing an FDE and its CIE,
// running their call-frame programs up to a program counter, evaluating DWARF
// expressions, and writing the caller's registers into an unwind cursor.
//
// Crash path: no allocation, no lock. An FDE and its CIE are copied into buffers on the
// walking thread's stack through guarded reads (an image may be unmapped before the
// image table knows), and every read of a record, an operand or an expression is
// bounded by its record; stack memory and computed addresses are read only through
// guarded reads. Where a walk's memory blocks are given (FLTUnwindMemory), the guarded
// reads go through them; null reads with FLTReadMemory itself. Failures are one "sdk.log" line each (its text begins with the name of
// the reporting function); a failed computation leaves the cursor as it was.

#include "crashsdk/capture/FLTMachineContext.h"
#include "crashsdk/unwind/FLTUnwindMemory.h"

#include <cstddef>
#include <cstdint>

struct FLTUnwindContext;
struct FLTCompactUnwindContext;

// DWARF x86-64 register numbers: 0 rax, 1 rdx, 2 rcx, 3 rbx, 4 rsi, 5 rdi, 6 rbp, 7 rsp,
// 8–15 r8–r15, 16 the return address (rip).
constexpr uint64_t FLTDwarfRegisterCount = 17;
constexpr uint64_t FLTDwarfRegisterSP = 7;
constexpr uint64_t FLTDwarfRegisterRA = 16;
// The CFA "register" that marks a CFA given by an expression.
constexpr uint64_t FLTDwarfCFAExpressionRegister = 17;

[[nodiscard]] uint64_t FLTDwarfUnwindGetRegisterValue(const FLTThreadContext* context, uint64_t number);
[[nodiscard]] bool FLTDwarfUnwindSetRegisterValue(FLTThreadContext* context, uint64_t number, uint64_t value);

// Bytes being read: [position, end), where `base` stands at process address `origin`
// (for PC-relative pointers). A read past `end` sets `failed` and yields 0.
struct FLTDwarfReader {
    const uint8_t* base = nullptr;
    const uint8_t* position = nullptr;
    const uint8_t* end = nullptr;
    uint64_t origin = 0;
    bool failed = false;

    [[nodiscard]] uint64_t addressOf(const uint8_t* p) const { return origin + uint64_t(p - base); }
    [[nodiscard]] size_t remaining() const { return position < end ? size_t(end - position) : 0; }
};

[[nodiscard]] FLTDwarfReader FLTDwarfReaderMake(const uint8_t* bytes, size_t length, uint64_t origin);
uint8_t FLTParseUInt8(FLTDwarfReader* reader);
uint16_t FLTParseUInt16(FLTDwarfReader* reader);
int16_t FLTParseInt16(FLTDwarfReader* reader);
uint32_t FLTParseUInt32(FLTDwarfReader* reader);
int32_t FLTParseInt32(FLTDwarfReader* reader);
uint64_t FLTParseUInt64(FLTDwarfReader* reader);
int64_t FLTParseInt64(FLTDwarfReader* reader);
// At most 8 bytes: the 8th ends the number whatever its continuation bit.
uint64_t FLTParseULEB128(FLTDwarfReader* reader);
int64_t FLTParseSLEB128(FLTDwarfReader* reader);
// The NUL-terminated string at the position (null when it does not end inside the bytes).
const char* FLTParseString(FLTDwarfReader* reader);
// A 32-bit length, or the 64-bit one that follows 0xFFFFFFFF.
uint64_t FLTParseRecordLength(FLTDwarfReader* reader);
// All bits set on failure; 0 for the "omit" encoding 0xFF.
uint64_t FLTParseAddressWithEncodingAndAdvance(FLTDwarfReader* reader, uint8_t encoding);
constexpr uint64_t FLTDwarfInvalidAddress = ~uint64_t(0);

// A run of call-frame instructions or expression bytes inside a copied record.
struct FLTDwarfBytes {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    uint64_t origin = 0; // process address of `start`
};

struct FLTDwarfCIERecord {
    uint64_t length = 0;
    uint8_t version = 0;
    uint8_t fdeEncoding = 0;
    uint8_t lsdaEncoding = 0;
    uint8_t personalityEncoding = 0;
    const char* augmentation = nullptr;
    uint64_t personality = 0;
    uint64_t codeAlignmentFactor = 0;
    int64_t dataAlignmentFactor = 0;
    uint64_t returnAddressRegister = 0;
    bool signalFrame = false;
    FLTDwarfBytes instructions;
};

struct FLTDwarfFDERecord {
    uint64_t length = 0;
    uint32_t ciePointer = 0;
    uint64_t pcBegin = 0;
    uint64_t pcRange = 0;
    FLTDwarfBytes instructions;
};

// Largest records copied; a longer one fails (and the walk falls back to the frame pointer).
constexpr size_t FLTDwarfCIEBufferSize = 512;
constexpr size_t FLTDwarfFDEBufferSize = 4096;

struct FLTDwarfCFIRecord {
    FLTDwarfCIERecord cie;
    FLTDwarfFDERecord fde;
    alignas(8) uint8_t cieBytes[FLTDwarfCIEBufferSize];
    alignas(8) uint8_t fdeBytes[FLTDwarfFDEBufferSize];
};

// Parses the CIE whose bytes `reader` holds, from its length field on.
[[nodiscard]] bool FLTDwarfParseCIERecord(FLTDwarfCIERecord* cie, FLTDwarfReader reader);
// Parses the FDE whose bytes `reader` holds; `cie` must already describe its CIE.
[[nodiscard]] bool FLTDwarfParseFDERecord(FLTDwarfFDERecord* fde, const FLTDwarfCIERecord* cie, FLTDwarfReader reader);
// A small record kept from one frame to the next: an image's FDEs mostly share one CIE,
// and a recursion runs through one FDE again and again.
struct FLTDwarfRecordCache {
    uint64_t address = 0;
    uint32_t size = 0;
    alignas(8) uint8_t bytes[64];
};

struct FLTDwarfCFICache {
    FLTDwarfRecordCache cie;
    FLTDwarfRecordCache fde;
};

// Copies and parses the FDE at `address` and its CIE (each taken from `cache` when it
// holds it, and kept there when it fits).
[[nodiscard]] bool FLTDwarfParseFDEAndCIE(FLTDwarfCFIRecord* record, uint64_t address,
                                          FLTDwarfCFICache* cache = nullptr, FLTUnwindMemory* memory = nullptr);
[[nodiscard]] bool FLTDwarfInitFDEWithOffset(FLTDwarfCFIRecord* record, uint64_t ehFrame, uint64_t offset);
[[nodiscard]] bool FLTDwarfCIEIsValid(const FLTDwarfCIERecord* cie);
[[nodiscard]] bool FLTDwarfCIEHasAugmentationData(const FLTDwarfCIERecord* cie);

enum FLTDwarfRegisterLocation : uint32_t {
    FLTDwarfRegisterUnchanged = 0,
    FLTDwarfRegisterAtCFAOffset = 1,   // saved at CFA + value
    FLTDwarfRegisterCFAOffset = 2,     // the value is CFA + value (val_offset)
    FLTDwarfRegisterInRegister = 3,    // the value of register `value`
    FLTDwarfRegisterAtExpression = 4,  // saved at the address the expression at `value` computes
    FLTDwarfRegisterIsExpression = 5,  // the expression's result is the value
    FLTDwarfRegisterUndefined = 6,     // not recoverable; an undefined return address ends the walk
};

// Plain data (an array of rules the walk fills costs nothing to declare); `{}` makes an
// unchanged rule, and a state's rules start so.
struct FLTDwarfRegisterRule {
    uint32_t location; // FLTDwarfRegisterLocation
    uint64_t value;    // a signed offset, a register number, or an expression's address
    const uint8_t* limit; // the end of the record holding the expression
};

struct FLTDwarfState {
    uint64_t cfaRegister = 0;
    int64_t cfaOffset = 0;
    const uint8_t* cfaExpression = nullptr;
    const uint8_t* cfaExpressionLimit = nullptr;
    FLTDwarfRegisterRule registers[FLTDwarfRegisterCount] = {};
    int32_t failedOpcode = -1; // the instruction that stopped a failed run
};

// Rows remembered by DW_CFA_remember_state at once, at most.
constexpr int FLTDwarfRememberStackDepth = 8;

// Runs `instructions` on `state` while the location (from the FDE's PC begin) is below
// `target`. `initial` is the state after the CIE's program, which DW_CFA_restore brings
// back (null while running the CIE itself).
[[nodiscard]] bool FLTDwarfInstructionsEnumerate(const FLTDwarfBytes& instructions, const FLTDwarfCIERecord* cie,
                                                 FLTDwarfState* state, int64_t target,
                                                 const FLTDwarfState* initial);
[[nodiscard]] bool FLTDwarfGetCFA(const FLTDwarfState* state, const FLTThreadContext* context, uint64_t* cfa,
                                  FLTUnwindMemory* memory = nullptr);
[[nodiscard]] uint64_t FLTDwarfGetSavedRegister(const FLTThreadContext* context, uint64_t cfa,
                                                FLTDwarfRegisterRule rule, FLTUnwindMemory* memory = nullptr);
[[nodiscard]] bool FLTDwarfUnwindAssignRegisters(const FLTDwarfState* state, const FLTThreadContext* context,
                                                 uint64_t cfa, FLTThreadContext* out,
                                                 FLTUnwindMemory* memory = nullptr);
// The assignment's core, over the rules of the registers a row moves (`rules[i]` for
// register `numbers[i]`, in register order): what AssignRegisters does after picking them.
[[nodiscard]] bool FLTDwarfUnwindAssignRules(const uint8_t* numbers, const FLTDwarfRegisterRule* rules, int count,
                                             const FLTThreadContext* context, uint64_t cfa, FLTThreadContext* out,
                                             FLTUnwindMemory* memory);
// The row of the parsed FDE at the cursor's PC: its CIE's program, then its own up to
// and including the PC's location.
[[nodiscard]] bool FLTDwarfUnwindComputeRow(const FLTDwarfCFIRecord* record, uint64_t pc, FLTDwarfState* row);
// Applies a row to the cursor (through its memory blocks): the caller's registers, or
// false and no change. Under a signal frame the next PC is where the code stood.
[[nodiscard]] bool FLTDwarfUnwindApplyRow(const FLTDwarfState* row, bool signalFrame, FLTUnwindContext* cursor);
// Applies the parsed FDE to the cursor: the caller's registers, or false and no change;
// the row used, when `row` is given.
[[nodiscard]] bool FLTDwarfUnwindComputeRegisters(const FLTDwarfCFIRecord* record, FLTUnwindContext* cursor,
                                                  FLTDwarfState* row = nullptr);
// The compact unwind format's DWARF mode: the FDE at that offset of the context's eh_frame.
[[nodiscard]] bool FLTCompactUnwindDwarfFrame(const FLTCompactUnwindContext* context, uint64_t offset,
                                              FLTUnwindContext* cursor);
[[nodiscard]] bool FLTDwarfRegistersEqual(const FLTThreadContext* a, const FLTThreadContext* b, uint64_t number);

// The expression machine: 100 words of stack.
constexpr int FLTDwarfExpressionStackSize = 100;

struct FLTDwarfExpressionStack {
    uint64_t words[FLTDwarfExpressionStackSize];
    uint64_t* pointer = nullptr; // one past the top; null once the stack went invalid
};

struct FLTDwarfExpressionMachine {
    FLTDwarfExpressionStack stack;
    FLTDwarfReader reader;
    const FLTThreadContext* context = nullptr;
    FLTUnwindMemory* memory = nullptr; // what DW_OP_deref reads through
};

void FLTDwarfExpressionStackInit(FLTDwarfExpressionStack* stack);
[[nodiscard]] bool FLTDwarfExpressionStackIsValid(const FLTDwarfExpressionStack* stack);
bool FLTDwarfExpressionStackPush(FLTDwarfExpressionStack* stack, uint64_t value);
uint64_t FLTDwarfExpressionStackPeek(FLTDwarfExpressionStack* stack);
uint64_t FLTDwarfExpressionStackPop(FLTDwarfExpressionStack* stack);

// `expression` points at the ULEB128 length that precedes the opcodes; the opcodes must
// lie below `limit` (the end of the record that holds them).
[[nodiscard]] bool FLTDwarfExpressionMachineInit(FLTDwarfExpressionMachine* machine, const uint8_t* expression,
                                                 const uint8_t* limit, const FLTThreadContext* context,
                                                 uint64_t initialValue);
[[nodiscard]] bool FLTDwarfExpressionMachinePrepareForExecution(FLTDwarfExpressionMachine* machine);
[[nodiscard]] bool FLTDwarfExpressionMachineIsFinished(const FLTDwarfExpressionMachine* machine);
[[nodiscard]] bool FLTDwarfExpressionMachineExecuteNextOpcode(FLTDwarfExpressionMachine* machine);
[[nodiscard]] bool FLTDwarfExpressionMachineGetResult(FLTDwarfExpressionMachine* machine, uint64_t* result);
[[nodiscard]] bool FLTDwarfEvalulateExpression(const uint8_t* expression, const uint8_t* limit,
                                               const FLTThreadContext* context, uint64_t initialValue,
                                               uint64_t* result, FLTUnwindMemory* memory = nullptr);
