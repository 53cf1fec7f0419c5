/*
 * Builds deep stacks on the calling thread and has three unwinders record the addresses they find
 * at the bottom, for the tests to compare. takeWalks records; it is reached through recursion, a
 * sort and an event loop, or from a signal handler. The sort's comparison and the handler take no
 * argument of ours, so the entry functions leave the Walks in a variable beforehand.
 */
#include "UnwindChain.h"

#include "crashsdk/unwind/FLTUnwind.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <ucontext.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

// No alignment separates the functions, so the return address of the abort call is the first byte
// of qvtest_after_noreturn. In qvtest_push_rbx, pushq takes one byte and leal three: the CFA is
// rsp + 8 at offset 0 and rsp + 16 at offsets 1 to 4.
asm(R"(
    .text
    .globl qvtest_large_noreturn
    .type qvtest_large_noreturn, @function
qvtest_large_noreturn:
    .cfi_startproc
    subq $264, %rsp
    .cfi_def_cfa_offset 272
    call abort@PLT
    .cfi_endproc
    .size qvtest_large_noreturn, .-qvtest_large_noreturn

    .globl qvtest_after_noreturn
    .type qvtest_after_noreturn, @function
qvtest_after_noreturn:
    .cfi_startproc
    leal 1(%rdi), %eax
    ret
    .cfi_endproc
    .size qvtest_after_noreturn, .-qvtest_after_noreturn

    .globl qvtest_push_rbx
    .type qvtest_push_rbx, @function
qvtest_push_rbx:
    .cfi_startproc
    pushq %rbx
    .cfi_def_cfa_offset 16
    .cfi_offset %rbx, -16
    leal 2(%rdi), %eax
    popq %rbx
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size qvtest_push_rbx, .-qvtest_push_rbx
)");

namespace unwindtest {

namespace {

constexpr int maxFrames = 600;

__attribute__((noinline)) void takeWalks(Walks* walks) {
    ucontext_t own;
    ::getcontext(&own);
    FLTThreadContext context;
    // These registers describe the running frame, so the walk must finish before this function
    // returns.
    std::memcpy(context.gregs, own.uc_mcontext.gregs, sizeof(gregset_t));
    walks->ourFirstPC = FLTThreadContextGetPC(&context);
    FLTUnwindContext cursor;
    if (FLTUnwindContextInit(&cursor, &context)) {
        while (walks->ours.size() < maxFrames && FLTUnwindContextNextFrame(&cursor))
            walks->ours.push_back(FLTUnwindContextGetPC(&cursor));
    }
    void* frames[maxFrames];
    const int unwound = unw_backtrace(frames, maxFrames);
    for (int i = 0; i < unwound; ++i)
        walks->libunwind.push_back(uint64_t(uintptr_t(frames[i])));
    const int traced = ::backtrace(frames, maxFrames);
    for (int i = 0; i < traced; ++i)
        walks->backtrace.push_back(uint64_t(uintptr_t(frames[i])));
    asm volatile("" ::: "memory");
}

struct Chain {
    int depth;
    Walks* walks;
};

thread_local Chain* currentChain = nullptr;

int descendFrom(int depth);

int compareAndGoOn(const void* a, const void* b) {
    // For a depth of 20, descendTo runs from 10 down to 0 and descendFrom from 9 down to 0.
    const int result = descendFrom(currentChain->depth / 2 - 1);
    asm volatile("" ::: "memory");
    return result + (a < b ? -1 : 1);
}

// The upper half goes through qsort, then a queued slot, then the lower half.
__attribute__((noinline)) int descendTo(int depth) {
    if (depth > 0) {
        const int result = descendTo(depth - 1);
        // Keeps the recursion from being turned into a loop, which would remove the frames to be
        // walked.
        asm volatile("" ::: "memory");
        return result + 1;
    }
    int items[2] = {2, 1};
    std::qsort(items, 2, sizeof(int), compareAndGoOn);
    return items[0];
}

__attribute__((noinline)) int descendFrom(int depth) {
    if (depth > 0) {
        const int result = descendFrom(depth - 1);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    QObject receiver;
    QEventLoop loop;
    // Queued, so it runs inside exec with the event loop's frames on the stack; a quit before exec
    // would not end the loop.
    QMetaObject::invokeMethod(&receiver, [&loop] {
        takeWalks(currentChain->walks);
        loop.quit();
    }, Qt::QueuedConnection);
    loop.exec();
    return 0;
}

Walks* signalWalks = nullptr;

void onSignal(int) {
    takeWalks(signalWalks);
}

} // namespace

Walks walkThroughQsortAndSlot(int depth) {
    Walks walks;
    Chain chain{depth, &walks};
    currentChain = &chain;
    descendTo(depth / 2);
    currentChain = nullptr;
    return walks;
}

Walks walkFromSignalHandler() {
    Walks walks;
    signalWalks = &walks;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, &previous);
    ::raise(SIGWINCH);
    ::sigaction(SIGWINCH, &previous, nullptr);
    // raise returns only after the handler has run on this thread, so the walks are already
    // filled.
    signalWalks = nullptr;
    return walks;
}

} // namespace unwindtest
