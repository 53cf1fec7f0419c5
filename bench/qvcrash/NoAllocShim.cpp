// Preloaded into qvcrash: once qvcrash has marked its crash, any malloc-family or
// pthread_mutex_lock call on the crashing thread ends the process with status 97.
#include <cstddef>
#include <cstdint>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Defines malloc, calloc, realloc, free and pthread_mutex_lock in front of the C library's. Each
// calls check() first, then forwards to the next definition, which is looked up on first use and
// kept in a slot. check() finds the program's crash marks by name and compares thread ids.
volatile int* mark = nullptr;
volatile int* markTid = nullptr;
bool resolving = false;

void* next(const char* name) {
    // RTLD_NEXT skips this library; a default lookup could return the wrapper itself and recurse.
    return ::dlsym(RTLD_NEXT, name);
}

void check() {
    // dlsym may allocate and so re-enter check(); `resolving` lets that inner call pass.
    if (!mark && !resolving) {
        resolving = true;
        mark = static_cast<volatile int*>(::dlsym(RTLD_DEFAULT, "qvcrash_crash_mark"));
        markTid = static_cast<volatile int*>(::dlsym(RTLD_DEFAULT, "qvcrash_crash_tid"));
        resolving = false;
    }
    // markCrash stores the thread id before the mark, so a set mark comes with its id. The system
    // call is made only once the mark is set.
    if (mark && *mark && markTid && *markTid == int(::syscall(SYS_gettid)))
        ::_exit(97);
}

// dlsym may allocate before the real functions are known: a small static arena serves it.
alignas(16) char arena[8192];
size_t arenaUsed = 0;

void* fromArena(size_t size) {
    // Rounds up to 16 to keep blocks aligned: 20 becomes 32.
    size = (size + 15) & ~size_t(15);
    if (arenaUsed + size > sizeof(arena))
        return nullptr;
    void* block = arena + arenaUsed;
    arenaUsed += size;
    return block;
}

bool inArena(void* block) {
    return block >= arena && block < arena + sizeof(arena);
}

template <typename F>
F real(F& slot, const char* name) {
    if (!slot)
        slot = reinterpret_cast<F>(next(name));
    return slot;
}

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using Free = void (*)(void*);
using Lock = int (*)(pthread_mutex_t*);
Malloc realMalloc = nullptr;
Calloc realCalloc = nullptr;
Realloc realRealloc = nullptr;
Free realFree = nullptr;
Lock realLock = nullptr;
bool loading = false;

} // namespace

extern "C" {

void* malloc(size_t size) {
    check();
    if (!realMalloc) {
        // Reached when dlsym itself allocates during the lookup below; without the arena this
        // would recurse.
        if (loading)
            return fromArena(size);
        loading = true;
        real(realMalloc, "malloc");
        loading = false;
    }
    return realMalloc(size);
}

void* calloc(size_t count, size_t size) {
    check();
    if (!realCalloc) {
        if (loading)
            return fromArena(count * size); // the arena is zero
        loading = true;
        real(realCalloc, "calloc");
        loading = false;
    }
    return realCalloc(count, size);
}

void* realloc(void* block, size_t size) {
    check();
    return real(realRealloc, "realloc")(block, size);
}

void free(void* block) {
    check();
    // Arena blocks are unknown to the real free, and their space is not reused.
    if (!block || inArena(block))
        return;
    real(realFree, "free")(block);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    check();
    return real(realLock, "pthread_mutex_lock")(mutex);
}

} // extern "C"
