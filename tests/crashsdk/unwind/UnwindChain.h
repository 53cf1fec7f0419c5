#pragma once
// Stacks for the walk tests, built by code compiled without frame pointers: a chain of
// calls through libc's qsort and a queued Qt slot, at whose bottom the walker, libunwind
// and backtrace(3) each take the stack; and hand-written functions whose first bytes a
// fault can stand on.

#include <cstdint>
#include <vector>

namespace unwindtest {

struct Walks {
    std::vector<uint64_t> ours;       // the kit's walk from getcontext, frame 0 first
    uint64_t ourFirstPC = 0;          // getcontext's PC
    std::vector<uint64_t> libunwind;  // unw_backtrace
    std::vector<uint64_t> backtrace;  // backtrace(3)
};

// Descends `depth` frames, through qsort and (half way) a queued slot of the current
// thread's event loop, and walks at the bottom.
Walks walkThroughQsortAndSlot(int depth);
// Walks from inside a signal handler of the current thread.
Walks walkFromSignalHandler();


} // namespace unwindtest

// Hand-written functions (assembly with CFI): one that makes a large frame and never
// returns (so that the byte before the next function still lies in it), the function
// right after it, and one that pushes rbx at its first instruction.
extern "C" {
void qvtest_large_noreturn();
int qvtest_after_noreturn(int);
int qvtest_push_rbx(int);
}
