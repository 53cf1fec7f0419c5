/*
 * Reads and changes saved registers, and walks a stack by its chain of frame pointers. The init
 * step copies the context into the cursor, and each successful next-frame step leaves a frame's
 * address there for the get-PC call. The three walker pointers work on that one cursor, so a
 * replacement has to supply them as a set.
 */
#include "crashsdk/capture/FLTMachineContext.h"

#include "crashsdk/capture/FLTSDKLog.h"

namespace {

// Refuses null and small offsets from it (the first 4096 addresses); it does not show that the
// memory is mapped.
bool valid(const void* context) {
    return uintptr_t(context) >= 4096;
}

} // namespace

FLTUnwindInitFunction FLTUnwindInit = FLTFramePointerUnwindInit;
FLTUnwindNextFrameFunction FLTUnwindNextFrame = FLTFramePointerUnwindNextFrame;
FLTUnwindGetPCFunction FLTUnwindGetPC = FLTFramePointerUnwindGetPC;

uint64_t FLTThreadContextGetPC(const FLTThreadContext* context) {
    return context ? uint64_t(context->gregs[REG_RIP]) : 0;
}

bool FLTThreadContextSetPC(FLTThreadContext* context, uint64_t value) {
    if (!context)
        return false;
    context->gregs[REG_RIP] = greg_t(value);
    return true;
}

uint64_t FLTThreadContextGetStackPointer(const FLTThreadContext* context) {
    return context ? uint64_t(context->gregs[REG_RSP]) : 0;
}

bool FLTThreadContextSetStackPointer(FLTThreadContext* context, uint64_t value) {
    if (!valid(context))
        return false;
    context->gregs[REG_RSP] = greg_t(value);
    return true;
}

uint64_t FLTThreadContextGetFramePointer(const FLTThreadContext* context) {
    return valid(context) ? uint64_t(context->gregs[REG_RBP]) : 0;
}

bool FLTThreadContextSetFramePointer(FLTThreadContext* context, uint64_t value) {
    if (!valid(context))
        return false;
    context->gregs[REG_RBP] = greg_t(value);
    return true;
}

bool FLTFramePointerUnwindInit(FLTUnwindCursor* cursor, const FLTThreadContext* context) {
    if (!valid(cursor) || !valid(context))
        return false;
    cursor->context = *context;
    cursor->pc = 0;
    cursor->framePointer = FLTThreadContextGetFramePointer(context);
    cursor->frameCount = 0;
    return true;
}

bool FLTFramePointerUnwindNextFrame(FLTUnwindCursor* cursor) {
    if (cursor->frameCount >= FLTUnwindMaxFrames)
        return false;
    // Frame 0 is the register state itself, so its address comes from the saved RIP and no stack
    // is read.
    if (cursor->frameCount == 0) {
        cursor->pc = FLTThreadContextGetPC(&cursor->context);
        cursor->frameCount = 1;
        return cursor->pc != 0;
    }
    // A frame record is [saved frame pointer, return address]; the caller's record lies
    // above this one on the stack, so a pointer that does not grow ends the walk.
    uint64_t record[2] = {0, 0};
    const uint64_t frame = cursor->framePointer;
    if (frame % 8 != 0 || !FLTReadMemory(reinterpret_cast<const void*>(frame), record, sizeof(record)))
        return false;
    // With the record at 0x7000 holding {0x7040, 0x401234}, the pc becomes 0x401234 and the walk
    // goes on at 0x7040; a saved pointer of 0x6ff0 would end it. A zero is let through, so that
    // the outermost caller is still yielded.
    if (record[1] < 4096 || (record[0] != 0 && record[0] <= frame))
        return false;
    cursor->pc = record[1];
    cursor->framePointer = record[0];
    ++cursor->frameCount;
    return true;
}

uint64_t FLTFramePointerUnwindGetPC(const FLTUnwindCursor* cursor) {
    return cursor->pc;
}
