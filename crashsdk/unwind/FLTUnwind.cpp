// The walk's driver: limits, the strategies in order, and the seam adapters.
#include "crashsdk/unwind/FLTUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwindRowCache.h"
#include "crashsdk/unwind/FLTUnwindTrace.h"

#include <cstring>

namespace {

constexpr char nextFrameName[] = "FLTUnwindNextFrame";

bool valid(uint64_t address) {
    return address >= 4096;
}

bool validPointer(const void* pointer) {
    return valid(uint64_t(uintptr_t(pointer)));
}

static_assert(sizeof(FLTUnwindContext) <= sizeof(FLTUnwindCursor::opaque));
static_assert(alignof(FLTUnwindContext) <= 16);

FLTUnwindContext* contextOf(FLTUnwindCursor* cursor) {
    return reinterpret_cast<FLTUnwindContext*>(cursor->opaque);
}

bool seamInit(FLTUnwindCursor* cursor, const FLTThreadContext* context) {
    return validPointer(cursor) && FLTUnwindContextInit(contextOf(cursor), context);
}

bool seamNextFrame(FLTUnwindCursor* cursor) {
    return validPointer(cursor) && FLTUnwindContextNextFrame(contextOf(cursor));
}

uint64_t seamGetPC(const FLTUnwindCursor* cursor) {
    return validPointer(cursor) ? FLTUnwindContextGetPC(reinterpret_cast<const FLTUnwindContext*>(cursor->opaque)) : 0;
}

// The image's own tables first (a row kept from an earlier frame or walk, else the
// search table and the records); a failure of any step falls through to the frame pointer.
bool unwindWithTables(FLTUnwindContext* cursor, uint64_t pc) {
    // Read before the table is: a change from here on makes the row stored below stale.
    const uint64_t generation = FLTBinaryImageTableGeneration();
    FLTUnwindRow kept;
    if (FLTUnwindRowCacheFind(pc, generation, &kept))
        return FLTUnwindRowApply(&kept, cursor);
    FLTBinaryImageRuntimeNode image;
    if (!FLTBinaryImageSafeFindImageForAddress(pc, &image)) {
        FLTSDKLog("%s: Unable to find binary for %p\n", nextFrameName, reinterpret_cast<const void*>(pc));
        return false;
    }
    const uint64_t base = image.baseAddress.load(std::memory_order_relaxed);
    FLTUnwindTrace("%s: Binary image for %p at %p\n", nextFrameName, reinterpret_cast<const void*>(pc),
              reinterpret_cast<const void*>(base));
    if (!FLTBinaryImageNodeHasUnwindInfo(&image)) {
        FLTSDKLog("%s: Binary image at %p has no unwind info\n", nextFrameName, reinterpret_cast<const void*>(base));
        return false;
    }
    FLTDwarfState row;
    if (!FLTUnwindWithEhFrameHeader(cursor, &image, &row))
        return false;
    if (FLTUnwindRowMake(&row, cursor->exactPC, &kept))
        FLTUnwindRowCacheStore(pc, generation, &kept);
    return true;
}

// A thread that stands outside every image (a call through a null or wild pointer: the
// call pushed its return address and jumped to no code) has run no instruction of the
// callee: the return address is the word at SP, and the caller's SP is just above it. This
// is how gdb unwinds such a frame. Only where the thread stood (frame 0, or the frame a
// signal interrupted), and only when that word is itself an address in an image.
bool unwindFromOutsideCode(FLTUnwindContext* cursor, uint64_t pc) {
    if (!cursor->exactPC || FLTUnwindIsAddressInImage(pc))
        return false;
    const uint64_t sp = FLTThreadContextGetStackPointer(&cursor->context);
    uint64_t returnAddress = 0;
    if (!FLTReadMemory(reinterpret_cast<const void*>(sp), &returnAddress, sizeof(returnAddress)) ||
        !FLTUnwindIsAddressInImage(returnAddress))
        return false;
    FLTUnwindTrace("%s: PC %p is outside every image, return address %p at SP\n", nextFrameName,
                   reinterpret_cast<const void*>(pc), reinterpret_cast<const void*>(returnAddress));
    FLTThreadContextSetPC(&cursor->context, returnAddress);
    FLTThreadContextSetStackPointer(&cursor->context, sp + 8);
    cursor->exactPC = false;
    return true;
}

bool unwindWithAllStrategies(FLTUnwindContext* cursor) {
    const uint64_t pc = FLTThreadContextGetPC(&cursor->context);
    if (unwindFromOutsideCode(cursor, pc))
        return true;
    if (unwindWithTables(cursor, pc))
        return true;
    cursor->exactPC = false;
    if (FLTThreadContextGetFramePointer(&cursor->context) == 0) {
        FLTSDKLog("%s: FP is zero, aborting unwind\n", nextFrameName);
        FLTThreadContextSetPC(&cursor->context, 0);
        return true;
    }
    if (!FLTUnwindWithFramePointer(cursor, cursor->frameCount == 1)) {
        FLTSDKLog("%s: Error: Unable to use frame pointer\n", nextFrameName);
        FLTSDKLog("%s: Error: failed to advance to the next frame\n", nextFrameName);
        return false;
    }
    return true;
}

} // namespace

void FLTUnwindRegister() {
    FLTUnwindInit = seamInit;
    FLTUnwindNextFrame = seamNextFrame;
    FLTUnwindGetPC = seamGetPC;
}

bool FLTUnwindContextInit(FLTUnwindContext* cursor, const FLTThreadContext* context) {
    if (!validPointer(cursor) || !validPointer(context))
        return false;
    std::memset(static_cast<void*>(cursor), 0, sizeof(*cursor));
    cursor->context = *context;
    cursor->exactPC = true;
    return true;
}

bool FLTUnwindContextNextFrame(FLTUnwindContext* cursor) {
    if (!validPointer(cursor)) {
        FLTSDKLog("%s: Error: invalid inputs\n", nextFrameName);
        return false;
    }
    // A PC below 4096 where the thread stood is a call through a null pointer: that frame
    // is recorded as it is, and its caller found from the stack.
    const bool pcValid = valid(FLTThreadContextGetPC(&cursor->context));
    if (!valid(FLTUnwindGetStackPointer(cursor)) || (!pcValid && !cursor->exactPC)) {
        FLTSDKLog(cursor->frameCount == 0 ? "%s: Cancelling unwind for thread with invalid PC/SP\n"
                                          : "%s: Error: thread PC/SP invalid before unwind\n",
                  nextFrameName);
        return false;
    }
    if (cursor->frameCount >= FLTUnwindFrameLimit) {
        FLTSDKLog("%s: Error: failed to advance to the next frame\n", nextFrameName);
        return false;
    }
    if (cursor->frameCount > 0) {
        // A return address is looked up inside its call instruction: a call that ends its
        // function (to a function that does not return) would otherwise name the next one.
        if (!cursor->exactPC) {
            const uint64_t pc = FLTThreadContextGetPC(&cursor->context) - 1;
            FLTThreadContextSetPC(&cursor->context, pc);
            if (!valid(pc)) {
                FLTSDKLog("%s: Error: failed to advance to the next frame\n", nextFrameName);
                return false;
            }
        }
        if (!unwindWithAllStrategies(cursor))
            return false;
    } else if (!pcValid) {
        ++cursor->frameCount;
        return true;
    }
    if (!valid(FLTThreadContextGetPC(&cursor->context)))
        return false;
    const uint64_t sp = FLTThreadContextGetStackPointer(&cursor->context);
    if (!valid(sp)) {
        FLTSDKLog("%s: Error: SP (%p) isn't a valid pointer\n", nextFrameName, reinterpret_cast<const void*>(sp));
        return false;
    }
    ++cursor->frameCount;
    return true;
}

uint64_t FLTUnwindContextGetPC(const FLTUnwindContext* cursor) {
    return validPointer(cursor) ? FLTThreadContextGetPC(&cursor->context) : 0;
}

uint64_t FLTUnwindGetStackPointer(const FLTUnwindContext* cursor) {
    return validPointer(cursor) ? FLTThreadContextGetStackPointer(&cursor->context) : 0;
}

bool FLTUnwindContextHasValidPCAndSP(const FLTUnwindContext* cursor) {
    return validPointer(cursor) && valid(FLTUnwindContextGetPC(cursor)) && valid(FLTUnwindGetStackPointer(cursor));
}

bool FLTUnwindIsAddressInImage(uint64_t address) {
    FLTBinaryImageRuntimeNode image;
    return FLTBinaryImageSafeFindImageForAddress(address, &image);
}

bool FLTUnwindWithFramePointer(FLTUnwindContext* cursor, bool tryStackScan) {
    if (tryStackScan) {
        FLTUnwindTrace("%s: Attempting stack scan\n", __func__);
        if (FLTUnwindWithStackScan(cursor)) {
            FLTUnwindTrace("%s: Stack scan successful\n", __func__);
            return true;
        }
    }
    return FLTCompactUnwindBPFrame(cursor);
}

bool FLTUnwindWithStackScan(FLTUnwindContext* cursor) {
    uint64_t found = 0;
    uint64_t slot = 0;
    if (!FLTUnwindFirstExecutableAddress(FLTThreadContextGetStackPointer(&cursor->context),
                                         FLTThreadContextGetFramePointer(&cursor->context), &found, &slot))
        return false;
    // The word is taken for a return address: the caller's SP is just above its slot, as a
    // return would leave it. Left on the slot, the caller's own CFA would come out a word
    // short and every frame after it would be read from the wrong place.
    return FLTThreadContextSetPC(&cursor->context, found) && FLTThreadContextSetStackPointer(&cursor->context, slot + 8);
}

bool FLTUnwindFirstExecutableAddress(uint64_t start, uint64_t end, uint64_t* found, uint64_t* slot) {
    *found = 0;
    uint64_t address = start;
    do {
        uint64_t word = 0;
        const bool readable = valid(address) && FLTReadMemory(reinterpret_cast<const void*>(address), &word, 8);
        FLTUnwindTrace("%s: Checking address %p => %p\n", __func__, reinterpret_cast<const void*>(address),
                  reinterpret_cast<const void*>(word));
        if (valid(address)) {
            if (!readable)
                return false;
            FLTUnwindTrace("%s: Checking for executable %p\n", __func__, reinterpret_cast<const void*>(word));
            if (FLTUnwindIsAddressInImage(word)) {
                *found = word;
                if (slot)
                    *slot = address;
                return true;
            }
        }
        address += 8;
    } while (address < end);
    return false;
}
