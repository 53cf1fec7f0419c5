// The stack the unwinder benchmark walks: a chain of calls compiled without frame
// pointers, through libc's qsort half way, with the benchmark's loop at its bottom.
#include "bench/unwind_bench.h"

#include <cstdlib>

namespace unwindbench {

namespace {

thread_local int lowerHalf = 0;
thread_local const std::function<void()>* bottom = nullptr;

int descendLower(int depth);

int compareAndGoOn(const void* a, const void* b) {
    const int result = descendLower(lowerHalf);
    asm volatile("" ::: "memory");
    return result + (a < b ? -1 : 1);
}

__attribute__((noinline)) int descendLower(int depth) {
    if (depth > 0) {
        const int result = descendLower(depth - 1);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    (*bottom)();
    return 0;
}

__attribute__((noinline)) int descendUpper(int depth) {
    if (depth > 0) {
        const int result = descendUpper(depth - 1);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    int items[2] = {2, 1};
    std::qsort(items, 2, sizeof(int), compareAndGoOn);
    return items[0];
}

} // namespace

void runAtDepth(int depth, const std::function<void()>& atBottom) {
    bottom = &atBottom;
    lowerHalf = depth / 2;
    descendUpper(depth / 2);
    bottom = nullptr;
}

} // namespace unwindbench
