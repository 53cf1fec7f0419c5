#pragma once
// The stack walk of crash recording: a cursor advanced one frame per call, trying the
// image's unwind tables first (on Linux the `.eh_frame_hdr` search table, whose hit goes
// to the DWARF call-frame interpreter), then the frame pointer, and for the frame right
// after the crashing one a scan of the stack for a return address.
//
// The first frame's program counter is where the thread stands (a fault, a parked
// thread): it is looked up as it is, and so is the frame interrupted by a signal frame.
// Every other frame's program counter is a return address, looked up one byte earlier so
// that a call at a function's very end still belongs to its function.
//
// Crash path: no allocation, no lock, every foreign read guarded (FLTReadMemoryPrefix,
// in blocks that the cursor keeps for the walk), every address below 4096 invalid, at
// most 512 frames; failures are one "sdk.log" line each. A cursor belongs to the thread
// that walks with it, usually on that thread's stack. The rows the tables give are kept process-wide between walks
// (FLTUnwindRowCache), for as long as the binary-image table does not change.

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTMachineContext.h"
#include "crashsdk/unwind/FLTCompactUnwind.h"
#include "crashsdk/unwind/FLTDwarfUnwind.h"
#include "crashsdk/unwind/FLTUnwindMemory.h"

#include <cstdint>

constexpr uint32_t FLTUnwindFrameLimit = 512;

struct FLTUnwindContext {
    FLTThreadContext context;
    uint32_t frameCount = 0;
    // The current PC is where the thread stood rather than a return address.
    bool exactPC = false;
    FLTCompactUnwindContext compactUnwindContext;
    // The FDE found last and the code it covers: a frame of the same function (recursion)
    // skips the search table.
    struct {
        uint64_t begin = 0;
        uint64_t end = 0;
        uint64_t fde = 0;
    } lastFDE;
    FLTDwarfCFICache records;
    FLTUnwindMemory memory;
};

// Plugs this walker into the capture's walker seam (FLTUnwindInit, FLTUnwindNextFrame,
// FLTUnwindGetPC of FLTMachineContext.h). Call before FLTContextInitialize; idempotent.
void FLTUnwindRegister();

// The walk itself. Init copies the context and zeroes the rest (false for a null cursor);
// each NextFrame that returns true leaves one frame whose PC is GetPC; the first is the
// thread's own PC, unchanged, even below 4096 (a call through a null pointer), when SP is
// valid. (The seam's pointers carry the plain names.)
[[nodiscard]] bool FLTUnwindContextInit(FLTUnwindContext* cursor, const FLTThreadContext* context);
[[nodiscard]] bool FLTUnwindContextNextFrame(FLTUnwindContext* cursor);
[[nodiscard]] uint64_t FLTUnwindContextGetPC(const FLTUnwindContext* cursor);
[[nodiscard]] uint64_t FLTUnwindGetStackPointer(const FLTUnwindContext* cursor);
[[nodiscard]] bool FLTUnwindContextHasValidPCAndSP(const FLTUnwindContext* cursor);

// Whether a recorded binary image contains `address`.
[[nodiscard]] bool FLTUnwindIsAddressInImage(uint64_t address);
// The strategies, in the order the walk tries them.
// The row it applied, when `row` is given.
[[nodiscard]] bool FLTUnwindWithEhFrameHeader(FLTUnwindContext* cursor, const FLTBinaryImageRuntimeNode* image,
                                              FLTDwarfState* row = nullptr);
[[nodiscard]] bool FLTUnwindWithFramePointer(FLTUnwindContext* cursor, bool tryStackScan);
[[nodiscard]] bool FLTUnwindWithStackScan(FLTUnwindContext* cursor);
// The first word in [start, end) (the word at start always) that is an address inside a
// recorded image, and the address it was read from (`slot`, when given); false at an
// unreadable word or when none is.
[[nodiscard]] bool FLTUnwindFirstExecutableAddress(uint64_t start, uint64_t end, uint64_t* found,
                                                   uint64_t* slot = nullptr);
// The stack pointer of the frame that `framePointer` belongs to, once its saved frame
// pointer and return address are popped.
[[nodiscard]] constexpr uint64_t FLTUnwindStackPointerFromFramePointer(uint64_t framePointer) {
    return framePointer + 16;
}
