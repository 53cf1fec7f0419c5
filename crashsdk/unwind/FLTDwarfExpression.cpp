// The DWARF expression machine: a 100-word stack over a bounded byte range.
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwindTrace.h"

namespace {

// Evaluates one length-prefixed DWARF expression against a register context and yields the word
// left on top of the stack. FLTDwarfEvalulateExpression drives the steps in a fixed order: Init
// seeds the stack with the caller's value, the memory source is attached, PrepareForExecution
// reads the length and narrows the reader to it, opcodes run one by one until that range is used
// up, and GetResult takes the top. Stack errors are carried by the stack's own pointer: an
// underflow or overflow sets it to null, and pushes then fail until the stack is initialised
// again.
constexpr char executeName[] = "FLTDwarfExpressionMachineExecuteNextOpcode";

bool validExpressionAddress(const void* pointer) {
    return uintptr_t(pointer) >= 4096;
}

// The whole word is cleared first because a short read fills only its low bytes: a one-byte read
// of 0xF0 gives 0xF0, with no sign extension.
bool readSized(FLTUnwindMemory* memory, uint64_t address, uint8_t size, uint64_t* value) {
    *value = 0;
    return FLTUnwindMemoryRead(memory, address, value, size); // little-endian: zero-extended
}

using Binary = uint64_t (*)(uint64_t below, uint64_t top);

struct BinaryOperation {
    uint8_t opcode;
    const char* trace;
    Binary apply;
};

// Pops two words (the top second) and pushes one.
constexpr BinaryOperation binaryOperations[] = {
    {0x1A, "%s: DW_OP_plus_and\n", [](uint64_t a, uint64_t b) { return a & b; }},
    {0x1C, "%s: DW_OP_minus\n", [](uint64_t a, uint64_t b) { return a - b; }},
    {0x22, "%s: DW_OP_plus\n", [](uint64_t a, uint64_t b) { return a + b; }},
    {0x24, "%s: DW_OP_shl\n", [](uint64_t a, uint64_t b) { return b >= 64 ? 0 : a << b; }},
    {0x2A, "%s: DW_OP_ge\n", [](uint64_t a, uint64_t b) { return uint64_t(int64_t(a) >= int64_t(b)); }},
    {0x2E, "%s: DW_OP_ne\n", [](uint64_t a, uint64_t b) { return uint64_t(a != b); }},
};

// One validity check after both pops is enough, because a pop from an empty stack leaves the
// pointer null and a second pop cannot undo that. The word popped first is the right-hand operand:
// with 10 pushed and then 3, DW_OP_minus gives 7.
bool binary(FLTDwarfExpressionMachine* machine, const BinaryOperation& operation) {
    FLTUnwindTrace(operation.trace, executeName);
    const uint64_t top = FLTDwarfExpressionStackPop(&machine->stack);
    const uint64_t below = FLTDwarfExpressionStackPop(&machine->stack);
    return FLTDwarfExpressionStackIsValid(&machine->stack) &&
           FLTDwarfExpressionStackPush(&machine->stack, operation.apply(below, top));
}

// DW_OP_const1u … DW_OP_consts: the operand as it is pushed.
bool constant(FLTDwarfExpressionMachine* machine, uint8_t opcode) {
    FLTDwarfReader* reader = &machine->reader;
    uint64_t value = 0;
    switch (opcode) {
    case 0x08: value = FLTParseUInt8(reader); break;
    // Going through int8_t and int64_t copies the sign bit upwards: the byte 0xF0 is pushed as
    // 0xFFFFFFFFFFFFFFF0, which is -16.
    case 0x09: value = uint64_t(int64_t(int8_t(FLTParseUInt8(reader)))); break;
    case 0x0A: value = FLTParseUInt16(reader); break;
    case 0x0B: value = uint64_t(int64_t(FLTParseInt16(reader))); break;
    case 0x0C: value = FLTParseUInt32(reader); break;
    case 0x0D: value = uint64_t(int64_t(FLTParseInt32(reader))); break;
    case 0x0E: value = FLTParseUInt64(reader); break;
    case 0x0F: value = uint64_t(FLTParseInt64(reader)); break;
    case 0x10: value = FLTParseULEB128(reader); break;
    case 0x11: value = uint64_t(FLTParseSLEB128(reader)); break;
    }
    FLTUnwindTrace("%s: DW_OP_const %p\n", executeName, reinterpret_cast<const void*>(value));
    return !reader->failed && FLTDwarfExpressionStackPush(&machine->stack, value);
}

// Replaces the address on top with the `size` bytes stored there. The stack is checked before the
// read, since popping an empty stack returns 0, which would otherwise be used as an address.
bool dereference(FLTDwarfExpressionMachine* machine, uint8_t size) {
    const uint64_t address = FLTDwarfExpressionStackPop(&machine->stack);
    uint64_t value = 0;
    if (!FLTDwarfExpressionStackIsValid(&machine->stack))
        return false;
    if (!readSized(machine->memory, address, size, &value)) {
        FLTSDKLog("%s: Error: DW_OP_deref failed to read memory\n", executeName);
        return false;
    }
    return FLTDwarfExpressionStackPush(&machine->stack, value);
}

} // namespace

void FLTDwarfExpressionStackInit(FLTDwarfExpressionStack* stack) {
    stack->pointer = stack->words;
}

// The pointer names the next free word, so `words` means empty and one past the last word means
// full; both are valid states. Null marks an earlier error.
bool FLTDwarfExpressionStackIsValid(const FLTDwarfExpressionStack* stack) {
    return stack->pointer && stack->pointer >= stack->words && stack->pointer <= stack->words + FLTDwarfExpressionStackSize;
}

bool FLTDwarfExpressionStackPush(FLTDwarfExpressionStack* stack, uint64_t value) {
    if (!FLTDwarfExpressionStackIsValid(stack) || stack->pointer == stack->words + FLTDwarfExpressionStackSize) {
        stack->pointer = nullptr;
        return false;
    }
    *stack->pointer++ = value;
    return true;
}

// Peeking at an empty stack is an underflow and nulls the pointer, which is why the stack is not
// const here. The 0 then returned looks like a pushed 0, so the stack's validity has to be tested
// to tell them apart.
uint64_t FLTDwarfExpressionStackPeek(FLTDwarfExpressionStack* stack) {
    if (!FLTDwarfExpressionStackIsValid(stack) || stack->pointer == stack->words) {
        stack->pointer = nullptr;
        return 0;
    }
    return stack->pointer[-1];
}

uint64_t FLTDwarfExpressionStackPop(FLTDwarfExpressionStack* stack) {
    const uint64_t value = FLTDwarfExpressionStackPeek(stack);
    if (stack->pointer)
        --stack->pointer;
    return value;
}

// `limit` is exclusive and only the outer bound; the expression's own length is applied by the
// next step. The initial value takes the bottom word, where the expression can use it as an
// operand.
bool FLTDwarfExpressionMachineInit(FLTDwarfExpressionMachine* machine, const uint8_t* expression,
                                   const uint8_t* limit, const FLTThreadContext* context, uint64_t initialValue) {
    if (!validExpressionAddress(expression) || !limit || limit <= expression) {
        FLTSDKLog("%s: Error: unable to init DWARF expression machine\n", __func__);
        return false;
    }
    FLTDwarfExpressionStackInit(&machine->stack);
    machine->reader = FLTDwarfReaderMake(expression, size_t(limit - expression), uint64_t(uintptr_t(expression)));
    machine->context = context;
    return FLTDwarfExpressionStackPush(&machine->stack, initialValue);
}

// Runs once, straight after Init, because it consumes the ULEB128 prefix. With 20 bytes left after
// the prefix, a length of 5 moves the end to 5 bytes past the position, while a length of 21 is
// refused.
bool FLTDwarfExpressionMachinePrepareForExecution(FLTDwarfExpressionMachine* machine) {
    const uint64_t length = FLTParseULEB128(&machine->reader);
    if (machine->reader.failed || length == 0 || length > machine->reader.remaining()) {
        if (length == 0)
            FLTSDKLog("%s: Error: DWARF expression length is zero\n", __func__);
        FLTSDKLog("%s: Error: unable to prepare for execution\n", __func__);
        return false;
    }
    machine->reader.end = machine->reader.position + length;
    return true;
}

// True means stop, not success: a broken pointer or stack ends the loop too, and GetResult decides
// whether there is a value.
bool FLTDwarfExpressionMachineIsFinished(const FLTDwarfExpressionMachine* machine) {
    if (!validExpressionAddress(machine->reader.position) || !validExpressionAddress(machine->reader.end)) {
        FLTSDKLog("%s: Error: DWARF machine pointers invalid\n", __func__);
        return true;
    }
    if (!FLTDwarfExpressionStackIsValid(&machine->stack)) {
        FLTSDKLog("%s: Error: DWARF machine stack invalid\n", __func__);
        return true;
    }
    return machine->reader.position >= machine->reader.end;
}

// No opcode handled here moves the reader backwards, so a run takes at most as many steps as the
// expression has bytes.
bool FLTDwarfExpressionMachineExecuteNextOpcode(FLTDwarfExpressionMachine* machine) {
    const uint8_t opcode = FLTParseUInt8(&machine->reader);
    if (machine->reader.failed)
        return false;
    FLTDwarfExpressionStack* stack = &machine->stack;
    for (const BinaryOperation& operation : binaryOperations)
        if (operation.opcode == opcode)
            return binary(machine, operation);
    // The literal sits in the opcode itself: 0x35 pushes 5.
    if (opcode >= 0x30 && opcode <= 0x4F)
        return FLTDwarfExpressionStackPush(stack, uint64_t(opcode - 0x30));
    // Opcodes 0x70 to 0x80 stand for registers 0 to 16. The signed offset is added as an unsigned
    // word, so a negative one wraps into a subtraction: 0x76 with operand -16 pushes register 6
    // minus 16.
    if (opcode >= 0x70 && opcode <= 0x80) {
        const int64_t offset = FLTParseSLEB128(&machine->reader);
        const uint64_t value = FLTDwarfUnwindGetRegisterValue(machine->context, opcode - 0x70) + uint64_t(offset);
        FLTUnwindTrace("%s: DW_OP_breg %u\n", executeName, uint32_t(opcode - 0x70));
        return !machine->reader.failed && FLTDwarfExpressionStackPush(stack, value);
    }
    if (opcode >= 0x81 && opcode <= 0x8F) {
        FLTSDKLog("%s: Error: DW_OP_breg invalid register number\n", executeName);
        return false;
    }
    if (opcode >= 0x08 && opcode <= 0x11)
        return constant(machine, opcode);
    switch (opcode) {
    case 0x06:
        return dereference(machine, 8);
    case 0x12:
        return FLTDwarfExpressionStackPush(stack, FLTDwarfExpressionStackPeek(stack));
    // Pushing the old top first leaves the two words exchanged. With fewer than two words a pop
    // invalidates the stack and the first push fails.
    case 0x16: {
        const uint64_t top = FLTDwarfExpressionStackPop(stack);
        const uint64_t below = FLTDwarfExpressionStackPop(stack);
        return FLTDwarfExpressionStackPush(stack, top) && FLTDwarfExpressionStackPush(stack, below);
    }
    case 0x23: {
        const uint64_t operand = FLTParseULEB128(&machine->reader);
        const uint64_t top = FLTDwarfExpressionStackPop(stack);
        return !machine->reader.failed && FLTDwarfExpressionStackIsValid(stack) &&
               FLTDwarfExpressionStackPush(stack, top + operand);
    }
    case 0x94: {
        const uint8_t size = FLTParseUInt8(&machine->reader);
        if (machine->reader.failed)
            return false;
        // The bytes land in an eight-byte variable, so a larger size must not get past this test.
        if (size != 1 && size != 2 && size != 4 && size != 8) {
            FLTSDKLog("%s: Error: unrecognized DW_OP_deref_size argument %x\n", executeName, uint32_t(size));
            return false;
        }
        return dereference(machine, size);
    }
    default:
        FLTSDKLog("%s: Error: Unrecognized DWARF expression opcode 0x%x\n", executeName, uint32_t(opcode));
        return false;
    }
}

// The reader has to stand exactly at the end. Only the top word counts, words beneath it are
// ignored, and `result` is written on success alone.
bool FLTDwarfExpressionMachineGetResult(FLTDwarfExpressionMachine* machine, uint64_t* result) {
    if (machine->reader.position != machine->reader.end) {
        FLTSDKLog("%s: Error: DWARF expression hasn't completed execution\n", __func__);
        return false;
    }
    if (!FLTDwarfExpressionStackIsValid(&machine->stack) || machine->stack.pointer == machine->stack.words)
        return false;
    *result = FLTDwarfExpressionStackPeek(&machine->stack);
    return true;
}

bool FLTDwarfEvalulateExpression(const uint8_t* expression, const uint8_t* limit, const FLTThreadContext* context,
                                 uint64_t initialValue, uint64_t* result, FLTUnwindMemory* memory) {
    FLTUnwindTrace("%s: starting at %p with initial value %p\n", __func__, static_cast<const void*>(expression),
              reinterpret_cast<const void*>(initialValue));
    FLTDwarfExpressionMachine machine;
    if (!FLTDwarfExpressionMachineInit(&machine, expression, limit, context, initialValue))
        return false;
    // Init leaves this field alone, so it is set here, before the first opcode that may
    // dereference.
    machine.memory = memory;
    if (!FLTDwarfExpressionMachinePrepareForExecution(&machine))
        return false;
    while (!FLTDwarfExpressionMachineIsFinished(&machine)) {
        if (!FLTDwarfExpressionMachineExecuteNextOpcode(&machine)) {
            FLTSDKLog("%s: Error: failed to execute DWARF machine opcode\n", __func__);
            return false;
        }
    }
    if (!FLTDwarfExpressionMachineGetResult(&machine, result)) {
        FLTSDKLog("%s: Error: failed to get DWARF expression result\n", __func__);
        return false;
    }
    FLTUnwindTrace("%s: successfully computed expression result\n", __func__);
    return true;
}
