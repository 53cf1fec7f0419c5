#include "bench/qvcrash/Crasher.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
__attribute__((visibility("default"))) volatile int qvcrash_crash_mark = 0;
__attribute__((visibility("default"))) volatile int qvcrash_crash_tid = 0;
__attribute__((visibility("default"))) volatile int64_t qvcrash_fault_ns = 0;
}

namespace qvcrash {

namespace {

volatile Kind currentKind = Kind::Wait;
volatile int zero = 0;
volatile char* busAddress = nullptr;
using Function = void (*)();
// Where the bad calls go: no code at either. Nothing is mapped at the wild one in a plain
// process; under AddressSanitizer it lies in the shadow gap, reserved without access.
Function volatile nullFunction = nullptr;
Function volatile wildFunction = reinterpret_cast<Function>(uintptr_t(0xdead0000));
int32_t parkWord = 0;

struct Name {
    const char* name;
    Kind kind;
};

constexpr Name names[] = {
    {"segv", Kind::Segv}, {"null-call", Kind::NullCall}, {"wild-call", Kind::WildCall}, {"bus", Kind::Bus}, {"fpe", Kind::Fpe}, {"ill", Kind::Ill}, {"trap", Kind::Trap},
    {"abort", Kind::Abort}, {"sys", Kind::Sys}, {"overflow", Kind::Overflow}, {"overflow-queue", Kind::OverflowQueue},
    {"double-free", Kind::DoubleFree}, {"assert", Kind::Assert}, {"throw-int", Kind::ThrowInt},
    {"throw-runtime", Kind::ThrowRuntime}, {"throw-text", Kind::ThrowText}, {"throw-string", Kind::ThrowString},
    {"throw-pointer", Kind::ThrowPointer}, {"throw-in-slot", Kind::ThrowInSlot}, {"throw-marked", Kind::ThrowMarked},
    {"throw-queue-held", Kind::ThrowQueueHeld}, {"throw-local", Kind::ThrowLocal},
    {"throw-function", Kind::ThrowFunction}, {"throw-function-pointer", Kind::ThrowFunctionPointer},
    {"throw-member-pointer", Kind::ThrowMemberPointer}, {"throw-array-pointers", Kind::ThrowArrayPointers},
    {"twin", Kind::Twin}, {"wait", Kind::Wait},
};

// Traps one system call nobody else makes (kcmp), and refuses process_vm_readv, so that
// the capture must read memory its other way.
void installSeccomp() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 1), // EPERM
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof(filter) / sizeof(filter[0]), filter};
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// A mapping of an empty file: touching it raises SIGBUS.
void prepareBus() {
    char path[] = "/tmp/qvcrash-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    void* mapping = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    busAddress = static_cast<volatile char*>(mapping);
}

// The exception whose terminate the shim watches (qvcrash marks the crash when
// std::terminate begins, once the throw has done its own allocating and locking).
struct ProbeError : std::runtime_error {
    ProbeError()
        : std::runtime_error("qvcrash marked") {}
};

// Whose member a thrown pointer to member points at.
struct Holder {
    int value;
};

} // namespace

void markCrash() {
    qvcrash_crash_tid = int(::syscall(SYS_gettid));
    qvcrash_fault_ns = now();
    qvcrash_crash_mark = 1;
}

bool kindFromName(const char* name, Kind* kind) {
    for (const Name& entry : names) {
        if (std::strcmp(entry.name, name) == 0) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

void setKind(Kind kind) {
    currentKind = kind;
}

void prepare(Kind kind) {
    if (kind == Kind::Sys)
        installSeccomp();
    if (kind == Kind::Bus)
        prepareBus();
}

int64_t now() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

namespace {

bool throughQsort = false;

// The crash itself, inlined where it happens so that the faulting PC lies in the
// function the record names (descend, or compare under qsort).
__attribute__((always_inline)) inline int crashHere() {
    const Kind kind = currentKind;
    if (kind != Kind::Overflow && kind != Kind::OverflowQueue && kind != Kind::ThrowMarked)
        markCrash(); // a marked throw is marked when std::terminate begins
    switch (kind) {
    case Kind::Segv: *static_cast<volatile int*>(nullptr) = 1; break;
    case Kind::NullCall: nullFunction(); break;
    case Kind::WildCall: wildFunction(); break;
    case Kind::Bus: return busAddress[0];
    case Kind::Fpe: {
        // In assembly: the compiler turns a plain 1 / x into compares.
        int quotient = 1, remainder = 0;
        asm volatile("cltd\n\tidivl %2" : "+a"(quotient), "=&d"(remainder) : "r"(int(zero)));
        return quotient + remainder;
    }
    case Kind::Ill: asm volatile("ud2"); break;
    case Kind::Trap: asm volatile("int3"); break;
    case Kind::Abort: std::abort();
    case Kind::Sys: {
        long result = SYS_kcmp;
        asm volatile("syscall" : "+a"(result) : : "rcx", "r11", "memory");
        return int(result);
    }
    case Kind::Overflow:
    case Kind::OverflowQueue:
        markCrash();
        return overflow(0);
    case Kind::DoubleFree: {
        void* volatile block = std::malloc(64);
        std::free(block);
        std::free(block);
        break;
    }
    case Kind::Assert: assert(kind != Kind::Assert && "qvcrash assertion"); break;
    case Kind::ThrowInt: throw 42;
    case Kind::ThrowRuntime:
    case Kind::ThrowInSlot:
    case Kind::ThrowQueueHeld: throw std::runtime_error("qvcrash");
    case Kind::ThrowMarked: throw ProbeError();
    case Kind::ThrowText: throw "qvcrash text";
    case Kind::ThrowString: throw std::string("qvcrash string");
    case Kind::ThrowPointer: throw static_cast<std::runtime_error*>(new ProbeError());
    // Types whose names the terminate handler leaves mangled, for the next launch to name.
    case Kind::ThrowLocal: {
        struct LocalError {};
        throw LocalError();
    }
    case Kind::ThrowFunction: throw std::function<void(int)>([](int) {});
    case Kind::ThrowFunctionPointer: throw static_cast<int (*)(double, char)>(nullptr);
    case Kind::ThrowMemberPointer: throw &Holder::value;
    case Kind::ThrowArrayPointers: throw std::vector<int (*)[4]>();
    case Kind::Twin: *static_cast<volatile int*>(nullptr) = 2; break;
    case Kind::Wait: parkForever();
    }
    return 0;
}

} // namespace

void setThroughQsort(bool through) {
    throughQsort = through;
}

__attribute__((noinline)) int compare(const void* a, const void* b) {
    const int result = crashHere();
    asm volatile("" ::: "memory");
    return result + (a < b ? -1 : 1);
}

__attribute__((noinline)) int descend(int depth) {
    if (depth > 1) {
        const int result = descend(depth - 1);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    if (!throughQsort)
        return crashHere();
    int items[2] = {2, 1};
    std::qsort(items, 2, sizeof(int), compare);
    return items[0];
}

__attribute__((noinline)) int parkDeep(int depth) {
    if (depth > 1) {
        const int result = parkDeep(depth - 1);
        asm volatile("" ::: "memory");
        return result + 1;
    }
    parkForever();
}

#pragma GCC diagnostic pop

void parkForever() {
    for (;;)
        ::syscall(SYS_futex, &parkWord, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

} // namespace qvcrash
