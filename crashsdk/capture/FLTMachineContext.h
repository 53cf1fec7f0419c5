#pragma once
// A thread's saved registers (the general registers of Linux x86-64's machine context),
// their accessors, and the seam through which crash recording walks a stack.
//
// The walker is three function pointers, set before FLTContextInitialize (the stack
// unwinder replaces them); the default yields frame 0 and then follows saved frame
// pointers, at most 512 frames, every read guarded. Crash path: async-signal-safe.

#include <cstdint>

#include <sys/ucontext.h>

struct FLTThreadContext {
    gregset_t gregs;
};

uint64_t FLTThreadContextGetPC(const FLTThreadContext* context);
bool FLTThreadContextSetPC(FLTThreadContext* context, uint64_t value);
uint64_t FLTThreadContextGetStackPointer(const FLTThreadContext* context);
bool FLTThreadContextSetStackPointer(FLTThreadContext* context, uint64_t value);
uint64_t FLTThreadContextGetFramePointer(const FLTThreadContext* context);
bool FLTThreadContextSetFramePointer(FLTThreadContext* context, uint64_t value);

constexpr int FLTUnwindMaxFrames = 512;

// The walk's state; `opaque` is free for a replacement walker.
struct FLTUnwindCursor {
    FLTThreadContext context;
    uint64_t pc = 0;
    uint64_t framePointer = 0;
    int frameCount = 0;
    alignas(16) uint8_t opaque[1024];
};

using FLTUnwindInitFunction = bool (*)(FLTUnwindCursor* cursor, const FLTThreadContext* context);
using FLTUnwindNextFrameFunction = bool (*)(FLTUnwindCursor* cursor);
using FLTUnwindGetPCFunction = uint64_t (*)(const FLTUnwindCursor* cursor);

extern FLTUnwindInitFunction FLTUnwindInit;
extern FLTUnwindNextFrameFunction FLTUnwindNextFrame;
extern FLTUnwindGetPCFunction FLTUnwindGetPC;

// The default walker.
bool FLTFramePointerUnwindInit(FLTUnwindCursor* cursor, const FLTThreadContext* context);
bool FLTFramePointerUnwindNextFrame(FLTUnwindCursor* cursor);
uint64_t FLTFramePointerUnwindGetPC(const FLTUnwindCursor* cursor);
